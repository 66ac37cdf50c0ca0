#include "storage/mpq_file_unpack.h"

#include <algorithm>
#include <utility>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "storage/mpq_crypt.h"
#include "storage/storm_error.h"
#include "storage/whole_read_turn.h"

namespace varnu {

bool isReadableWholeMember(const MpqFileLayout& member) {
    return (member.flags & (MPQ_FILE_PATCH_FILE | MPQ_FILE_DELETE_MARKER)) == 0;
}

namespace {

// A buffer that grew past this many times its usual size for one member is let go afterwards,
// so one large member stored in one unit does not keep its memory for the rest of the run.
constexpr size_t kKeptBufferFactor = 2;

bool fail(UnpackResult& result, const std::string& reason) {
    result.reason = reason;
    return false;
}

uint32_t roundUpToWord(uint32_t size) { return size > UINT32_MAX - 3 ? UINT32_MAX : (size + 3) & ~3u; }

// The stored bytes to read of a sector (or a unit) of `span` stored bytes that unpacks to
// `expected`: all of them when it is packed; when it was kept as it is, its content, and for an
// encrypted member the rest of the last word, which decrypts as a whole.
uint32_t bytesNeeded(uint32_t span, uint32_t expected, bool encrypted) {
    if (span < expected) return span;
    return encrypted ? std::min(span, roundUpToWord(expected)) : expected;
}

void releaseIfOutgrown(std::vector<uint8_t>& buffer, size_t usual) {
    if (buffer.capacity() > kKeptBufferFactor * usual) std::vector<uint8_t>().swap(buffer);
}

}  // namespace

// A member's stored data as the bytes of one read at a time: a range outside the last read is
// read anew, with as many of the bytes after it as a run holds.
class MpqFileReader::StoredRuns {
public:
    StoredRuns(const PositionedFile& file, uint64_t start, uint32_t size, size_t runBytes, std::vector<uint8_t>& buffer)
        : file_(file), start_(start), size_(size), runBytes_(runBytes), buffer_(buffer) {}

    /// The `count` bytes at `offset` of the stored data; null when they are not all there.
    /// Valid until the next call.
    uint8_t* at(uint64_t offset, uint32_t count) {
        if (offset >= begin_ && offset <= end_ && count <= end_ - offset) return buffer_.data() + (offset - begin_);
        // Checked against the member and the archive file before any room is made for them.
        const uint64_t inFile = start_ <= file_.size() ? file_.size() - start_ : 0;
        if (!rangeFits(offset, count, 1, size_) || !rangeFits(offset, count, 1, inFile)) return nullptr;
        const uint64_t length = std::max<uint64_t>(count, std::min({uint64_t(runBytes_), size_ - offset, inFile - offset}));
        if (buffer_.size() < length) buffer_.resize(static_cast<size_t>(length));
        begin_ = end_ = 0;
        if (!file_.readExact(start_ + offset, static_cast<size_t>(length), buffer_.data())) return nullptr;
        begin_ = offset;
        end_ = offset + length;
        return buffer_.data();
    }

private:
    const PositionedFile& file_;
    uint64_t start_;
    uint32_t size_;
    size_t runBytes_;
    std::vector<uint8_t>& buffer_;
    uint64_t begin_ = 0;  // the stored bytes the buffer holds
    uint64_t end_ = 0;
};

MpqFileReader::MpqFileReader(size_t pieceBytes) : pieceBytes_(pieceBytes) {}

UnpackResult MpqFileReader::read(const PositionedFile& file, const MpqArchiveLayout& archive,
                                 const MpqFileLayout& member, const UnpackedPieceSink& sink) {
    UnpackResult result;
    filled_ = 0;
    if (!checkMpqFileLayout(archive, member, &result.reason)) return result;
    if (archive.sectorSize == 0) {
        result.reason = stormLibErrorText(ERROR_FILE_CORRUPT);
        return result;
    }
    const size_t pieceCapacity = std::max<size_t>(pieceBytes_, archive.sectorSize);
    if (piece_.size() < pieceCapacity) piece_.resize(pieceCapacity);

    const bool singleUnit = (member.flags & MPQ_FILE_SINGLE_UNIT) != 0;
    // A member in one unit is held whole, its stored bytes and its content, until its buffers
    // are let go below.
    const WholeReadTurn turn(singleUnit ? std::max<uint64_t>(member.storedSize, member.fileSize) : 0);
    StoredRuns stored(file, archive.start + member.offset, member.storedSize, pieceBytes_, run_);
    result.unpacked = singleUnit ? readSingleUnit(stored, archive, member, sink, result)
                                 : readSectors(stored, archive, member, sink, result);
    releaseIfOutgrown(run_, pieceCapacity);
    std::vector<uint8_t>().swap(whole_);
    return result;
}

bool MpqFileReader::readSectors(StoredRuns& stored, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                                const UnpackedPieceSink& sink, UnpackResult& result) {
    const uint32_t sectorSize = archive.sectorSize;
    const uint64_t sectors = mpqSectorCount(archive, member);
    const bool packed = (member.flags & MPQ_FILE_COMPRESS_MASK) != 0;  // only packed members have a table
    const bool encrypted = (member.flags & MPQ_FILE_ENCRYPTED) != 0;
    if (packed) {
        const uint64_t tableBytes = mpqSectorTableWords(archive, member) * 4;
        uint8_t* table = tableBytes <= UINT32_MAX ? stored.at(0, static_cast<uint32_t>(tableBytes)) : nullptr;
        if (!table) return fail(result, "its sector table lies outside the archive");
        if (!decodeMpqSectorTable(table, archive, member, offsets_)) return fail(result, "its sector table is damaged");
    }
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(sectorSize, member.fileSize - i * sectorSize));
        const uint64_t start = packed ? offsets_[i] : i * sectorSize;
        const uint32_t span = packed ? offsets_[i + 1] - offsets_[i] : expected;
        const uint32_t needed = bytesNeeded(span, expected, encrypted);
        uint8_t* in = stored.at(start, needed);
        if (!in) return fail(result, "its data lies outside the archive");
        if (encrypted) mpqDecrypt(in, needed / 4, member.key + static_cast<uint32_t>(i));
        if (piece_.size() - filled_ < expected && !flush(sink, result)) return false;
        if (!unpacker_.unpack(member.flags, archive.formatVersion, in, needed, piece_.data() + filled_, expected,
                              &result.reason)) {
            return false;
        }
        filled_ += expected;
    }
    return flush(sink, result);
}

