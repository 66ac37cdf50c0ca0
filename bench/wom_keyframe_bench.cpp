// Times the conversion of an M2 model whose one bone has long animation tracks into a WOM file,
// at 100,000 keys per track and at twice and four times that, and prints how the time grows.
//
//   wom_keyframe_bench [keys per track at the first size, default 100000]
//
// The bone's three tracks share one sequence: translation keys every 10 time units, rotation
// keys between them (times of their own), scale keys on the translation's times (times already
// met), so the merge meets new, repeated and interleaved times. Each figure is the best of three
// conversions of the same file (reading, merging and writing the WOM). A merge that grows with
// the keys takes about twice as long per doubling; one that grows with their square, four times.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "core/file_bytes.h"
#include "openformats/conversion_jobs.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_skin_builder.h"
#include "tests/support/temp_dir.h"

using Clock = std::chrono::steady_clock;
using namespace varnu::test;

namespace {

constexpr int kRuns = 3;

std::vector<uint8_t> modelWithTracks(uint32_t keys) {
    M2Builder model(264);
    model.name("Long").vertices(3);
    M2SequenceFixture sequence;
    sequence.duration = keys * 10;
    model.sequences({sequence});

    std::vector<uint32_t> onTen(keys), between(keys);
    std::vector<std::array<float, 3>> vectors(keys);
    std::vector<std::array<int16_t, 4>> turns(keys, {0, 0, 0, 32767});
    for (uint32_t i = 0; i < keys; ++i) {
        onTen[i] = i * 10;
        between[i] = i * 10 + 5;
        vectors[i] = {float(i), 0, 1};
    }
    M2BoneFixture bone;
    bone.translation = model.laterTrack({{onTen, m2Vec3Keys(vectors), keys}});
    bone.rotation = model.laterTrack({{between, m2PackedQuatKeys(turns), keys}});
    bone.scale = model.laterTrack({{onTen, m2Vec3Keys(vectors), keys}});
    model.bones({bone});
    return model.bytes();
}

double bestConversionSeconds(const std::string& modelPath, const std::string& outputBase) {
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        if (!varnu::tools::convertM2ToWOM(modelPath, outputBase)) return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long first = argc > 1 ? std::atol(argv[1]) : 100000;
    if (first < 1 || first > 4000000) {
        std::cerr << "usage: wom_keyframe_bench [keys per track at the first size, 1 to 4000000]\n";
        return 2;
    }
    TempDir dir;
    const std::vector<uint8_t> skin = M2SkinBuilder().lookup({0, 1, 2}).triangles({0, 1, 2}).bytes();
    varnu::writeFileBytes(dir / "Long00.skin", skin.data(), skin.size());

    std::cout << "M2 to WOM, one bone with three tracks, best of " << kRuns << "\n";
    std::cout << "  keys per track   seconds   growth over the size before\n" << std::fixed;
    double previous = 0;
    for (const long keys : {first, 2 * first, 4 * first}) {
        const std::vector<uint8_t> bytes = modelWithTracks(static_cast<uint32_t>(keys));
        varnu::writeFileBytes(dir / "Long.m2", bytes.data(), bytes.size());
        const double seconds = bestConversionSeconds(dir / "Long.m2", dir / "Long");
        if (seconds < 0) {
            std::cerr << "conversion failed at " << keys << " keys\n";
            return 1;
        }
        std::cout << std::setw(16) << keys << std::setprecision(3) << std::setw(10) << seconds;
        if (previous > 0) std::cout << std::setprecision(2) << std::setw(12) << seconds / previous << "x";
        std::cout << "\n";
        previous = seconds;
    }
    return 0;
}
