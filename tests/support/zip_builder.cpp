/*
 * Builds ZIP archives byte by byte, apart from the reader under test, using zlib for deflate,
 * inflate and CRC-32. deflated and stored record a member with its CRC and size taken from the
 * unpacked data. bytes() writes each local header and payload, then beforeDirectory, then the
 * central records, then afterDirectory, an optional ZIP64 record and locator, and finally the end
 * record. Every recorded field takes its override when one is set and the real value otherwise.
 * localOffsets and record recompute that same layout, which is how realDirectoryOffset,
 * realDirectorySize and centralRecord agree with bytes().
 */
#include "tests/support/zip_builder.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <zlib.h>

#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"

namespace fs = std::filesystem;

namespace varnu::test {

std::vector<uint8_t> rawDeflateForTest(const std::vector<uint8_t>& data) {
    z_stream z{};
    // A window of -15 gives raw deflate with no zlib header or checksum, which is how ZIP stores
    // its data.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the whole output, so the single Z_FINISH call must reach the
    // stream end; anything else throws.
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::optional<std::vector<uint8_t>> rawInflateForTest(const std::vector<uint8_t>& deflated, size_t size) {
    std::vector<uint8_t> out(size + 1);  // room for one byte too many, to see it
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    // The stream counts as whole only if it reached its end and used up every input byte, so
    // trailing bytes make it fail. With size 3, a stream that unpacks to 4 bytes still fits the
    // 4-byte buffer and comes back 4 long, leaving the caller to see the extra byte.
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

uint32_t crc32ForTest(const std::vector<uint8_t>& data) {
    // Starting from 0 gives the standard CRC-32 of the whole buffer.
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

ZipBuilder::Member& ZipBuilder::deflated(const std::string& name, const std::vector<uint8_t>& data) {
    Member& m = members_.emplace_back();
    m.name = name;
    m.payload = rawDeflateForTest(data);
    // The CRC and size describe the unpacked data; compressedSize describes the payload.
    m.crc = crc32ForTest(data);
    m.size = static_cast<uint32_t>(data.size());
    m.compressedSize = static_cast<uint32_t>(m.payload.size());
    return m;
}

ZipBuilder::Member& ZipBuilder::stored(const std::string& name, const std::vector<uint8_t>& data) {
    Member& m = members_.emplace_back();
    m.name = name;
    m.payload = data;
    // Method 0 means stored; deflated members keep the default of 8.
    m.method = 0;
    m.crc = crc32ForTest(data);
    m.size = static_cast<uint32_t>(data.size());
    m.compressedSize = static_cast<uint32_t>(data.size());
    return m;
}

namespace {

uint32_t localSize(const ZipBuilder::Member& m) {
    const std::string& localName = m.localName.value_or(m.name);
    // 30 is the fixed length of the local header that bytes() writes. The local name is used here,
    // so setting localName moves every later member's offset.
    return static_cast<uint32_t>(30 + localName.size() + m.localExtra.size() + m.payload.size() + m.descriptor.size());
}

}  // namespace

std::vector<uint32_t> ZipBuilder::localOffsets() const {
    std::vector<uint32_t> offsets;
    uint32_t offset = 0;
    for (const Member& m : members_) {
        offsets.push_back(offset);
        offset += localSize(m);
    }
    // The extra last entry is where the directory area begins, before beforeDirectory is added.
    offsets.push_back(offset);  // where the members end
    return offsets;
}

std::vector<uint8_t> ZipBuilder::record(size_t index, const std::vector<uint32_t>& offsets) const {
    const Member& m = members_[index];
    ByteWriter w;
    w.u32(m.centralSignature).u16(20).u16(20).u16(m.flags).u16(m.method).u16(0).u16(0x21);
    w.u32(m.crc).u32(m.compressedSize).u32(m.size);
    w.u16(static_cast<uint16_t>(m.name.size())).u16(static_cast<uint16_t>(m.centralExtra.size())).u16(0);
    // The offset is localHeaderOffset if set, else the real offset of member headerOf, else this
    // member's own offset. For example, headerOf = 0 on member 1 points that record at offset 0.
    w.u16(m.disk).u16(0).u32(0).u32(m.localHeaderOffset.value_or(offsets[m.headerOf.value_or(index)]));
    w.str(m.name).bytes(m.centralExtra);
    return w.take();
}

uint64_t ZipBuilder::realDirectoryOffset() const { return localOffsets().back() + beforeDirectory.size(); }

uint64_t ZipBuilder::realDirectorySize() const {
    const std::vector<uint32_t> offsets = localOffsets();
    uint64_t size = 0;
    // Each record is 46 fixed bytes plus its name and central extra field.
    for (size_t i = 0; i < members_.size(); ++i) size += record(i, offsets).size();
    return size;
}

std::vector<uint8_t> ZipBuilder::centralRecord(size_t index) const { return record(index, localOffsets()); }

std::vector<uint8_t> ZipBuilder::bytes() const {
    ByteWriter w;
    for (const Member& m : members_) {
        const std::string& localName = m.localName.value_or(m.name);
        // Each local field falls back to the central value, so one override makes the two headers
        // disagree.
        w.u32(m.localSignature).u16(20).u16(m.localFlags.value_or(m.flags)).u16(m.localMethod.value_or(m.method));
        w.u16(0).u16(0x21);
        w.u32(m.localCrc.value_or(m.crc)).u32(m.localCompressedSize.value_or(m.compressedSize));
        w.u32(m.localSize.value_or(m.size));
        w.u16(static_cast<uint16_t>(localName.size())).u16(static_cast<uint16_t>(m.localExtra.size()));
        w.str(localName).bytes(m.localExtra).bytes(m.payload).bytes(m.descriptor);
    }
    w.bytes(beforeDirectory);
    // start equals realDirectoryOffset, because beforeDirectory has already been written.
    const uint64_t start = w.size();
    const std::vector<uint32_t> offsets = localOffsets();
    for (size_t i = 0; i < members_.size(); ++i) w.bytes(record(i, offsets));
    // The size covers only the central records, not afterDirectory.
    const uint64_t size = w.size() - start;
    w.bytes(afterDirectory);
    if (zip64) {
        // The position is taken before the record is written, so the locator points at it even
        // when afterDirectory precedes it.
        const uint64_t recordAt = w.size();
        w.bytes(zip64EndRecord(zip64->total.value_or(members_.size()), zip64->size.value_or(size),
                               zip64->offset.value_or(start)));
        w.bytes(zip64->beforeLocator);
        w.u32(0x07064b50).u32(0).u64(zip64->recordOffset.value_or(recordAt)).u32(1);
    }
    const uint16_t count = totalRecords.value_or(static_cast<uint16_t>(members_.size()));
    // recordsOnDisk falls back to count, which already holds any totalRecords override.
    w.u32(0x06054b50).u16(thisDisk).u16(directoryDisk).u16(recordsOnDisk.value_or(count)).u16(count);
    w.u32(directorySize.value_or(static_cast<uint32_t>(size)));
    w.u32(directoryOffset.value_or(static_cast<uint32_t>(start)));
    w.u16(static_cast<uint16_t>(comment.size())).bytes(comment);
    return w.take();
}

std::vector<uint8_t> dataDescriptor(const ZipBuilder::Member& m, bool signature, bool wideSizes) {
    ByteWriter w;
    // The signature is optional here, since readers must accept descriptors both with and without
    // it.
    if (signature) w.u32(0x08074b50);
    w.u32(m.crc);
    if (wideSizes) w.u64(m.compressedSize).u64(m.size);
    else w.u32(m.compressedSize).u32(m.size);
    return w.take();
}

std::vector<uint8_t> zip64Extra(const std::vector<uint64_t>& values) {
    ByteWriter w;
    // Id 1, then a data length of 8 per value: two values give 16.
    w.u16(1).u16(static_cast<uint16_t>(8 * values.size()));
    for (uint64_t v : values) w.u64(v);
    return w.take();
}

std::vector<uint8_t> unicodePathExtra(const std::string& headerName, const std::string& name) {
    ByteWriter w;
    // The length of 5 covers the version byte and the 4-byte CRC; the CRC is of the header's name,
    // so a reader can tell whether the extra field still matches that name.
    w.u16(0x7075).u16(static_cast<uint16_t>(5 + name.size())).u8(1);
    w.u32(crc32ForTest(std::vector<uint8_t>(headerName.begin(), headerName.end()))).str(name);
    return w.take();
}

std::vector<uint8_t> zip64EndRecord(uint64_t total, uint64_t size, uint64_t offset) {
    ByteWriter w;
    // 44 is the record's length after its 12 bytes of signature and size field; both version
    // fields say 45 and both disk numbers are 0.
    w.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(total).u64(total).u64(size).u64(offset);
    return w.take();
}

void writeTree(const std::string& folder, const FileTree& tree) {
    for (const auto& [relative, content] : tree) {
        const fs::path full = fs::path(folder) / relative;
        if (!writeFileBytes(full.string(), content.data(), content.size())) {
            throw std::runtime_error("cannot write " + full.string());
        }
    }
}

FileTree readTree(const std::string& folder) {
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file follows links, so the separate is_symlink check is what leaves out links
        // to files.
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        // Keys are relative and joined by "/", so they can be compared with trees built by hand.
        tree[entry.path().lexically_relative(folder).generic_string()] = readFileBytes(entry.path().string());
    }
    return tree;
}

void overwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening for both reading and writing keeps the file's length, so bytes past the written
    // range stay as they were.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace varnu::test
