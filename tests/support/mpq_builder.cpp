#include "tests/support/mpq_builder.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <StormLib.h>

#include "core/file_bytes.h"
#include "tests/support/mpq_edit.h"

namespace fs = std::filesystem;

namespace varnu::test {

namespace {

// Room for (listfile) and (attributes), and a hash table that never fills.
constexpr size_t kSpareFileSlots = 8;
constexpr size_t kMinFileSlots = 16;
// The sector size of the game's own archives.
constexpr DWORD kSectorSize = 4096;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error("MpqBuilder: " + what + " (" + path + "), StormLib error " +
                             std::to_string(GetLastError()));
}

// Closes the archive on every path out of write(); closing is also what writes the hash and block
// tables, so the normal path closes it itself and checks the result.
struct ArchiveHandle {
    HANDLE handle = nullptr;
    ~ArchiveHandle() {
        if (handle) SFileCloseArchive(handle);
    }
};

// The file flag and the compression mask StormLib writes a method with.
struct Method {
    DWORD fileFlags;
    DWORD compression;
};

Method methodOf(MpqCompression compression) {
    switch (compression) {
    case MpqCompression::None: return {0, 0};
    case MpqCompression::Zlib: return {MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB};
    case MpqCompression::Bzip2: return {MPQ_FILE_COMPRESS, MPQ_COMPRESSION_BZIP2};
    case MpqCompression::Pkware: return {MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE};
    case MpqCompression::Lzma: return {MPQ_FILE_COMPRESS, MPQ_COMPRESSION_LZMA};
    case MpqCompression::SparseZlib: return {MPQ_FILE_COMPRESS, MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_ZLIB};
    case MpqCompression::Implode: return {MPQ_FILE_IMPLODE, 0};
    case MpqCompression::AdpcmHuffman: return {MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_HUFFMANN};
    }
    return {0, 0};
}

DWORD layoutFlags(MpqLayout layout) {
    switch (layout) {
    case MpqLayout::Sectors: return 0;
    case MpqLayout::SectorsWithCrc: return MPQ_FILE_SECTOR_CRC;
    case MpqLayout::SingleUnit: return MPQ_FILE_SINGLE_UNIT;
    case MpqLayout::Encrypted: return MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY;
    }
    return 0;
}

}  // namespace

MpqBuilder& MpqBuilder::add(const std::string& name, const std::vector<uint8_t>& bytes, MpqCompression compression,
                            MpqLayout layout) {
    files_.push_back(File{name, bytes, compression, layout});
    return *this;
}

MpqBuilder& MpqBuilder::add(const std::string& name, const std::string& text, MpqCompression compression,
                            MpqLayout layout) {
    return add(name, std::vector<uint8_t>(text.begin(), text.end()), compression, layout);
}

MpqBuilder& MpqBuilder::addUpdate(const std::string& name, const std::vector<uint8_t>& before,
                                  const std::vector<uint8_t>& after, MpqPatchKind kind, MpqLayout layout) {
    return addRawUpdate(name, mpqPatch(before, after, kind), static_cast<uint32_t>(after.size()), layout);
}

MpqBuilder& MpqBuilder::addRawUpdate(const std::string& name, const std::vector<uint8_t>& patch, uint32_t statedSize,
                                     MpqLayout layout) {
    const bool singleUnit = layout == MpqLayout::SingleUnit;
    files_.push_back(File{name, mpqUpdateMemberData(patch, singleUnit), MpqCompression::None,
                          singleUnit ? MpqLayout::SingleUnit : MpqLayout::Sectors, true, statedSize});
    return *this;
}

MpqBuilder& MpqBuilder::addPatchMetadata(const std::string& prefix) {
    return add(prefix + "\\(patch_metadata)", std::string("BSDIFF patch metadata"));
}

MpqBuilder& MpqBuilder::formatVersion(int version) {
    formatVersion_ = version;
    return *this;
}

MpqBuilder& MpqBuilder::attributeRecords(uint32_t records) {
    attributeRecords_ = records;
    return *this;
}

MpqBuilder& MpqBuilder::leadingBlock(const std::vector<uint8_t>& bytes) {
    leadingBlock_ = bytes;
    return *this;
}

MpqBuilder& MpqBuilder::addEmpty(const std::string& name) { return add(name, std::vector<uint8_t>()); }

MpqBuilder& MpqBuilder::withoutListfile() {
    listfile_ = false;
    return *this;
}

MpqBuilder& MpqBuilder::listfileInOnePiece() {
    listfileForm_ = ListfileForm::InOnePiece;
    return *this;
}

MpqBuilder& MpqBuilder::listfilePlain() {
    listfileForm_ = ListfileForm::Plain;
    return *this;
}

MpqBuilder& MpqBuilder::tablesFirst() {
    tablesFirst_ = true;
    return *this;
}

