#include "core/crc32.h"

#include <zlib.h>

#include "core/crc32_detail.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varnu {

namespace detail {

uint32_t crc32UpdatePortable(uint32_t crc, const uint8_t* data, size_t size) {
    // zlib answers a null buffer with the initial value 0, not with the CRC it was given.
    if (size == 0) return crc;
    return static_cast<uint32_t>(crc32_z(crc, data, size));
}

bool crc32FoldingSupported() {
#if defined(__x86_64__)
    static const bool supported = [] {
        // Makes the check safe even when the first caller runs before the CPU model is set up.
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return supported;
#else
    return false;
#endif
}

}  // namespace detail

#if defined(__x86_64__)

namespace {

// Below this, the fixed cost of the final reduction outweighs what folding saves over zlib.
constexpr size_t kFoldingMinimum = 64;

// The folding CRC-32 (Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ").
// The bytes are read as one polynomial over GF(2), reflected: bit 0 of byte 0 is its highest
// coefficient, so a 16-byte lane loaded little-endian holds the coefficients of x^127 (bit 0)
// down to x^0 (bit 127), its low quadword the upper half. The CRC register is that polynomial
// times x^32 modulo P = 0x104C11DB7.
//
// Folding a lane X = H*x^64 + L forward over the next D bits uses
//     X*x^D = H*x^(D+64) + L*x^D  ==  H*(x^(D+32) mod P)*x^32 + L*(x^(D-32) mod P)*x^32  (mod P):
// two products of at most 96 bits, added to the lane D bits further on. Each constant is stored
// reflected over 33 bits (the coefficient of x^j at bit 32-j): a quadword times such a constant
// then fills the low 96 bits of the carry-less product, which read as a lane is the product
// times x^32, just the factor the identity needs.
// Every constant was derived from P by polynomial arithmetic and is checked, end to end, by the
// tests against zlib.
constexpr uint64_t kXPow544ModP = 0x154442BD4;  // x^(4*128+32) mod P: folds a lane 4 lanes on
constexpr uint64_t kXPow480ModP = 0x1C6E41596;  // x^(4*128-32) mod P
constexpr uint64_t kXPow160ModP = 0x1751997D0;  // x^(128+32) mod P: folds a lane 1 lane on
constexpr uint64_t kXPow96ModP = 0x0CCAA009E;   // x^(128-32) mod P, also x^96 mod P
constexpr uint64_t kXPow64ModP = 0x163CD6124;   // x^64 mod P
constexpr uint64_t kBarrettMu = 0x1F7011641;    // floor(x^64 / P), for the Barrett reduction
constexpr uint64_t kPolynomial = 0x1DB710641;   // P itself, reflected over 33 bits like the rest

/// A pair of constants placed as the lanes hold H and L: H (the low quadword) meets `forH`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i foldConstants(uint64_t forH, uint64_t forL) {
    return _mm_set_epi64x(static_cast<long long>(forL), static_cast<long long>(forH));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i loadLane(const uint8_t* data) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

/// `lane` carried forward by the distance `constants` stand for, added to `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i foldedH = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i foldedL = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(foldedH, foldedL), next);
}

/// The CRC-32 update over `size` bytes, a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Folded(uint32_t crc, const uint8_t* data, size_t size) {
    const __m128i fourLanes = foldConstants(kXPow544ModP, kXPow480ModP);
    const __m128i oneLane = foldConstants(kXPow160ModP, kXPow96ModP);

    // The register, inverted as zlib keeps it, adds into the first 32 message coefficients.
    __m128i x0 = _mm_xor_si128(loadLane(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = loadLane(data + 16);
    __m128i x2 = loadLane(data + 32);
    __m128i x3 = loadLane(data + 48);
    data += 64;
    size -= 64;
    // Four independent lanes keep the multiplier busy while each product's latency runs.
    for (; size >= 64; data += 64, size -= 64) {
        x0 = fold(x0, fourLanes, loadLane(data));
        x1 = fold(x1, fourLanes, loadLane(data + 16));
        x2 = fold(x2, fourLanes, loadLane(data + 32));
        x3 = fold(x3, fourLanes, loadLane(data + 48));
    }
    __m128i x = fold(fold(fold(x0, oneLane, x1), oneLane, x2), oneLane, x3);
    for (; size >= 16; data += 16, size -= 16) x = fold(x, oneLane, loadLane(data));

    // What remains is X*x^32 mod P for the last lane X, in three steps.
    // 128 -> 96 bits: H*x^96 becomes H*(x^96 mod P); L moves down into place (times x^32).
    const __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(x, oneLane, 0x10), _mm_srli_si128(x, 8));
    // 96 -> 64 bits: the top 32 coefficients, shifted so they read as a 32-bit polynomial, times
    // x^64 mod P; the product is zero below bit 32, so one shift drops the folded part of y.
    const __m128i reduce = _mm_set_epi64x(static_cast<long long>(kPolynomial), static_cast<long long>(kXPow64ModP));
    const __m128i top = _mm_clmulepi64_si128(_mm_slli_si128(y, 4), reduce, 0x00);
    const __m128i z = _mm_srli_si128(_mm_xor_si128(top, y), 4);
    // 64 -> 32 bits, Barrett: quotient q = floor(Zhigh * mu / x^32), remainder = Zlow + q*P.
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i mu = _mm_set_epi64x(0, static_cast<long long>(kBarrettMu));
    const __m128i quotient = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(z, low32), mu, 0x00), low32);
    const __m128i remainder = _mm_xor_si128(_mm_clmulepi64_si128(quotient, reduce, 0x10), z);
    return ~static_cast<uint32_t>(_mm_extract_epi32(remainder, 1));
}

}  // namespace

#endif

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
    if (size >= kFoldingMinimum && detail::crc32FoldingSupported()) {
        // Whole lanes fold; the last 0 to 15 bytes go to zlib.
        const size_t folded = size & ~size_t(15);
        crc = crc32Folded(crc, data, folded);
        data += folded;
        size -= folded;
    }
#endif
    return detail::crc32UpdatePortable(crc, data, size);
}

uint32_t crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
    return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

}  // namespace varnu
