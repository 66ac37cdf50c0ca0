// Times zlib's crc32 against varnu::crc32Update over the same bytes in one run.
//
//   crc32_bench [GiB per measurement, default 1]
//
// An 8 MiB buffer of random bytes (about the size of a last-level cache, as a piece just read
// from an archive would be) is fed in pieces of 32 KiB and of 1 MiB (the extractor's member
// piece), the CRC carried from piece to piece, until the given amount has passed. Each figure is
// the best of three runs; both CRCs must agree or the run fails.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <random>
#include <vector>

#include <zlib.h>

#include "core/crc32.h"
#include "core/crc32_detail.h"

namespace {

using Clock = std::chrono::steady_clock;
using CrcFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

constexpr size_t kBufferBytes = size_t(8) << 20;
constexpr int kRuns = 3;

uint32_t zlibUpdate(uint32_t crc, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(crc, data, size));
}

struct Timing {
    double seconds = 0;
    uint32_t crc = 0;
};

Timing bestOf(CrcFunction update, const std::vector<uint8_t>& buffer, size_t piece, uint64_t total) {
    Timing best{1e9, 0};
    for (int run = 0; run < kRuns; ++run) {
        uint32_t crc = 0;
        const auto start = Clock::now();
        for (uint64_t done = 0; done < total; done += piece) {
            crc = update(crc, buffer.data() + done % buffer.size(), piece);
        }
        best.seconds = std::min(best.seconds, std::chrono::duration<double>(Clock::now() - start).count());
        best.crc = crc;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(gib > 0)) {
        std::cerr << "usage: crc32_bench [GiB per measurement, default 1]\n";
        return 2;
    }
    std::vector<uint8_t> buffer(kBufferBytes);
    std::mt19937_64 random(42);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());

    std::cout << "CRC-32, folding path " << (varnu::detail::crc32FoldingSupported() ? "in use" : "not available")
              << ", best of " << kRuns << "\n";
    std::cout << std::fixed << std::setprecision(2);
    bool agree = true;
    for (size_t piece : {size_t(32) << 10, size_t(1) << 20}) {
        const uint64_t total = std::max<uint64_t>(piece, uint64_t(gib * double(1ull << 30)) / piece * piece);
        const Timing zlib = bestOf(zlibUpdate, buffer, piece, total);
        const Timing ours = bestOf(varnu::crc32Update, buffer, piece, total);
        const double zlibRate = double(total) / zlib.seconds / 1e9;
        const double oursRate = double(total) / ours.seconds / 1e9;
        std::cout << std::setw(5) << (piece >> 10) << " KiB pieces, " << double(total) / double(1ull << 30)
                  << " GiB: zlib " << std::setw(6) << zlibRate << " GB/s, ours " << std::setw(6) << oursRate
                  << " GB/s, ratio x" << oursRate / zlibRate << (zlib.crc == ours.crc ? "" : "  CRCS DIFFER") << "\n";
        agree = agree && zlib.crc == ours.crc;
    }
    return agree ? 0 : 1;
}
