/*
 * Writes a zip archive through one seekable output stream, member by member, then the directory. A
 * member is written either whole (add deflates it, then addDeflated) or in pieces (beginMember,
 * appendData, finishMember), where a placeholder local header goes out first and is rewritten in
 * place once the CRC and compressed size are known. open_ keeps that sequence apart from
 * addDeflated and beginMember until finishMember runs. Each finished member's record joins
 * records, and its uncompressed size is added to totals. writeDirectory then writes a central
 * record for each, the ZIP64 end record and locator when a count, size or offset reaches the
 * limits, and the classic end record.
 */
#include "assets/zip_writer.h"

#include <algorithm>

#include "assets/deflate_pieces.h"
#include "core/byte_builder.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

// Every member gets this date and time zero, so the archive's bytes do not depend on when it was
// written.
constexpr uint16_t kDosDate1980 = 0x0021;  // 1980-01-01, time 00:00:00

// A wide value leaves only the marker in its 32-bit field, and the real value goes in the ZIP64
// extra.
uint32_t marked32(uint64_t value, bool wide) { return wide ? kZipMarker32 : static_cast<uint32_t>(value); }

// Each value takes 8 bytes, so two values give a length of 16 and 20 bytes in all with the id and
// length. Values must come in the order readers take them: size, compressed size, then offset.
void appendZip64Extra(ByteBuilder& out, const std::vector<uint64_t>& values) {
    out.u16(kZip64ExtraId).u16(static_cast<uint16_t>(8 * values.size()));
    for (uint64_t v : values) out.u64(v);
}

void writeBytes(std::ostream& out, const std::vector<uint8_t>& bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// Bit 11 for a name other tools should read as UTF-8. A name that is not valid UTF-8 (the file
/// system gave bytes of another code page) goes without it: a reader taking such bytes as UTF-8
/// would fail on them.
uint16_t nameFlags(const std::string& name) {
    // A pure ASCII name reads the same either way and gets no flag. This never sets the flag on a
    // name that is not UTF-8, which the reader refuses.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return !ascii && tools::isUtf8(name) ? kZipUtf8NameFlag : 0;
}

/// The fields that local header and central record share, from "version needed" to the
/// uncompressed size.
void appendMemberFields(ByteBuilder& h, uint16_t versionNeeded, uint16_t flags, uint32_t crc, uint32_t compressedSize,
                        uint32_t size) {
    h.u16(versionNeeded);
    h.u16(flags);
    // Only deflated data is ever written, so both add paths must hand deflate output.
    h.u16(8);  // deflate
    h.u16(0);  // time
    h.u16(kDosDate1980);
    h.u32(crc);
    h.u32(compressedSize);
    h.u32(size);
}

/// The local header and name of `r`; with `zip64Sizes`, both sizes marked and given in the ZIP64
/// extra.
std::vector<uint8_t> localHeader(const ZipCentralRecord& r) {
    // The choice follows zip64Sizes and not the current sizes, so the header finishMember writes
    // over the placeholder has the same length.
    const bool wide = r.zip64Sizes;
    ByteBuilder h;
    h.u32(kZipLocalSignature);
    appendMemberFields(h, wide ? kZipVersionZip64 : kZipVersionClassic, nameFlags(r.name), r.crc32,
                       marked32(r.compressedSize, wide), marked32(r.size, wide));
    h.u16(static_cast<uint16_t>(r.name.size()));
    h.u16(wide ? 20 : 0);
    h.text(r.name);
    if (wide) appendZip64Extra(h, {r.size, r.compressedSize});
    return h.take();
}

// Sizes widen here on their own limits as well as with zip64Sizes. The offset can only widen here,
// since a local header holds none.
std::vector<uint8_t> centralRecord(const ZipCentralRecord& r, const ZipLimits& limits) {
    const bool wideSize = r.size >= limits.wide32 || r.zip64Sizes;
    const bool wideCompressed = r.compressedSize >= limits.wide32 || r.zip64Sizes;
    const bool wideOffset = r.localHeaderOffset >= limits.wide32;
    std::vector<uint64_t> wide;  // in the order the ZIP64 extra field lists them
    if (wideSize) wide.push_back(r.size);
    if (wideCompressed) wide.push_back(r.compressedSize);
    if (wideOffset) wide.push_back(r.localHeaderOffset);
    const uint16_t version = wide.empty() ? kZipVersionClassic : kZipVersionZip64;

    ByteBuilder h;
    h.u32(kZipCentralSignature);
    h.u16(kZipMadeByUnix | version);
    appendMemberFields(h, version, nameFlags(r.name), r.crc32, marked32(r.compressedSize, wideCompressed),
                       marked32(r.size, wideSize));
    h.u16(static_cast<uint16_t>(r.name.size()));
    // For example, an offset alone gives 4 + 8 = 12 bytes.
    h.u16(static_cast<uint16_t>(wide.empty() ? 0 : 4 + 8 * wide.size()));
    h.u16(0);  // comment length
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    h.u32(kZipRegularFileAttributes);
    h.u32(marked32(r.localHeaderOffset, wideOffset));
    h.text(r.name);
    if (!wide.empty()) appendZip64Extra(h, wide);
    return h.take();
}

}  // namespace