std::string MpqBuilder::write(const std::string& path) const {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    std::error_code ignored;
    fs::remove(path, ignored);  // StormLib will not create over an existing file

    // SFileCreateArchive always adds a (listfile); the extended form leaves it out on request.
    SFILE_CREATE_MPQ create = {};
    create.cbSize = sizeof(create);
    create.dwMpqVersion = static_cast<DWORD>(std::clamp(formatVersion_, 1, 4) - 1);
    create.dwStreamFlags = STREAM_PROVIDER_FLAT | BASE_PROVIDER_FILE;
    // The internal files' flags. StormLib's default ones encrypt them, in a format 1 archive,
    // with a key bound to where their data lie: an archive laid out anew has them packed alone.
    // Other flags are taken as given (MPQ_FILE_REPLACEEXISTING alone: stored plain); none leaves
    // the file out.
    const DWORD internalFlags = tablesFirst_ ? MPQ_FILE_COMPRESS : MPQ_FILE_DEFAULT_INTERNAL;
    create.dwFileFlags1 = !listfile_                                     ? 0
                          : listfileForm_ == ListfileForm::InOnePiece ? MPQ_FILE_COMPRESS | MPQ_FILE_SINGLE_UNIT
                          : listfileForm_ == ListfileForm::Plain      ? MPQ_FILE_SINGLE_UNIT
                                                                      : internalFlags;
    // Stored plain when it is to be cut afterwards.
    create.dwFileFlags2 = attributeRecords_ ? MPQ_FILE_REPLACEEXISTING : internalFlags;
    create.dwAttrFlags = MPQ_ATTRIBUTE_CRC32 | MPQ_ATTRIBUTE_FILETIME | MPQ_ATTRIBUTE_MD5;
    create.dwSectorSize = kSectorSize;
    create.dwMaxFileCount = static_cast<DWORD>(std::max(kMinFileSlots, files_.size() + kSpareFileSlots));
    ArchiveHandle archive;
    if (!SFileCreateArchive2(path.c_str(), &create, &archive.handle)) {
        archive.handle = nullptr;
        fail("cannot create the archive", path);
    }

    for (const File& file : files_) {
        if (file.bytes.size() > std::numeric_limits<DWORD>::max()) fail("file too large: " + file.name, path);
        const DWORD size = static_cast<DWORD>(file.bytes.size());
        const Method method = methodOf(file.compression);
        // An update's stored data is made here whole; StormLib keeps it as it is and the block is
        // finished below.
        const DWORD fileFlags =
            MPQ_FILE_REPLACEEXISTING | method.fileFlags | (file.update ? 0 : layoutFlags(file.layout));
        HANDLE handle = nullptr;
        if (!SFileCreateFile(archive.handle, file.name.c_str(), 0, size, 0, fileFlags, &handle)) {
            fail("cannot add " + file.name, path);
        }
        const bool written = size == 0 || SFileWriteFile(handle, file.bytes.data(), size, method.compression);
        // Finishing also frees the handle, so it runs whether or not the write went through.
        const bool finished = SFileFinishFile(handle);
        if (!written || !finished) fail("cannot write " + file.name, path);
    }

    HANDLE handle = archive.handle;
    archive.handle = nullptr;
    if (!SFileCloseArchive(handle)) fail("cannot finish the archive", path);
    // The edits below find the tables where a header at the file's start points: the leading
    // block, which moves the archive, comes last.
    for (const File& file : files_) {
        if (!file.update) continue;
        MpqBlock block = mpqBlockOf(path, file.name);
        block.flags |= MPQ_FILE_PATCH_FILE | MPQ_FILE_COMPRESS | layoutFlags(file.layout);
        block.fileSize = file.statedSize;
        setMpqBlock(path, file.name, block);
    }
    if (attributeRecords_) keepAttributeRecords(path, *attributeRecords_);
    if (tablesFirst_) {
        const bool encrypted = std::any_of(files_.begin(), files_.end(),
                                           [](const File& file) { return file.layout == MpqLayout::Encrypted; });
        if (formatVersion_ != 1 || encrypted) fail("tables first only for format 1 without encrypted files", path);
        putTablesFirst(path, {"(listfile)", "(attributes)"});
    }
    if (!leadingBlock_.empty()) {
        std::vector<uint8_t> bytes = leadingBlock_;
        const std::vector<uint8_t> archiveBytes = readFileBytes(path);
        bytes.insert(bytes.end(), archiveBytes.begin(), archiveBytes.end());
        if (!writeFileBytes(path, bytes.data(), bytes.size())) fail("cannot put the leading block before", path);
    }
    return path;
}

std::vector<uint8_t> leadingBytes(size_t size, const std::string& start, uint8_t fill) {
    std::vector<uint8_t> bytes(std::max(size, start.size()), fill);
    std::copy(start.begin(), start.end(), bytes.begin());
    return bytes;
}

std::vector<uint8_t> mpqUserDataBlock(uint32_t headerOffset) {
    constexpr uint32_t kUserDataBytes = 16;  // the size it states for its data: just its own fields
    std::vector<uint8_t> bytes = leadingBytes(512, "MPQ\x1B");
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(kUserDataBytes >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(headerOffset >> (8 * i));
    }
    return bytes;
}

}  // namespace varnu::test
