/*
 * Checks each manifest entry against the file it names below the output folder. The path is built
 * only through containedPath. The file is opened at its end, so tellg gives its size, and only a
 * file of the right size has its CRC-32 computed. crcOfStream reads it from the start in 1 MiB
 * pieces through one buffer reused for every entry. Each failure goes to standard error and is
 * counted; the summary goes to standard output.
 */
#include "tools/manifest_verification.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "core/crc32.h"
#include "tools/output_paths.h"

namespace varnu::tools {

namespace {

constexpr size_t kVerifyChunk = 1 << 20;

// The CRC-32 of the file in `in` from its start, read in pieces of the size of `chunk`.
uint32_t crcOfStream(std::ifstream& in, std::vector<char>& chunk) {
    uint32_t crc = 0;
    // Needed because the file was opened at its end for the size check.
    in.seekg(0);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        // A read that yields nothing ends the loop, so an empty file gives a CRC of 0.
        if (got <= 0) break;
        crc = crc32Update(crc, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(got));
    }
    return crc;
}

}  // namespace

void verifyManifestEntries(const std::string& outputDir, const std::vector<ManifestEntry>& entries) {
    std::cout << "Verifying extracted files...\n";
    uint64_t verified = 0;
    uint64_t failures = 0;
    std::vector<char> chunk(kVerifyChunk);
    for (const ManifestEntry& entry : entries) {
        const std::optional<std::string> path = containedPath(outputDir, entry.path);
        // A refused path is still named in the message, built as text by describeTarget.
        const std::string shown = quotedPath(path ? *path : describeTarget(outputDir, entry.path));
        std::ifstream in;
        if (path) in.open(*path, std::ios::binary | std::ios::ate);
        if (!path || !in.is_open()) {
            std::cerr << "  MISSING: " << shown << "\n";
            ++failures;
            continue;
        }
        const int64_t end = static_cast<int64_t>(in.tellg());
        // A failed tellg gives -1, which counts as a size mismatch and is printed as got -1.
        if (end < 0 || static_cast<uint64_t>(end) != entry.size) {
            std::cerr << "  SIZE MISMATCH: " << shown << " (expected " << entry.size << ", got " << end << ")\n";
            ++failures;
            continue;
        }
        if (crcOfStream(in, chunk) != entry.crc32) {
            std::cerr << "  CRC MISMATCH: " << shown << "\n";
            ++failures;
            continue;
        }
        ++verified;
    }
    std::cout << "Verified " << verified << " files";
    if (failures > 0) std::cout << " (" << failures << " FAILED)";
    std::cout << "\n";
}

}  // namespace varnu::tools