bool MpqFileReader::readSingleUnit(StoredRuns& stored, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                                   const UnpackedPieceSink& sink, UnpackResult& result) {
    const bool kept = (member.flags & MPQ_FILE_COMPRESS_MASK) == 0 || member.storedSize >= member.fileSize;
    const bool encrypted = (member.flags & MPQ_FILE_ENCRYPTED) != 0;
    if (kept && !encrypted) {
        // Its content as it lies, handed on a run at a time.
        for (uint64_t done = 0; done < member.fileSize;) {
            const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(piece_.size(), member.fileSize - done));
            const uint8_t* in = stored.at(done, count);
            if (!in) return fail(result, "its data lies outside the archive");
            if (!sink(in, count)) {
                result.sinkFailed = true;
                return false;
            }
            done += count;
        }
        return true;
    }
    // Decrypted and unpacked as one: the cipher runs on from the first word to the last.
    const uint32_t needed = bytesNeeded(member.storedSize, member.fileSize, encrypted);
    uint8_t* in = stored.at(0, needed);
    if (!in) return fail(result, "its data lies outside the archive");
    if (encrypted) mpqDecrypt(in, needed / 4, member.key);
    // Room for the content is made only for what the stored bytes can give: a size they cannot
    // back fails here, before it costs memory.
    if (!canUnpackTo(member.flags, in, needed, member.fileSize, &result.reason)) return false;
    uint8_t* out = piece_.data();
    if (member.fileSize > piece_.size()) {
        whole_.resize(member.fileSize);
        out = whole_.data();
    }
    if (!unpacker_.unpack(member.flags, archive.formatVersion, in, needed, out, member.fileSize, &result.reason)) {
        return false;
    }
    for (uint64_t done = 0; done < member.fileSize;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(piece_.size(), member.fileSize - done));
        if (!sink(out + done, count)) {
            result.sinkFailed = true;
            return false;
        }
        done += count;
    }
    return true;
}

bool MpqFileReader::flush(const UnpackedPieceSink& sink, UnpackResult& result) {
    const size_t count = std::exchange(filled_, 0);
    if (count == 0 || sink(piece_.data(), count)) return true;
    result.sinkFailed = true;
    return false;
}

}  // namespace varnu
