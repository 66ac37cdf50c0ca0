#pragma once

// What the extraction run shares with its workers for the duration of the pool.
//
// The archive handles are StormLib's and are not safe to use from two threads at once, so every
// StormLib call on them happens under `archiveLock`; the CRC, the folders and the file writes run
// outside it. `resultsLock` guards the result lists and the "FAILED write" lines. No code path
// holds both locks. The counters and the next-file index are atomics, read without a lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/archive_handle.h"
#include "tools/extractor.h"
#include "tools/manifest.h"

namespace varnu::tools {

/// An archive the run opened for all workers, with its full path.
struct OpenArchive {
    ArchiveHandle handle;
    std::string path;
};

struct ExtractionShared {
    ExtractionShared(const std::vector<std::string>& fileList, std::string outputFolder,
                     const std::vector<OpenArchive>& openArchives, const Extractor::Options& runOptions)
        : fileCount(fileList.size()),
          files(fileList),
          outputDir(std::move(outputFolder)),
          archives(openArchives),
          options(runOptions) {}

    std::atomic<uint64_t> nextIndex{0};
    const uint64_t fileCount;
    const std::vector<std::string>& files;  // archive names as enumerated
    const std::string outputDir;

    std::mutex archiveLock;
    const std::vector<OpenArchive>& archives;  // lowest priority first

    std::atomic<uint64_t> extracted{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> skipped{0};
    std::atomic<uint64_t> failed{0};       // every failed file
    std::atomic<uint64_t> writeFailed{0};  // those of them that failed on the output side

    std::mutex resultsLock;
    std::vector<ManifestEntry> results;  // one per file written
    // Keys of the files that failed: whatever an earlier manifest says about them is not vouched
    // for by this run, so their entries are dropped.
    std::vector<std::string> failedKeys;

    const Extractor::Options& options;  // only `progress` is used
};

}  // namespace varnu::tools
