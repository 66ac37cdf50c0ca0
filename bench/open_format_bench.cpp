// Times the open-format emitter over a generated extracted tree at 1, 2, 4 and all threads.
//
//   open_format_bench [sources per kind, default 400]
//
// Writes that many sources of each of the five kinds into a temporary tree (each with its
// companions: a skin beside every model, two group files beside every building), with 128 x 128
// foliage-like textures so that the PNG job does real encoding. For every kind alone and for all
// kinds together, it converts the tree at each thread count and prints jobs per second and the
// speed-up over one thread, each the best of three passes, since a shared machine's other load
// only ever slows a pass down.
//
// Every pass converts a fresh copy of the tree, made before its clock starts and removed after
// it stops, so that each pass creates its side files as a real run does. Converting the same
// tree again would replace them, and replacing a file by renaming over it makes the file system
// write the new data out at once: the later passes would time the disk, not the conversion.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_bytes.h"
#include "openformats/open_format_emitter.h"
#include "tests/support/foliage_textures.h"
#include "tests/support/open_format_sources.h"
#include "tests/support/temp_dir.h"

using Clock = std::chrono::steady_clock;
using varnu::tools::OpenFormatStats;

namespace {

constexpr int32_t kTextureSide = 128;
constexpr int kPasses = 3;

struct Kind {
    const char* name;
    bool png, json, wom, wob, terrain;
};

uint32_t jobsDone(const OpenFormatStats& s) {
    return s.pngOk + s.pngFailed + s.jsonOk + s.jsonFailed + s.womOk + s.womFailed + s.wobOk + s.wobFailed +
           s.terrainOk + s.terrainFailed;
}

uint32_t jobsFailed(const OpenFormatStats& s) {
    return s.pngFailed + s.jsonFailed + s.womFailed + s.wobFailed + s.terrainFailed;
}

// A copy of the sources at `pristine`, without any side file, for one pass to convert.
std::string freshTree(const std::string& pristine, const std::string& copy) {
    std::filesystem::copy(pristine, copy, std::filesystem::copy_options::recursive);
    return copy;
}

void writeTree(const std::string& root, int perKind) {
    for (int i = 0; i < perKind; ++i) {
        const std::string folder = root + "/f" + std::to_string(i / 50) + "/s" + std::to_string(i);
        const std::vector<std::string> sources = varnu::test::writeSampleSources(folder, "src");
        const std::vector<uint8_t> texture = varnu::test::rgbaBlp(
            kTextureSide, kTextureSide, varnu::test::foliagePixels(kTextureSide, kTextureSide, uint32_t(i + 1)));
        varnu::writeFileBytes(sources[0], texture.data(), texture.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int perKind = argc > 1 ? std::atoi(argv[1]) : 400;
    varnu::test::TempDir dir;
    const std::string pristine = dir / "sources";
    writeTree(pristine, perKind);

    const unsigned hardware = std::thread::hardware_concurrency();
    std::vector<uint32_t> threadCounts = {1, 2, 4};
    if (hardware > 4) threadCounts.push_back(hardware);
    const Kind kinds[] = {
        {"png", true, false, false, false, false},     {"json", false, true, false, false, false},
        {"wom", false, false, true, false, false},     {"wob", false, false, false, true, false},
        {"terrain", false, false, false, false, true}, {"all five", true, true, true, true, true},
    };

    std::cout << std::fixed << std::setprecision(0);
    std::cout << "open-format emitter over " << perKind << " sources per kind\n";
    std::cout << "  kind      threads   jobs   failed   jobs/s   speed-up\n";
    int status = 0;
    for (const Kind& kind : kinds) {
        double baseline = 0;
        for (uint32_t threads : threadCounts) {
            OpenFormatStats stats;
            double seconds = 0;
            for (int pass = 0; pass < kPasses; ++pass) {
                const std::string tree = freshTree(pristine, dir / "pass");
                stats = OpenFormatStats();
                const Clock::time_point start = Clock::now();
                varnu::tools::emitOpenFormats(tree, kind.png, kind.json, kind.wom, kind.wob, kind.terrain, stats,
                                              threads, false);
                const double taken = std::chrono::duration<double>(Clock::now() - start).count();
                std::filesystem::remove_all(tree);
                if (pass == 0 || taken < seconds) seconds = taken;
            }
            const double rate = jobsDone(stats) / seconds;
            if (threads == 1) baseline = rate;
            std::cout << "  " << std::left << std::setw(10) << kind.name << std::right << std::setw(7) << threads
                      << std::setw(7) << jobsDone(stats) << std::setw(9) << jobsFailed(stats) << std::setw(9) << rate
                      << std::setprecision(2) << std::setw(10) << rate / baseline << "x\n"
                      << std::setprecision(0);
            if (jobsFailed(stats) != 0) status = 1;
        }
    }
    return status;
}
