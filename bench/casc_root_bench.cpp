// Times the root table of a current client against the same entries in the legacy layout.
//
//   casc_root_bench [file count, default 3000000]
//
// Builds a manifest root of header version 2 shaped like a real 11.x one (about one file in
// twelve named; most blocks without name hashes; blocks of a few thousand files), and a legacy
// table of the same records, then parses each three times and prints the best time, the entry
// count and the ratio. The legacy reader is the baseline: the same map, filled from interleaved
// records.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "storage/casc_root.h"
#include "tests/support/casc_builder.h"

using Clock = std::chrono::steady_clock;
using varnu::test::CascRootBlock;
using varnu::test::CascRootLayout;

namespace {

constexpr size_t kBlockFiles = 4000;
constexpr size_t kNamedEvery = 12;  // one named block in twelve

std::vector<CascRootBlock> blocksOf(size_t files) {
    std::vector<CascRootBlock> blocks;
    uint32_t id = 1;
    for (size_t done = 0; done < files; done += kBlockFiles) {
        CascRootBlock block;
        const bool named = blocks.size() % kNamedEvery == 0;
        block.localeFlags = varnu::test::kCascLocaleAll;
        block.contentFlags = named ? 0 : varnu::kCascRootNoNameHashes;
        for (size_t i = 0; i < std::min(kBlockFiles, files - done); ++i) {
            varnu::test::CascRootRecord record;
            id += 1 + static_cast<uint32_t>(i % 3);
            record.fileDataId = id;
            for (size_t k = 0; k < record.contentKey.size(); ++k) {
                record.contentKey[k] = static_cast<uint8_t>(id >> (k % 4));
            }
            record.nameHash = named ? (uint64_t(id) * 0x9E3779B97F4A7C15ull) | 1 : 0;
            block.records.push_back(record);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

double bestSeconds(const std::vector<uint8_t>& table, size_t& entries) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        varnu::CascRootMap root;
        const auto start = Clock::now();
        std::string error;
        if (!varnu::parseRootTable(table, root, &error)) {
            std::cerr << "refused: " << error << "\n";
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        entries = root.size();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000000;
    const std::vector<CascRootBlock> blocks = blocksOf(files);
    const std::vector<uint8_t> manifest = varnu::test::cascRootTable(CascRootLayout::ManifestV2, blocks);
    const std::vector<uint8_t> legacy = varnu::test::cascRootTable(CascRootLayout::Legacy, blocks);

    size_t manifestEntries = 0, legacyEntries = 0;
    const double manifestSeconds = bestSeconds(manifest, manifestEntries);
    const double legacySeconds = bestSeconds(legacy, legacyEntries);
    std::cout << std::fixed << std::setprecision(3);
    std::cout << "manifest v2: " << manifest.size() / 1048576.0 << " MiB, " << manifestEntries << " entries, "
              << manifestSeconds << " s\n";
    std::cout << "legacy:      " << legacy.size() / 1048576.0 << " MiB, " << legacyEntries << " entries, "
              << legacySeconds << " s (baseline)\n";
    std::cout << "ratio manifest/legacy: " << manifestSeconds / legacySeconds << "\n";
    return manifestEntries == legacyEntries ? 0 : 1;
}
