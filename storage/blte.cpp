#include "storage/blte.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <zlib.h>

#include "core/byte_reader.h"

namespace varnu {

namespace {

constexpr size_t kBLTEMagicBytes = 4;
constexpr size_t kBLTEPrefixBytes = 8;        // magic and header size
constexpr size_t kBLTETableStart = 12;
constexpr size_t kBLTETableEntryBytes = 24;
constexpr size_t kInflateStepBytes = 65536;

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

/// Appends `n` decoded bytes unless that would pass the cap.
bool appendCapped(std::vector<uint8_t>& out, const uint8_t* p, size_t n, size_t cap, std::string* error) {
    if (n > cap || out.size() > cap - n) return fail(error, "the decoded file is larger than the limit");
    out.insert(out.end(), p, p + n);
    return true;
}

/// Releases the inflate state on every way out.
struct InflateStream {
    z_stream stream{};
    bool ready = false;
    ~InflateStream() {
        if (ready) inflateEnd(&stream);
    }
};

bool inflateChunk(const uint8_t* payload, size_t size, std::vector<uint8_t>& out, std::string* error,
                  size_t cap) {
    InflateStream z;
    if (inflateInit(&z.stream) != Z_OK) return fail(error, "a compressed chunk would not inflate");
    z.ready = true;
    std::vector<uint8_t> buffer(kInflateStepBytes);
    size_t fed = 0;
    for (;;) {
        // zlib counts its input in 32 bits; feed larger payloads in pieces.
        if (z.stream.avail_in == 0 && fed < size) {
            const size_t piece = std::min<size_t>(size - fed, UINT_MAX);
            z.stream.next_in = const_cast<Bytef*>(payload + fed);
            z.stream.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        z.stream.next_out = buffer.data();
        z.stream.avail_out = static_cast<uInt>(buffer.size());
        const int result = inflate(&z.stream, Z_NO_FLUSH);
        // What a call produced is kept even when the same call then fails (a wrong check value
        // is found only after the whole stream has come out).
        const size_t produced = buffer.size() - z.stream.avail_out;
        if (!appendCapped(out, buffer.data(), produced, cap, error)) return false;
        if (result == Z_STREAM_END) return true;
        if (result == Z_OK) continue;
        // No progress although every input byte was given (input is refilled above): the stream
        // stops before its end, so what came out is only part of the chunk.
        if (result == Z_BUF_ERROR && z.stream.avail_in == 0)
            return fail(error, "a compressed chunk is cut short");
        return fail(error, "a compressed chunk would not inflate");
    }
}

}  // namespace

bool decodeBLTEChunk(const uint8_t* chunk, size_t size, std::vector<uint8_t>& out, std::string* error,
                     const BLTELimits& limits) {
    if (chunk == nullptr || size == 0) return true;
    const uint8_t mode = chunk[0];
    const uint8_t* payload = chunk + 1;
    const size_t payloadSize = size - 1;
    switch (mode) {
    case 'N':
        return appendCapped(out, payload, payloadSize, limits.maxOutputBytes, error);
    case 'Z':
        return inflateChunk(payload, payloadSize, out, error, limits.maxOutputBytes);
    case 'F': {
        if (limits.maxNesting == 0) return fail(error, "BLTE containers are nested too deeply");
        BLTELimits inner = limits;
        inner.maxNesting -= 1;
        inner.maxOutputBytes = limits.maxOutputBytes - std::min(out.size(), limits.maxOutputBytes);
        std::string innerError;
        const std::vector<uint8_t> nested = decodeBLTE(payload, payloadSize, 0, &innerError, inner);
        out.insert(out.end(), nested.begin(), nested.end());
        if (!innerError.empty()) {
            if (error) *error = innerError;
            return false;
        }
        if (nested.empty()) return fail(error, "a nested BLTE container is empty");
        return true;
    }
    case 'E':
        return fail(error, "encrypted chunk - this file needs a key we do not have");
    default:
        return fail(error, "unknown BLTE chunk mode");
    }
}

std::vector<uint8_t> decodeBLTE(const uint8_t* data, size_t size, size_t maxBytes, std::string* error,
                                const BLTELimits& limits) {
    std::vector<uint8_t> out;
    if (data == nullptr || size < kBLTEPrefixBytes || std::memcmp(data, "BLTE", kBLTEMagicBytes) != 0) {
        fail(error, "not a BLTE container");
        return out;
    }
    const uint32_t headerSize = loadU32BE(data + kBLTEMagicBytes);
    if (headerSize == 0) {
        decodeBLTEChunk(data + kBLTEPrefixBytes, size - kBLTEPrefixBytes, out, error, limits);
        return out;
    }
    if (size < kBLTETableStart) {
        fail(error, "the BLTE chunk table is cut short");
        return out;
    }
    const uint32_t chunkCount = (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
    if (chunkCount == 0) {
        fail(error, "the BLTE container has no chunks");
        return out;
    }
    // The whole stated table must lie inside the data before any of it is taken.
    if (!rangeFits(kBLTETableStart, chunkCount, kBLTETableEntryBytes, size)) {
        fail(error, "the BLTE chunk table is cut short");
        return out;
    }
    std::vector<uint32_t> storedSizes(chunkCount);
    for (uint32_t i = 0; i < chunkCount; ++i)
        storedSizes[i] = loadU32BE(data + kBLTETableStart + size_t(i) * kBLTETableEntryBytes);

    uint64_t at = headerSize;
    for (const uint32_t stored : storedSizes) {
        if (!rangeFits(at, stored, 1, size)) {
            fail(error, "the BLTE container is cut short");
            return out;
        }
        if (!decodeBLTEChunk(data + at, stored, out, error, limits)) return out;
        at += stored;
        if (maxBytes != 0 && out.size() >= maxBytes) break;
    }
    return out;
}

}  // namespace varnu
