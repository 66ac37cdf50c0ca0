// Times the foliage sharpening against the plain per-pixel filters it must match byte for byte.
//
//   foliage_bench [texture count for the stage total, default 2000]
//
// Writes foliage-like uncompressed BLP textures (leaf blobs with soft alpha edges) into a
// temporary folder. For 128, 256 and 512 pixels square it times, per texture, the sharpening
// stage as the build runs it (read, decode, filters, DXT5, DDS written whole) and the same steps
// with the plain filters of the test kit, and checks that both wrote the same bytes. Then it times
// the stage over the given number of 128 x 128 textures, the common size of foliage sheets. The
// stage runs on one thread (the job's), so there is no figure for more threads.

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "formats/textures/blp_loader.h"
#include "tests/support/foliage_textures.h"
#include "tests/support/reference_foliage_filters.h"
#include "tests/support/temp_dir.h"
#include "updates/foliage_resample.h"

using Clock = std::chrono::steady_clock;
using namespace varnu::assets;

namespace {

constexpr int32_t kFactor = 4;
const std::atomic<bool> kNeverStop{false};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's processor time: on a shared machine it moves far less with the other load than
// the wall clock does, and the stage is bound by the processor.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

FoliageScan writeTextures(const varnu::test::TempDir& dir, const std::string& folder, int32_t side, int count) {
    FoliageScan scan;
    for (int i = 0; i < count; ++i) {
        const std::string name = folder + "/t" + std::to_string(i) + ".blp";
        scan.textures.push_back(
            dir.write(name, varnu::test::rgbaBlp(side, side, varnu::test::foliagePixels(side, side, uint32_t(i + 1)))));
    }
    return scan;
}

std::string ddsPathOf(const std::string& texture) { return texture.substr(0, texture.size() - 4) + ".dds"; }

// The stage's steps with the plain filters, each texture's file written beside the other's.
bool plainStage(const FoliageScan& scan) {
    for (const std::string& texture : scan.textures) {
        varnu::DecodedImage decoded = varnu::BLPLoader::load(varnu::readFileBytes(texture), false);
        const RGBAImage image(decoded.width, decoded.height, std::move(decoded.rgba));
        const std::vector<uint8_t> dds = varnu::test::reference::sharpenedDDS(image, kFactor);
        if (dds.empty() || !varnu::writeFileAtomically(texture + ".plain.dds", dds)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int stageCount = argc > 1 ? std::atoi(argv[1]) : 2000;
    varnu::test::TempDir dir;
    std::cout << std::fixed << std::setprecision(1);
    std::cout << "foliage sharpening at factor " << kFactor << ", one thread\n";
    std::cout << "  processor time per texture (ms)\n";
    std::cout << "  side   sharpening   plain filters   speed-up   same bytes\n";
    for (int32_t side : {128, 256, 512}) {
        const int count = side == 512 ? 3 : side == 256 ? 8 : 24;
        const FoliageScan scan = writeTextures(dir, "s" + std::to_string(side), side, count);
        double start = cpuSeconds();
        const ResampleCounts counts = resampleFoliageTextures(scan, kFactor, varnu::LogSink(), &kNeverStop);
        const double fast = (cpuSeconds() - start) * 1000.0 / count;
        start = cpuSeconds();
        const bool plainOk = plainStage(scan);
        const double plain = (cpuSeconds() - start) * 1000.0 / count;
        bool same = counts.written == uint64_t(count) && plainOk;
        for (const std::string& texture : scan.textures) {
            same = same && varnu::readFileBytes(ddsPathOf(texture)) == varnu::readFileBytes(texture + ".plain.dds");
        }
        std::cout << "  " << std::setw(4) << side << std::setw(13) << fast << std::setw(16) << plain << std::setw(10)
                  << plain / fast << "x   " << (same ? "yes" : "NO") << "\n";
        if (!same) return 1;
    }

    const FoliageScan stage = writeTextures(dir, "stage", 128, stageCount);
    const Clock::time_point start = Clock::now();
    const double cpuStart = cpuSeconds();
    const ResampleCounts counts = resampleFoliageTextures(stage, kFactor, varnu::LogSink(), &kNeverStop);
    const double seconds = secondsSince(start);
    const double cpu = cpuSeconds() - cpuStart;
    std::cout << "stage: " << counts.written << " textures of 128 x 128 in " << seconds << " s on the clock, " << cpu
              << " s of processor time (" << cpu * 1000.0 / stageCount << " ms each), " << counts.failed
              << " failed\n";
    return counts.written == uint64_t(stageCount) ? 0 : 1;
}
