#include "tools/extractor.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <unordered_set>

#include "core/worker_pool.h"
#include "tools/extraction_side_steps.h"
#include "tools/extraction_state.h"
#include "tools/file_enumeration.h"
#include "tools/manifest.h"
#include "tools/manifest_verification.h"
#include "tools/output_paths.h"

namespace fs = std::filesystem;

namespace varnu::tools {

namespace {

using Clock = std::chrono::steady_clock;

// The worker count when the platform does not report its hardware concurrency.
constexpr unsigned kFallbackWorkers = 4;
// More failures than this many times the successes usually mean the archives could not be read.
constexpr uint64_t kFailureWarningRatio = 10;

std::string outputFolderOf(const Extractor::Options& options) {
    if (!options.perExpansionLayout) return options.outputDir;
    return (fs::path(options.outputDir) / "expansions" / options.expansion).string();
}

// Removes from `files` every name the reference manifest already holds.
void applyDeltaFilter(const std::string& referencePath, std::vector<std::string>& files) {
    const ManifestMap reference = loadManifest(referencePath);
    if (reference.empty()) {
        std::cerr << "Warning: reference manifest is empty or failed to load\n";
        return;
    }
    std::unordered_set<std::string> keys;
    for (const auto& entry : reference) keys.insert(entry.first);
    const size_t before = files.size();
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&keys](const std::string& name) { return hasArchiveKey(keys, name); }),
                files.end());
    std::cout << "Delta filter: " << before << " -> " << files.size() << " files (" << before - files.size()
              << " already in reference)\n";
}

// Opens the archives once for all workers, in load order; those that do not open are named.
std::vector<OpenArchive> openArchives(const Extractor::Options& options) {
    const MpqArchiveSet paths = listExtractionArchives(options);
    std::vector<OpenArchive> archives;
    for (const std::string& path : paths) {
        OpenArchive archive;
        if (!archive.handle.open(path, options.listfile)) {
            std::cerr << "  Failed to open archive: " << path << "\n";
            continue;
        }
        archive.path = path;
        archives.push_back(std::move(archive));
    }
    if (archives.empty()) {
        std::cerr << "Failed to open any archives for extraction\n";
    } else if (archives.size() < paths.size()) {
        std::cerr << "  Opened " << archives.size() << "/" << paths.size() << " archives\n";
    }
    return archives;
}

unsigned workerCount(int32_t threads) {
    if (threads >= 1) return static_cast<unsigned>(threads);
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? kFallbackWorkers : hardware;
}

// Starts the workers and waits for all of them. Should a thread fail to start, the ones running
// are told the list is used up and joined before the error goes on.
void runWorkers(ExtractionShared& shared, unsigned count) {
    runWorkerPool(
        count, [&shared] { Extractor::extractWorker(shared); }, [&shared] { shared.nextIndex = shared.fileCount; });
}

void printFailureWarning(uint64_t failed, uint64_t total) {
    std::cerr << "\nWARNING: " << failed << " out of " << total << " files failed to extract.\n"
              << "  This usually means worker threads could not open one or more MPQ archives.\n"
              << "  Common causes:\n"
              << "    - MPQ files on a network/external drive with access restrictions\n"
              << "    - Another program (WoW client, antivirus) has the MPQ files locked\n"
              << "    - Too many threads for the OS file-handle limit (try --threads 1)\n"
              << "  Re-run with --verbose for detailed diagnostics.\n";
}

// This run's entries joined with those of the manifest already at `manifestPath`: a file written
// now replaces its old entry, old entries of other files stay, and files this run destroyed
// (`lostKeys`) lose theirs.
std::vector<ManifestEntry> mergeWithExisting(const std::string& manifestPath, std::vector<ManifestEntry> entries,
                                             const std::vector<std::string>& lostKeys) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(manifestPath, error))) return entries;
    ManifestMap merged = loadManifest(manifestPath);
    if (merged.empty()) return entries;
    for (const std::string& key : lostKeys) merged.erase(key);
    for (ManifestEntry& entry : entries) {
        const std::string key = entry.key;
        merged[key] = std::move(entry);
    }
    entries.clear();
    entries.reserve(merged.size());
    for (auto& item : merged) entries.push_back(std::move(item.second));
    std::cout << "Merged with existing manifest (" << entries.size() << " total entries)\n";
    return entries;
}

