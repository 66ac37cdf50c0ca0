#include "storage/mpq_updated_file.h"

#include <algorithm>
#include <utility>

#include "core/md5.h"
#include "storage/mpq_bsd0_transform.h"
#include "storage/mpq_patch_check.h"
#include "storage/whole_read_turn.h"

namespace varnu {

namespace {

MpqUpdateStep leftOut(std::string reason) { return MpqUpdateStep{MpqUpdateStep::LeftOut, std::move(reason)}; }

// All of a member's content, read by our own read; it grows only as bytes come out.
bool readWhole(MpqFileReader& reader, const PositionedFile& file, const MpqArchiveLayout& archive,
               const MpqFileLayout& member, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    if (member.fileSize == 0) return true;
    const UnpackResult result = reader.read(file, archive, member, [&bytes](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
    reason = result.reason;
    return result.unpacked;
}

// The patch an update member holds, after its patch information. Its size once unpacked, which
// the patch information states, is held whole: a large one waits for `turn`.
bool readPatch(MpqFileReader& reader, const MpqMemberPlace& update, WholeReadTurn& turn, std::vector<uint8_t>& patch,
               std::string& reason) {
    if (update.member.fileSize > kMaxPatchedFileBytes) {
        reason = "it builds a file of more than 256 MiB";
        return false;
    }
    MpqFileLayout layout;
    if (!locateMpqPatch(*update.file, *update.archive, update.member, layout, &reason)) return false;
    turn.extendTo(layout.fileSize);
    return readWhole(reader, *update.file, *update.archive, layout, patch, reason);
}

// What the transform of a sound patch makes of `file`. A run-length packed transform is unpacked
// whole first, to the size its header states: a large one waits for `turn`.
bool transform(const std::vector<uint8_t>& file, const std::vector<uint8_t>& patch, const MpqPatchHeader& header,
               WholeReadTurn& turn, std::vector<uint8_t>& made, std::string& reason) {
    const uint8_t* data = patch.data() + kMpqPatchHeaderBytes;
    const size_t dataBytes = patch.size() - kMpqPatchHeaderBytes;
    if (header.transform == MpqPatchTransform::Copy) {
        made.assign(data, data + dataBytes);
        return true;
    }
    if (dataBytes >= header.unpackedTransform) {
        return applyBsdiff(file, data, dataBytes, header.sizeAfter, made, &reason);
    }
    std::vector<uint8_t> stream;
    turn.extendTo(header.unpackedTransform);
    return unpackMpqBsd0(data, dataBytes, header.unpackedTransform, stream, &reason) &&
           applyBsdiff(file, stream.data(), stream.size(), header.sizeAfter, made, &reason);
}

// One step, with `digest` the MD5 of `file` before it and after it: a chain hashes each
// edition of the file once.
MpqUpdateStep applyStep(std::vector<uint8_t>& file, Md5Digest& digest, const std::vector<uint8_t>& patch,
                        uint32_t statedSize, WholeReadTurn& turn) {
    MpqPatchHeader header;
    std::string reason;
    if (!parseMpqPatchHeader(patch, statedSize, header, &reason)) return leftOut(reason);
    if (file.size() != header.sizeBefore || digest != header.md5Before) {
        if (file.size() == header.sizeAfter && digest == header.md5After) return {MpqUpdateStep::AlreadyApplied, ""};
        return leftOut(
            "it updates another edition of the file: neither its MD5 before nor its MD5 after is the file's");
    }
    std::vector<uint8_t> made;
    if (!transform(file, patch, header, turn, made, reason)) return leftOut(reason);
    if (made.size() != header.sizeAfter || md5Of(made) != header.md5After) {
        return leftOut("applying it failed: the file it makes is not the one it names by its MD5");
    }
    file.swap(made);
    digest = header.md5After;
    return {MpqUpdateStep::Applied, ""};
}

}  // namespace

bool UpdatedMpqFile::changed() const {
    for (const MpqUpdateStep& step : steps) {
        if (step.kind == MpqUpdateStep::Applied) return true;
    }
    return false;
}

MpqUpdateStep applyMpqPatch(std::vector<uint8_t>& file, const std::vector<uint8_t>& patch, uint32_t statedSize) {
    Md5Digest digest = md5Of(file);
    WholeReadTurn turn(0);
    return applyStep(file, digest, patch, statedSize, turn);
}

UpdatedMpqFile readUpdatedMpqFile(MpqFileReader& reader, const MpqMemberPlace& whole,
                                  const std::vector<MpqMemberPlace>& updates) {
    UpdatedMpqFile result;
    if (whole.member.fileSize > kMaxPatchedFileBytes) {
        result.reason = "its earlier copy is larger than 256 MiB";
        result.steps.assign(updates.size(), leftOut(result.reason));
        return result;
    }
    // The file, a patch, its unpacked transform and what a step makes are held at once: one such
    // build of a large file runs at a time. Its turn is taken as soon as one of them is large, the
    // sizes of the patches and transforms being known only on the way, and lasts as long as the
    // result holds the file.
    uint64_t largest = std::max<uint64_t>(whole.member.fileSize, whole.member.storedSize);
    for (const MpqMemberPlace& update : updates) {
        largest = std::max<uint64_t>({largest, update.member.fileSize, update.member.storedSize});
    }
    result.turn = std::make_unique<WholeReadTurn>(largest);
    if (!readWhole(reader, *whole.file, *whole.archive, whole.member, result.bytes, result.reason)) {
        result.bytes = {};
        return result;
    }
    std::vector<uint8_t> patch;
    Md5Digest digest = md5Of(result.bytes);
    for (const MpqMemberPlace& update : updates) {
        std::string reason;
        result.steps.push_back(readPatch(reader, update, *result.turn, patch, reason)
                                   ? applyStep(result.bytes, digest, patch, update.member.fileSize, *result.turn)
                                   : leftOut(reason));
    }
    result.read = true;
    return result;
}

}  // namespace varnu
