#pragma once

// What the extraction run shares with its workers for the duration of the pool.
//
// StormLib handles are not safe to use from two threads at once, but separate handles of one
// archive are independent: each worker reads through its own read-only handles of the archive
// set, so reading and decompressing run side by side. The first worker to start takes the set
// the run opened itself; the others take a set opened ahead for them, or open their own. Each
// file's entry goes into a slot of its own; `resultsLock` guards the list of failed files and the
// "FAILED write" lines. The counters and the next-file index are atomics, read without a lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/archive_handle.h"
#include "tools/extractor.h"
#include "tools/lost_members.h"
#include "tools/manifest.h"
#include "tools/prepared_archive_sets.h"

namespace varnu::tools {

struct ExtractionShared {
    ExtractionShared(const std::vector<std::string>& fileList, std::string outputFolder,
                     std::vector<OpenArchive> runArchives, const Extractor::Options& runOptions,
                     PreparedArchiveSets* preparedSets = nullptr)
        : fileCount(fileList.size()),
          files(fileList),
          outputDir(std::move(outputFolder)),
          options(runOptions),
          prepared(preparedSets),
          firstSet(std::move(runArchives)) {
        results.resize(fileList.size());
        written.resize(fileList.size(), 0);
        for (const OpenArchive& archive : firstSet) {
            archivePaths.push_back(archive.path);
            recordedCrcs.push_back(archive.recordedCrcs);
        }
    }

    /// The archive set for one worker: the run's own handles for the first caller, a prepared or
    /// new set of read-only handles for every later one. Archives of the set that do not open
    /// for a later caller are added to `unopened`, and that worker must not read with the rest.
    std::vector<OpenArchive> takeArchiveSet(std::vector<UnopenedArchive>& unopened) {
        {
            std::lock_guard<std::mutex> lock(setLock);
            if (!firstSetTaken) {
                firstSetTaken = true;
                return std::move(firstSet);
            }
        }
        std::optional<std::vector<OpenArchive>> ready = prepared ? prepared->take(archivePaths) : std::nullopt;
        std::vector<OpenArchive> archives =
            ready ? std::move(*ready) : openArchiveSet(archivePaths, ArchiveUse::Reading, "", unopened);
        if (!unopened.empty()) return {};
        for (size_t i = 0; i < archives.size(); ++i) archives[i].recordedCrcs = recordedCrcs[i];
        return archives;
    }

    std::atomic<uint64_t> nextIndex{0};
    const uint64_t fileCount;
    const std::vector<std::string>& files;  // archive names as enumerated
    const LostMembers* lost = nullptr;      // members of the archives StormLib does not take; may be null
    const std::string outputDir;
    const Extractor::Options& options;  // only `progress` is used

    std::atomic<uint64_t> extracted{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> skipped{0};
    std::atomic<uint64_t> failed{0};       // every failed file, those written as an earlier edition too
    std::atomic<uint64_t> writeFailed{0};  // those of them that failed on the output side
    std::atomic<uint64_t> refused{0};      // of those, names that lead out of the output folder
    std::atomic<uint64_t> updatesLeftOut{0};  // files whose updates could not be applied
    std::atomic<uint64_t> outdated{0};        // of those, files written as an earlier edition (failed)

    /// Records the entry of file `index`, which this worker wrote. Each file has a slot of its
    /// own, so no lock is needed: the workers never touch the same slot.
    void recordWritten(uint64_t index, ManifestEntry entry) {
        results[static_cast<size_t>(index)] = std::move(entry);
        written[static_cast<size_t>(index)] = 1;
    }

    /// The entries of the files written, in the order of `order` (the indices of the file list,
    /// each once). Call once, after the workers are done. The entries are put in order where
    /// they lie: a copy of them all would cost fresh memory for every one.
    std::vector<ManifestEntry> takeWritten(const std::vector<size_t>& order) {
        if (order.size() != results.size()) return copyWritten(order);
        std::vector<char> kept(order.size());
        for (size_t at = 0; at < order.size(); ++at) kept[at] = written[order[at]];
        // Place `at` takes the entry of order[at], one cycle of the permutation at a time.
        std::vector<char> placed(order.size(), 0);
        for (size_t start = 0; start < order.size(); ++start) {
            if (placed[start]) continue;
            ManifestEntry first = std::move(results[start]);
            for (size_t at = start;; at = order[at]) {
                placed[at] = 1;
                if (order[at] == start) {
                    results[at] = std::move(first);
                    break;
                }
                results[at] = std::move(results[order[at]]);
            }
        }
        size_t count = 0;
        for (size_t at = 0; at < results.size(); ++at) {
            if (!kept[at]) continue;
            if (count != at) results[count] = std::move(results[at]);
            ++count;
        }
        results.resize(count);
        return std::move(results);
    }

    std::mutex resultsLock;
    // Held while a worker writes a line to the terminal: lines of several workers must neither
    // interleave nor race on a stream whose buffer is not made for threads (a test's capture).
    std::mutex outputLock;
    // Keys of the files that failed: whatever an earlier manifest says about them is not vouched
    // for by this run, so their entries are dropped.
    std::vector<std::string> failedKeys;

private:
    std::vector<ManifestEntry> copyWritten(const std::vector<size_t>& order) {
        std::vector<ManifestEntry> entries;
        entries.reserve(static_cast<size_t>(extracted.load()));
        for (size_t index : order) {
            if (index < written.size() && written[index]) entries.push_back(std::move(results[index]));
        }
        return entries;
    }

    std::vector<std::string> archivePaths;  // the set the run opened, lowest priority first
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> recordedCrcs;  // of the same archives
    PreparedArchiveSets* prepared;  // sets opened ahead for the workers; may be null
    std::vector<ManifestEntry> results;  // a slot per file of the list, filled when it is written
    std::vector<char> written;           // 1 where `results` holds an entry
    std::mutex setLock;
    bool firstSetTaken = false;
    std::vector<OpenArchive> firstSet;
};

}  // namespace varnu::tools