// Writes beside the old manifest and then replaces it, so a failed write (a full disk) leaves the
// record of earlier runs as it was.
bool replaceManifest(const std::string& manifestPath, const std::string& expansion,
                     const std::vector<ManifestEntry>& entries) {
    const std::string partial = manifestPath + ".tmp";
    std::error_code error;
    if (writeManifest(partial, ".", expansion, entries)) {
        fs::rename(partial, manifestPath, error);
        if (!error) return true;
    }
    fs::remove(partial, error);
    return false;
}

void printElapsed(Clock::duration elapsed) {
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    std::cout << "Done in " << nanoseconds / 60000000000LL << "m " << seconds % 60 << "s\n";
}

}  // namespace

bool Extractor::run(const Options& options) {
    const Clock::time_point started = Clock::now();
    const std::string outputDir = outputFolderOf(options);

    std::vector<std::string> files;
    if (!enumerateFiles(options, files)) return false;
    if (!options.referenceManifest.empty()) applyDeltaFilter(options.referenceManifest, files);
    if (files.empty()) {
        std::cerr << "No files to extract\n";
        return false;
    }

    std::error_code error;
    fs::create_directories(outputDir, error);
    if (error) {
        std::cerr << "Failed to create output directory: " << error.message() << "\n";
        return false;
    }

    std::vector<OpenArchive> archives = openArchives(options);
    if (archives.empty()) return false;
    const unsigned workers = workerCount(options.threads);
    std::cout << "Extracting " << files.size() << " files using " << workers << " threads...\n";

    ExtractionShared shared(files, outputDir, archives, options);
    runWorkers(shared, workers);
    archives.clear();  // closes them, in open order

    const uint64_t total = shared.fileCount;
    if (options.progress) options.progress(total, total);
    const uint64_t extracted = shared.extracted;
    const uint64_t failed = shared.failed;
    std::cout << "\n  Extracted " << extracted << " files (" << (shared.bytes >> 20) << " MB), " << shared.skipped
              << " skipped, " << failed << " failed\n";
    if (failed > kFailureWarningRatio * extracted) printFailureWarning(failed, total);
    if (extracted == 0 && failed > 0) {
        // Files were to be extracted and none was: the assets are not there, whatever an
        // earlier manifest says, so the caller must not carry on as if they were.
        std::cerr << "No file could be extracted\n";
        return false;
    }

    const std::string manifestPath = (fs::path(outputDir) / "manifest.json").string();
    std::vector<ManifestEntry> entries = mergeWithExisting(manifestPath, std::move(shared.results), shared.lostKeys);
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.key < b.key; });
    if (!replaceManifest(manifestPath, options.expansion, entries)) {
        std::cerr << "Failed to write manifest: " << quotedPath(manifestPath) << "\n";
        return false;
    }
    std::cout << "Wrote manifest: " << quotedPath(manifestPath) << " (" << entries.size() << " entries)\n";

    if (options.verify) verifyManifestEntries(outputDir, entries);
    const Clock::duration elapsed = Clock::now() - started;

    // The optional steps that close a run, outside the elapsed time: a table that fails to
    // convert fails the run; side files that fail are only counted.
    if (options.dbcToCsv && !writeSelectedTablesAsCSV(options, outputDir)) return false;
    if (options.emitPng || options.emitJson || options.emitWom || options.emitWob || options.emitTerrain) {
        writeSideFiles(options, outputDir);
    }

    printElapsed(elapsed);
    return true;
}

}  // namespace varnu::tools
