#pragma once

// Pack members are deflated in pieces of kDeflatePieceBytes input bytes, each compressed on its
// own, so that several threads can work on one member and a member of any size needs memory for
// a piece only. Each piece is primed with the kDeflateWindowBytes of input before it (all that
// raw deflate can refer back to), so it still finds matches across the boundary and the member
// is hardly larger than as one stream. Every piece but a member's last ends with a sync flush
// (byte-aligned, no final block), so the pieces joined in order are one raw deflate stream that
// any inflater reads. The pieces depend on nothing but the member's bytes: a pack comes out the
// same whatever the number of threads that made it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct z_stream_s;

namespace varnu::assets {

inline constexpr uint64_t kDeflatePieceBytes = uint64_t(1) << 20;
inline constexpr uint64_t kDeflateWindowBytes = 32 * 1024;
inline constexpr int kDeflateLevel = 6;

/// The number of pieces a member of `size` bytes is deflated in; an empty member is one piece.
uint64_t deflatePieceCount(uint64_t size);

/// A bound of the compressed size of a member of `size` bytes deflated in pieces: the member's
/// header is written before its data, and the bound decides whether it needs the ZIP64 form.
uint64_t deflatedSizeBound(uint64_t size);

/// One raw deflate context (level 6, 32 KiB window, memory level 8, default strategy), reused
/// from piece to piece. One per thread.
class PieceDeflater {
public:
    PieceDeflater();
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    /// Replaces `out` with the deflate of `size` bytes at `data`, primed with the `windowSize`
    /// (at most kDeflateWindowBytes) bytes at `window` that come before them in the member.
    /// `last` ends the stream; otherwise it stops at a byte boundary for the next piece. False
    /// when zlib fails (it could not set itself up, or ran out of memory).
    bool deflate(const uint8_t* window, size_t windowSize, const uint8_t* data, size_t size, bool last,
                 std::vector<uint8_t>& out);

private:
    std::unique_ptr<z_stream_s> z_;
    bool ready_ = false;
};

/// The whole of `data` deflated piece by piece, the pieces joined, with its CRC-32: what a pack
/// holds for a member of these bytes. False when zlib fails.
bool deflateWhole(const std::vector<uint8_t>& data, std::vector<uint8_t>& out, uint32_t& crc);

}  // namespace varnu::assets