bool ZipWriter::add(const std::string& name, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> compressed;
    uint32_t crc = 0;
    return deflateWhole(data, compressed, crc) && addDeflated(name, data.size(), crc, compressed);
}

bool ZipWriter::addDeflated(const std::string& name, uint64_t size, uint32_t crc,
                            const std::vector<uint8_t>& compressed) {
    // Refused while a member begun with beginMember is open, and for a name too long for its
    // 16-bit length field.
    if (open_ || name.size() > kZipMaxNameLength) return false;
    const std::streamoff position = out->tellp();
    if (position < 0) return false;
    ZipCentralRecord record;
    record.name = name;
    record.crc32 = crc;
    record.compressedSize = compressed.size();
    record.size = size;
    record.localHeaderOffset = static_cast<uint64_t>(position);
    // Either size reaching the limit widens both, as localHeader marks them together.
    record.zip64Sizes = size >= limits.wide32 || compressed.size() >= limits.wide32;
    writeBytes(*out, localHeader(record));
    writeBytes(*out, compressed);
    records->push_back(std::move(record));
    // totals counts uncompressed bytes.
    totals->bytes += size;
    return true;
}

bool ZipWriter::beginMember(const std::string& name, uint64_t size, uint64_t compressedBound) {
    if (open_ || name.size() > kZipMaxNameLength) return false;
    const std::streamoff position = out->tellp();
    if (position < 0) return false;
    // CRC and compressed size start at zero; the header written below holds them until
    // finishMember rewrites it.
    begun_ = ZipCentralRecord{};
    begun_.name = name;
    begun_.size = size;
    begun_.localHeaderOffset = static_cast<uint64_t>(position);
    // The header cannot grow later, so compressedBound must cover the compressed size that will
    // actually be written; otherwise finishMember fails.
    begun_.zip64Sizes = size >= limits.wide32 || compressedBound >= limits.wide32;
    open_ = true;
    writeBytes(*out, localHeader(begun_));
    return static_cast<bool>(*out);
}

bool ZipWriter::appendData(const uint8_t* data, size_t size) {
    if (!open_) return false;
    out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    begun_.compressedSize += size;
    return static_cast<bool>(*out);
}

bool ZipWriter::finishMember(uint32_t crc) {
    if (!open_) return false;
    // Cleared first, so a failed finish still closes the member. Its bytes stay in the stream, but
    // no record of them is kept.
    open_ = false;
    // A classic header has no room for a compressed size at or past the limit.
    if (!begun_.zip64Sizes && begun_.compressedSize >= limits.wide32) return false;
    begun_.crc32 = crc;
    const std::streamoff end = out->tellp();
    if (end < 0) return false;
    // The rewritten header has the same length as the placeholder, so the data after it is
    // untouched. The seek back to end lets the next member or the directory follow the data.
    out->seekp(static_cast<std::streamoff>(begun_.localHeaderOffset));
    writeBytes(*out, localHeader(begun_));
    out->seekp(end);
    if (!*out) return false;
    totals->bytes += begun_.size;
    records->push_back(std::move(begun_));
    return true;
}

bool ZipWriter::writeDirectory() {
    const std::streamoff start = out->tellp();
    if (start < 0) return false;
    const uint64_t directoryOffset = static_cast<uint64_t>(start);
    uint64_t directorySize = 0;
    for (const ZipCentralRecord& record : *records) {
        const std::vector<uint8_t> bytes = centralRecord(record, limits);
        writeBytes(*out, bytes);
        directorySize += bytes.size();
    }
    const uint64_t count = records->size();
    // The count fields are 16 bits wide, so the count uses the 16-bit limit.
    const bool wideCount = count >= limits.wide16;
    const bool wideSize = directorySize >= limits.wide32;
    const bool wideOffset = directoryOffset >= limits.wide32;

    ByteBuilder tail;
    if (wideCount || wideSize || wideOffset) {
        // The ZIP64 end record follows the directory directly, and the locator written after it
        // points there.
        const uint64_t zip64EndOffset = directoryOffset + directorySize;
        tail.u32(kZip64EndSignature);
        // This excludes the signature and this size field, 4 + 8 = 12 bytes.
        tail.u64(kZip64EndRecordSize - 12);  // the record's size after this field
        tail.u16(kZipVersionZip64);
        tail.u16(kZipVersionZip64);
        tail.u32(0);  // this disk
        tail.u32(0);  // disk of the directory
        tail.u64(count);
        tail.u64(count);
        tail.u64(directorySize);
        tail.u64(directoryOffset);
        tail.u32(kZip64LocatorSignature);
        tail.u32(0);  // disk of the ZIP64 end record
        tail.u64(zip64EndOffset);
        tail.u32(1);  // disks in all
    }
    // With a wide count, both classic count fields hold the marker and the ZIP64 end record holds
    // the real count.
    const uint16_t count16 = wideCount ? kZipMarker16 : static_cast<uint16_t>(count);
    tail.u32(kZipEndSignature);
    tail.u16(0);  // this disk
    tail.u16(0);  // disk of the directory
    tail.u16(count16);
    tail.u16(count16);
    tail.u32(marked32(directorySize, wideSize));
    tail.u32(marked32(directoryOffset, wideOffset));
    tail.u16(0);  // comment length
    writeBytes(*out, tail.data());
    return static_cast<bool>(*out);
}

}  // namespace varnu::assets
