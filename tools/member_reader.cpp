#include "tools/member_reader.h"

#include <algorithm>
#include <memory>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "core/crc32.h"
#include "storage/mpq_file_check.h"
#include "storage/storm_error.h"

namespace varnu::tools {

namespace {

// "(attributes)": version (u32, 100: the only layout there is), flags (u32), then one array per
// flag, in this order, each with one record per block entry: CRC-32s (u32), file times (u64),
// MD5s (16 bytes), patch bits (one bit a record). Some archive tools write fewer records than the
// block table has entries; every array is then that much shorter.
constexpr uint32_t kAttributesVersion = 100;
constexpr uint64_t kAttributesHeaderBytes = 8;
constexpr uint32_t kAttributesHaveCrcs = MPQ_ATTRIBUTE_CRC32;
constexpr uint64_t kCrcBytes = 4;
constexpr uint64_t kFileTimeBytes = 8;
constexpr uint64_t kMd5Bytes = 16;

// How many whole records the arrays of an "(attributes)" of `fileBytes` bytes with `flags` hold:
// one per block of the `blocks`, or fewer when the file is too short for that many. 0 when the
// flags name an array this reader does not know, whose length could not be told.
uint64_t attributeRecordsHeld(uint64_t fileBytes, uint32_t flags, uint32_t blocks) {
    if ((flags & ~uint32_t(MPQ_ATTRIBUTE_ALL)) != 0 || fileBytes < kAttributesHeaderBytes) return 0;
    const uint64_t recordBytes = ((flags & MPQ_ATTRIBUTE_CRC32) ? kCrcBytes : 0) +
                                 ((flags & MPQ_ATTRIBUTE_FILETIME) ? kFileTimeBytes : 0) +
                                 ((flags & MPQ_ATTRIBUTE_MD5) ? kMd5Bytes : 0);
    const bool patchBits = (flags & MPQ_ATTRIBUTE_PATCH_BIT) != 0;
    if (recordBytes == 0) return 0;
    const uint64_t room = fileBytes - kAttributesHeaderBytes;
    // The patch bits are counted at the fewest bytes a writer may give them, so that a file with
    // a record for every block is never taken for a shorter one; a record more than the file
    // holds still never fits, as each takes at least the 4 bytes of its CRC.
    const auto takes = [recordBytes, patchBits](uint64_t records) {
        return records * recordBytes + (patchBits ? (records + 6) / 8 : 0);
    };
    if (takes(blocks) <= room) return blocks;
    uint64_t records = room / recordBytes;
    while (records > 0 && takes(records) > room) --records;
    return records;
}

}  // namespace

MemberFile::MemberFile(const std::vector<OpenArchive>& archives, const std::string& name) {
    for (auto archive = archives.rbegin(); archive != archives.rend() && !handle_; ++archive) open(*archive, name);
}

MemberFile::MemberFile(const OpenArchive& archive, const std::string& name) { open(archive, name); }

void MemberFile::open(const OpenArchive& archive, const std::string& name) {
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive.handle.get(), name.c_str(), SFILE_OPEN_FROM_MPQ, &file) || !file) return;
    handle_ = file;
    archive_ = &archive;
    statedSize_ = SFileGetFileSize(handle_, nullptr);
    DWORD index = 0;
    // A CRC of 0 stands for none: a file of bytes whose CRC is truly 0 then goes unchecked,
    // which costs nothing but the check.
    if (archive.recordedCrcs && SFileGetFileInfo(handle_, SFileInfoFileIndex, &index, sizeof index, nullptr) &&
        index < archive.recordedCrcs->size() && (*archive.recordedCrcs)[index] != 0) {
        recordedCrc_ = (*archive.recordedCrcs)[index];
    }
}

MemberFile::~MemberFile() {
    if (handle_) SFileCloseFile(handle_);
}

MemberFile::Result MemberFile::readTo(ReadBuffers& buffers, const PieceSink& sink) {
    Result result;
    if (!handle_) return result;
    MpqFileLayout layout;
    if (!openedMpqFileLayout(handle_, layout, &result.reason)) return result;
    const ArchiveHandle& archive = archive_->handle;
    // A deletion marker is read by StormLib. An incremental update is no file at all: the look
    // before StormLib's read refuses it, so it fails here whoever asks.
    if (!isReadableWholeMember(layout)) {
        if (!checkMpqFileData(archive.file(), archive.layout(), layout, buffers.scratch, &result.reason)) {
            return result;
        }
        return readWithStormLib(handle_, statedSize_ == SFILE_INVALID_SIZE ? 0 : statedSize_, buffers.piece, sink);
    }
    const UnpackResult unpacked =
        buffers.reader.read(archive.file(), archive.layout(), layout, [&result, &sink](const uint8_t* data, size_t size) {
            result.crc32 = crc32Update(result.crc32, data, size);
            if (!sink(data, size)) return false;
            result.size += size;
            return true;
        });
    result.read = unpacked.unpacked;
    result.sinkFailed = unpacked.sinkFailed;
    result.reason = unpacked.reason;
    return result;
}

MemberFile::Result readWithStormLib(void* file, uint64_t statedSize, std::vector<uint8_t>& piece,
                                    const PieceSink& sink) {
    MemberFile::Result result;
    piece.resize(kMemberPieceBytes);
    while (result.size < statedSize) {
        const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(piece.size(), statedSize - result.size));
        DWORD got = 0;
        if (!SFileReadFile(file, piece.data(), wanted, &got, nullptr)) {
            result.reason = lastStormLibErrorText();
            return result;
        }
        got = std::min(got, wanted);
        result.crc32 = crc32Update(result.crc32, piece.data(), got);
        if (got > 0 && !sink(piece.data(), got)) {
            result.sinkFailed = true;
            return result;
        }
        result.size += got;
        if (got < wanted) break;  // the data ends before its stated size
    }
    result.read = true;
    return result;
}

void loadRecordedCrcs(OpenArchive& archive) {
    DWORD blocks = 0;
    if (!SFileGetFileInfo(archive.handle.get(), SFileMpqBlockTableSize, &blocks, sizeof blocks, nullptr)) return;
    MemberFile attributes(archive, "(attributes)");
    if (!attributes.found()) return;
    // Its header and the CRC array, which comes first; the file times and MD5s after it are not
    // needed.
    const uint64_t wanted = kAttributesHeaderBytes + uint64_t(blocks) * kCrcBytes;
    std::vector<uint8_t> bytes;
    ReadBuffers buffers;
    const MemberFile::Result read = attributes.readTo(buffers, [&bytes, wanted](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + std::min<uint64_t>(size, wanted - bytes.size()));
        return bytes.size() < wanted;
    });
    // A read that ended by itself has the whole file, whatever size the archive states for it; a
    // damaged one vouches for no member.
    if (!read.read && !read.sinkFailed) return;
    const uint64_t fileBytes = read.read ? bytes.size() : attributes.statedSize();
    ByteReader reader(bytes);
    uint32_t version = 0;
    uint32_t flags = 0;
    if (!reader.readU32(version) || !reader.readU32(flags)) return;
    if (version != kAttributesVersion || (flags & kAttributesHaveCrcs) == 0) return;
    // Only the CRCs of the records the file holds: past them lie the file times.
    const uint64_t records = std::min(attributeRecordsHeld(fileBytes, flags, blocks), reader.remaining() / kCrcBytes);
    auto crcs = std::make_shared<std::vector<uint32_t>>(records);
    for (uint32_t& crc : *crcs) {
        if (!reader.readU32(crc)) return;
    }
    archive.recordedCrcs = std::move(crcs);
}

}  // namespace varnu::tools
