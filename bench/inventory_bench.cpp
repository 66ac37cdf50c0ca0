// Times the inventory of an output folder the size of a real extraction, as the window asks for
// it: scanExpansions, three times a frame.
//
//   inventory_bench [files, default 200000] [files under override, default 5000]
//
// Builds expansions/wotlk with the five required folders and `files` empty files spread over
// about 3,000 folders, of which `files under override` lie in override/ (imported models and
// their skins), plus a manifest and an upscale manifest of 2,000 lines. Then, with a warm page
// cache, side by side in this run:
//   - the walk of override/ as a plain std::filesystem walk with a status call per entry (the
//     way the inventory counted models before), and countModelFiles, which takes the types from
//     the listing: the costly part of a fresh scan;
//   - scanExpansionsNow: one fresh scan;
//   - scanExpansions called three times a frame for three seconds of frames at 60 a second: what
//     the window pays, on average per call and per frame, and its longest call (the fresh scan
//     it makes once the kept inventory is a second old).
// Once more with every file under override/, the worst case.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <thread>

#include "app/expansion_inventory.h"
#include "app/model_file_count.h"
#include "core/ascii_case.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace varnu::assets;

namespace {

constexpr size_t kFilesPerFolder = 64;
constexpr int kCallsPerFrame = 3;
constexpr auto kFrame = std::chrono::microseconds(16667);
constexpr int kFrames = 180;

void touch(const fs::path& file) { std::ofstream(file, std::ios::binary).flush(); }

void makeTree(const fs::path& game, size_t files, size_t overrideFiles) {
    const char* required[] = {"dbfilesclient", "interface", "world", "character", "creature"};
    for (const char* name : required) fs::create_directories(game / name);
    for (size_t i = 0; i < files; ++i) {
        const bool inOverride = i < overrideFiles;
        const size_t folder = i / kFilesPerFolder;
        const fs::path dir = inOverride ? game / "override" / "creature" / ("c" + std::to_string(folder))
                                        : game / required[folder % 5] / ("f" + std::to_string(folder));
        if (i % kFilesPerFolder == 0) fs::create_directories(dir);
        touch(dir / ("file" + std::to_string(i) + (i % 3 == 0 ? ".m2" : ".skin")));
    }
    std::ofstream(game / "manifest.json") << "{\n  \"version\": 1,\n  \"fileCount\": " << files << ",\n}\n";
    std::ofstream upscale(game.parent_path().parent_path() / "upscale_manifest.json");
    for (int i = 0; i < 2000; ++i) upscale << "  \"expansions/wotlk/world/t" << i << ".dds\": 1,\n";
}

/// The count as the inventory made it before: a status call for every entry of the walk.
uint64_t plainWalkModels(const fs::path& folder) {
    uint64_t count = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        const std::string name = varnu::toLower(it->path().filename().string());
        if (fs::is_regular_file(it->path(), typeError) && name.size() > 3 && name.compare(name.size() - 3, 3, ".m2") == 0) {
            ++count;
        }
    }
    return count;
}

/// Milliseconds per call of `work`, over `runs` calls after one that warms the page cache.
double millisecondsPerCall(int runs, const std::function<uint64_t()>& work) {
    uint64_t sink = work();
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) sink += work();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
    if (sink == 0) std::cerr << "(nothing counted)\n";
    return ms;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void measure(const std::string& root, const std::string& what) {
    const fs::path overrideFolder = fs::path(root) / "expansions/wotlk/override";
    std::cout << what << "\n";
    const double plain = millisecondsPerCall(10, [&] { return plainWalkModels(overrideFolder); });
    const double typed = millisecondsPerCall(10, [&] { return countModelFiles(overrideFolder.string()); });
    std::cout << "  walk of override/, a status call per entry (before): " << plain << " ms\n"
              << "  walk of override/, types from the listing:           " << typed << " ms  (" << plain / typed
              << "x as fast)\n";
    const double fresh =
        millisecondsPerCall(10, [&] { return scanExpansionsNow(root).entries.at(0).importedModels + 1; });
    std::cout << "  scanExpansionsNow, one fresh scan:                   " << fresh << " ms\n";

    Clock::duration total{}, longest{}, longestFrame{};
    auto frameStart = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
        Clock::duration inFrame{};
        for (int call = 0; call < kCallsPerFrame; ++call) {
            const auto start = Clock::now();
            if (scanExpansions(root).entries.empty()) std::cerr << "(no entry)\n";
            const Clock::duration took = Clock::now() - start;
            inFrame += took;
            longest = std::max(longest, took);
        }
        total += inFrame;
        longestFrame = std::max(longestFrame, inFrame);
        frameStart += kFrame;
        std::this_thread::sleep_until(frameStart);
    }
    std::cout << "  scanExpansions, " << kCallsPerFrame << " calls a frame, " << kFrames
              << " frames: " << milliseconds(total) / (kFrames * kCallsPerFrame) << " ms a call on average, "
              << milliseconds(total) / kFrames << " ms a frame on average; longest call " << milliseconds(longest)
              << " ms, longest frame " << milliseconds(longestFrame) << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const size_t overrideFiles = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
    std::cout << std::fixed << std::setprecision(2);
    {
        varnu::test::TempDir root;
        makeTree(fs::path(root.path()) / "expansions" / "wotlk", files, overrideFiles);
        measure(root.path(), std::to_string(files) + " files, " + std::to_string(overrideFiles) + " under override:");
    }
    {
        varnu::test::TempDir root;
        makeTree(fs::path(root.path()) / "expansions" / "wotlk", files, files);
        measure(root.path(), std::to_string(files) + " files, all under override:");
    }
    return 0;
}
