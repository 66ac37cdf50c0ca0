#include "assets/deflate_pieces.h"

#include <algorithm>

#include <zlib.h>

#include "core/crc32.h"

namespace varnu::assets {

namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr int kMemoryLevel = 8;
// Room for what a piece can grow by: deflate's own bound leaves out the sync flush marker.
constexpr size_t kFlushRoom = 64;

}  // namespace

uint64_t deflatePieceCount(uint64_t size) { return size == 0 ? 1 : (size - 1) / kDeflatePieceBytes + 1; }

uint64_t deflatedSizeBound(uint64_t size) {
    // Stored blocks cost 5 bytes per 16 KiB at worst, well inside size / 2048; each piece adds a
    // flush marker and a partial byte.
    return size + (size >> 11) + deflatePieceCount(size) * 128;
}

PieceDeflater::PieceDeflater() : z_(std::make_unique<z_stream_s>()) {
    ready_ = deflateInit2(z_.get(), kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, kMemoryLevel,
                          Z_DEFAULT_STRATEGY) == Z_OK;
}

PieceDeflater::~PieceDeflater() {
    if (ready_) deflateEnd(z_.get());
}

bool PieceDeflater::deflate(const uint8_t* window, size_t windowSize, const uint8_t* data, size_t size, bool last,
                            std::vector<uint8_t>& out) {
    out.clear();
    if (!ready_ || size > kDeflatePieceBytes || windowSize > kDeflateWindowBytes) return false;
    z_stream& z = *z_;
    if (deflateReset(&z) != Z_OK) return false;
    if (windowSize > 0 && deflateSetDictionary(&z, window, static_cast<uInt>(windowSize)) != Z_OK) return false;
    out.resize(deflateBound(&z, static_cast<uLong>(size)) + kFlushRoom);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (z.total_out == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        const int result = ::deflate(&z, flush);
        if (result == Z_STREAM_END) break;
        if (result != Z_OK && result != Z_BUF_ERROR) return false;
        // A flush is complete once all input is in and deflate left room unused.
        if (!last && z.avail_in == 0 && z.avail_out > 0) break;
    }
    out.resize(z.total_out);
    return true;
}

bool deflateWhole(const std::vector<uint8_t>& data, std::vector<uint8_t>& out, uint32_t& crc) {
    out.clear();
    PieceDeflater deflater;
    std::vector<uint8_t> piece;
    const uint64_t pieces = deflatePieceCount(data.size());
    for (uint64_t i = 0; i < pieces; ++i) {
        const size_t begin = static_cast<size_t>(i * kDeflatePieceBytes);
        const size_t size = std::min<size_t>(data.size() - begin, kDeflatePieceBytes);
        const size_t windowSize = std::min<size_t>(begin, kDeflateWindowBytes);
        if (!deflater.deflate(data.data() + begin - windowSize, windowSize, data.data() + begin, size, i + 1 == pieces,
                              piece)) {
            return false;
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    crc = crc32Of(data.data(), data.size());
    return true;
}

}  // namespace varnu::assets
