// Times scanExpansions on an output folder the size of a real extraction. The wizard calls it
// several times a frame, so a call must stay well under a frame's 16 ms.
//
//   inventory_bench [files, default 200000] [files under override, default 5000]
//
// Builds expansions/wotlk with the five required folders and `files` empty files spread over
// about 3,000 folders, of which `files under override` lie in override/ (imported models and
// their skins), plus a manifest and an upscale manifest of 2,000 lines; then times repeated
// scans (warm page cache), and once more with every file under override/ (the worst case: the
// recursive walk of override/ is the only walk that grows with the tree).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

#include "app/expansion_inventory.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varnu::assets::scanExpansions;

namespace {

constexpr size_t kFilesPerFolder = 64;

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

double millisecondsPerScan(const std::string& root, int runs) {
    scanExpansions(root);  // warm the page cache
    const auto start = Clock::now();
    uint64_t models = 0;
    for (int i = 0; i < runs; ++i) models += scanExpansions(root).entries.at(0).importedModels;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
    if (models == 0 && runs > 0) std::cerr << "(no models counted)\n";
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const size_t overrideFiles = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
    std::cout << std::fixed << std::setprecision(2);
    {
        varnu::test::TempDir root;
        makeTree(fs::path(root.path()) / "expansions" / "wotlk", files, overrideFiles);
        std::cout << files << " files, " << overrideFiles << " under override: " << millisecondsPerScan(root.path(), 50)
                  << " ms per scanExpansions\n";
    }
    {
        varnu::test::TempDir root;
        makeTree(fs::path(root.path()) / "expansions" / "wotlk", files, files);
        std::cout << files << " files, all under override: " << millisecondsPerScan(root.path(), 5)
                  << " ms per scanExpansions\n";
    }
    return 0;
}
