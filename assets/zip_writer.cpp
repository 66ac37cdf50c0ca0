#include "assets/zip_writer.h"

#include <algorithm>

#include <zlib.h>

#include "core/byte_builder.h"
#include "core/crc32.h"

namespace varnu::assets {

namespace {

constexpr size_t kOutputPiece = 65536;
// zlib counts its input in 32-bit units; a larger member is fed in pieces.
constexpr size_t kInputPiece = size_t(1) << 30;
constexpr size_t kReserveCeiling = size_t(4) << 20;
constexpr uint16_t kDosDate1980 = 0x0021;  // 1980-01-01, time 00:00:00

uint32_t marked32(uint64_t value, bool wide) { return wide ? kZipMarker32 : static_cast<uint32_t>(value); }

void appendZip64Extra(ByteBuilder& out, const std::vector<uint64_t>& values) {
    out.u16(kZip64ExtraId).u16(static_cast<uint16_t>(8 * values.size()));
    for (uint64_t v : values) out.u64(v);
}

void writeBytes(std::ostream& out, const std::vector<uint8_t>& bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// The fields that local header and central record share, from "version needed" to the
/// uncompressed size.
void appendMemberFields(ByteBuilder& h, uint16_t versionNeeded, uint32_t crc, uint32_t compressedSize,
                        uint32_t size) {
    h.u16(versionNeeded);
    h.u16(0);  // flags
    h.u16(8);  // deflate
    h.u16(0);  // time
    h.u16(kDosDate1980);
    h.u32(crc);
    h.u32(compressedSize);
    h.u32(size);
}

std::vector<uint8_t> centralRecord(const ZipCentralRecord& r, const ZipLimits& limits) {
    const bool wideSize = r.size >= limits.wide32;
    const bool wideCompressed = r.compressedSize >= limits.wide32;
    const bool wideOffset = r.localHeaderOffset >= limits.wide32;
    std::vector<uint64_t> wide;  // in the order the ZIP64 extra field lists them
    if (wideSize) wide.push_back(r.size);
    if (wideCompressed) wide.push_back(r.compressedSize);
    if (wideOffset) wide.push_back(r.localHeaderOffset);
    const uint16_t version = wide.empty() ? kZipVersionClassic : kZipVersionZip64;

    ByteBuilder h;
    h.u32(kZipCentralSignature);
    h.u16(version);  // made by
    appendMemberFields(h, version, r.crc32, marked32(r.compressedSize, wideCompressed), marked32(r.size, wideSize));
    h.u16(static_cast<uint16_t>(r.name.size()));
    h.u16(static_cast<uint16_t>(wide.empty() ? 0 : 4 + 8 * wide.size()));
    h.u16(0);  // comment length
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    h.u32(0);  // external attributes
    h.u32(marked32(r.localHeaderOffset, wideOffset));
    h.text(r.name);
    if (!wide.empty()) appendZip64Extra(h, wide);
    return h.take();
}

}  // namespace

bool rawDeflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Enough room for a small member at once; a large one grows as it needs, so a member that
    // compresses well never costs its whole bound.
    out.reserve(std::min<size_t>(deflateBound(&z, static_cast<uLong>(size)), kReserveCeiling));
    size_t fed = 0;
    uint8_t piece[kOutputPiece];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0 && fed < size) {
            const size_t take = std::min(size - fed, kInputPiece);
            z.next_in = const_cast<Bytef*>(data + fed);
            z.avail_in = static_cast<uInt>(take);
            fed += take;
        }
        z.next_out = piece;
        z.avail_out = kOutputPiece;
        result = deflate(&z, fed == size ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            deflateEnd(&z);
            out.clear();
            return false;
        }
        out.insert(out.end(), piece, piece + (kOutputPiece - z.avail_out));
    }
    deflateEnd(&z);
    return true;
}

bool ZipWriter::add(const std::string& name, const std::vector<uint8_t>& data) {
    if (name.size() > kZipMaxNameLength) return false;
    const std::streamoff position = out->tellp();
    if (position < 0) return false;
    std::vector<uint8_t> compressed;
    if (!rawDeflate(data.data(), data.size(), compressed)) return false;

    ZipCentralRecord record;
    record.name = name;
    record.crc32 = crc32Of(data.data(), data.size());
    record.compressedSize = compressed.size();
    record.size = data.size();
    record.localHeaderOffset = static_cast<uint64_t>(position);

    // The local header carries both sizes in its ZIP64 extra when either needs it.
    const bool wide = record.size >= limits.wide32 || record.compressedSize >= limits.wide32;
    ByteBuilder h;
    h.u32(kZipLocalSignature);
    appendMemberFields(h, wide ? kZipVersionZip64 : kZipVersionClassic, record.crc32,
                       marked32(record.compressedSize, wide), marked32(record.size, wide));
    h.u16(static_cast<uint16_t>(name.size()));
    h.u16(wide ? 20 : 0);
    h.text(name);
    if (wide) appendZip64Extra(h, {record.size, record.compressedSize});

    writeBytes(*out, h.data());
    writeBytes(*out, compressed);
    records->push_back(std::move(record));
    totals->bytes += data.size();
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
    const bool wideCount = count >= limits.wide16;
    const bool wideSize = directorySize >= limits.wide32;
    const bool wideOffset = directoryOffset >= limits.wide32;

    ByteBuilder tail;
    if (wideCount || wideSize || wideOffset) {
        const uint64_t zip64EndOffset = directoryOffset + directorySize;
        tail.u32(kZip64EndSignature);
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
