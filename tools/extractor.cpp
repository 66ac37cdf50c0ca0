#include "tools/extractor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/ascii_case.h"
#include "core/folder_paths.h"
#include "core/open_file_limit.h"
#include "core/worker_pool.h"
#include "storage/path_case.h"
#include "tools/archive_names.h"
#include "tools/extraction_side_steps.h"
#include "tools/extraction_state.h"
#include "tools/file_enumeration.h"
#include "tools/manifest.h"
#include "tools/manifest_verification.h"
#include "tools/member_reader.h"
#include "tools/output_paths.h"
#include "tools/prepared_archive_sets.h"

namespace fs = std::filesystem;

namespace varnu::tools {

namespace {

using Clock = std::chrono::steady_clock;

// The worker count when the platform does not report its hardware concurrency.
constexpr unsigned kFallbackWorkers = 4;
// More workers than this many per core only add threads that wait; a count far beyond it (a
// typing slip) would otherwise start thousands of threads.
constexpr unsigned kMaxWorkersPerCore = 4;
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

// The archive `path` of the set, with the CRC-32s it records: taken from the set prepared for the
// run when there is one, else opened here. False, with the reason, when it does not open.
bool openRunArchive(const std::string& path, std::optional<std::vector<OpenArchive>>& prepared, OpenArchive& archive,
                    std::string& reason) {
    if (prepared) {
        for (OpenArchive& ready : *prepared) {
            if (ready.path != path || !ready.handle.get()) continue;
            archive = std::move(ready);
            return true;
        }
    }
    if (!archive.handle.open(path, ArchiveUse::Reading, "", &reason)) return false;
    archive.path = path;
    loadRecordedCrcs(archive);
    return true;
}

// The archive set of the run, in load order: the archives the listing got through (the others
// may take the process down, and are counted as not opening, with the listing's reason). Those
// that do not open are named with the reason and kept in `unopened`. The handles serve the
// first worker.
std::vector<OpenArchive> openArchives(const Extractor::Options& options, const ExtractionList& list,
                                      PreparedArchiveSets& preparedSets, std::vector<UnopenedArchive>& unopened) {
    const MpqArchiveSet paths = listExtractionArchives(options);
    std::optional<std::vector<OpenArchive>> prepared = preparedSets.take(list.usable);
    std::vector<OpenArchive> archives;
    for (const std::string& path : paths) {
        std::string reason = "it was not there when the archives were listed";
        const auto refused = std::find_if(list.unusable.begin(), list.unusable.end(),
                                          [&path](const UnopenedArchive& archive) { return archive.path == path; });
        if (refused != list.unusable.end()) reason = refused->reason;
        OpenArchive archive;
        const bool usable = std::find(list.usable.begin(), list.usable.end(), path) != list.usable.end();
        if (usable && openRunArchive(path, prepared, archive, reason)) {
            archives.push_back(std::move(archive));
            continue;
        }
        std::cerr << "  Failed to open archive: " << path << ": " << reason << "\n";
        unopened.push_back({path, reason});
    }
    if (archives.empty()) {
        std::cerr << "Failed to open any archives for extraction\n";
    } else if (archives.size() < paths.size()) {
        std::cerr << "  Opened " << archives.size() << "/" << paths.size() << " archives\n";
    }
    return archives;
}

unsigned workerCount(int32_t threads) {
    const unsigned hardware = std::thread::hardware_concurrency();
    const unsigned cores = hardware == 0 ? kFallbackWorkers : hardware;
    if (threads < 1) return cores;
    return std::min(static_cast<unsigned>(threads), cores * kMaxWorkersPerCore);
}

// Starts the workers and waits for all of them. Should a thread fail to start, the ones running
// are told the list is used up and joined before the error goes on.
void runWorkers(ExtractionShared& shared, unsigned count) {
    runWorkerPool(
        count, [&shared] { Extractor::extractWorker(shared); }, [&shared] { shared.nextIndex = shared.fileCount; });
}

// The advice after a run in which most files failed. It blames the archives only when most
// failures came from reading them; a full or read-only output folder is named as such.
void printFailureWarning(uint64_t failed, uint64_t writeFailed, uint64_t total) {
    std::cerr << "\nWARNING: " << failed << " out of " << total << " files failed to extract.\n";
    if (writeFailed * 2 > failed) {
        std::cerr << "  Most of them could not be written to the output folder.\n"
                  << "  Check that it is writable and that its disk has room (the lines above give the reason).\n";
        return;
    }
    std::cerr << "  This usually means one or more MPQ archives could not be read.\n"
              << "  Common causes:\n"
              << "    - MPQ files on a network/external drive with access restrictions\n"
              << "    - Another program (WoW client, antivirus) has the MPQ files locked\n"
              << "    - Damaged or incomplete MPQ files\n";
}

// The entries of the manifest already in the output folder; empty when there is none or it
// yields no entry. The file may have been edited or planted: an entry whose key or path could
// not be a file of this extraction (not text, leading out of the folder, in the manifest's
// place) is dropped, with a count, rather than carried over into the new manifest.
ManifestMap loadExistingManifest(const std::string& manifestPath) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(manifestPath, error))) return {};
    ManifestMap entries = loadManifest(manifestPath);
    uint64_t dropped = 0;
    for (auto entry = entries.begin(); entry != entries.end();) {
        if (isValidOutputPath(canonicalRelativePath(entry->first)) &&
            isValidOutputPath(canonicalRelativePath(entry->second.path))) {
            ++entry;
            continue;
        }
        entry = entries.erase(entry);
        ++dropped;
    }
    if (dropped > 0) {
        std::cerr << "Dropped " << dropped << " entries of the existing manifest whose key or path is not a valid "
                  << "output path\n";
    }
    return entries;
}

std::vector<ManifestEntry> sortedEntries(ManifestMap map) {
    std::vector<ManifestEntry> entries;
    entries.reserve(map.size());
    for (auto& item : map) entries.push_back(std::move(item.second));
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.key < b.key; });
    return entries;
}

// Before any file is written: the earlier manifest without the entries of the files this run is
// about to write again. Should the run be stopped halfway, the manifest then vouches only for
// files it still describes; the run's own manifest puts the entries back once they are true.
bool withdrawEntriesAboutToChange(const std::string& manifestPath, const std::string& expansion,
                                  const ManifestMap& existing, const std::vector<std::string>& files) {
    if (existing.empty()) return true;  // nothing to withdraw: no copy, no key for every name
    ManifestMap kept = existing;
    for (const std::string& name : files) kept.erase(normalizeArchivePath(name));
    if (kept.size() == existing.size()) return true;
    std::string reason;
    if (writeManifest(manifestPath, ".", expansion, sortedEntries(std::move(kept)), &reason)) return true;
    std::cerr << "Failed to write manifest: " << quotedPath(manifestPath) << ": " << reason << "\n";
    return false;
}

// The indices of `files` in the order of their manifest keys.
std::vector<size_t> keyOrder(const std::vector<std::string>& files) {
    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const std::string& name : files) keys.push_back(normalizeArchivePath(name));
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    return order;
}

// Runs the workers, and meanwhile, on a thread of its own, puts the file list in key order: the
// manifest's order, which then costs nothing once the files are written. Should that thread not
// start, the order is made afterwards.
std::vector<size_t> runWorkersAndOrder(ExtractionShared& shared, unsigned count, const std::vector<std::string>& files) {
    std::vector<size_t> order;
    std::exception_ptr failure;
    std::thread sorter;
    try {
        sorter = std::thread([&order, &failure, &files] {
            try {
                order = keyOrder(files);
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
    }
    try {
        runWorkers(shared, count);
    } catch (...) {
        if (sorter.joinable()) sorter.join();
        throw;
    }
    if (!sorter.joinable()) return keyOrder(files);
    sorter.join();
    if (failure) std::rethrow_exception(failure);
    return order;
}

// This run's entries (in key order) joined with those of the earlier manifest: a file written now
// replaces its old entry, old entries of other files stay, and files that failed now lose
// theirs. Sorted by key.
std::vector<ManifestEntry> mergeWithExisting(ManifestMap existing, std::vector<ManifestEntry> entries,
                                             const std::vector<std::string>& failedKeys) {
    if (existing.empty()) return entries;
    for (const std::string& key : failedKeys) existing.erase(key);
    for (ManifestEntry& entry : entries) {
        const std::string key = entry.key;
        existing[key] = std::move(entry);
    }
    std::cout << "Merged with existing manifest (" << existing.size() << " total entries)\n";
    return sortedEntries(std::move(existing));
}

// The game folder the options name: the folder given, or the installation around it when it is
// the installation's Data folder.
fs::path gameFolderOf(const std::string& dataDir) {
    fs::path game = resolvedFolder(dataDir);
    if (toLower(game.filename().string()) == "data" && game.has_parent_path()) game = game.parent_path();
    return game;
}

// Nothing is ever written into the game installation: an output folder there is refused before
// anything is created.
bool outputLiesInGame(const std::string& outputDir, const std::string& dataDir) {
    const fs::path output = resolvedFolder(outputDir);
    const fs::path game = gameFolderOf(dataDir);
    if (!isSameOrInside(output, game)) return false;
    std::cerr << "The output folder " << quotedPath(output.string()) << " lies inside the game installation "
              << quotedPath(game.string()) << "; choose a folder outside it\n";
    return true;
}

void printElapsed(Clock::duration elapsed) {
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    std::cout << "Done in " << nanoseconds / 60000000000LL << "m " << seconds % 60 << "s\n";
}

}  // namespace

bool Extractor::run(const Options& options) {
    ExtractionCounts counts;
    return run(options, counts);
}

bool Extractor::run(const Options& options, ExtractionCounts& counts) {
    counts = {};
    const Clock::time_point started = Clock::now();
    const std::string outputDir = outputFolderOf(options);

    // The handle sets of the run and its workers are opened while the archives are listed and
    // the listed names handed out, each archive as soon as its listing got through: the run's own
    // set (which serves the first worker) and one for each other worker.
    const unsigned workers = workerCount(options.threads);
    // Every worker holds every archive open, and more when update archives are applied.
    raiseOpenFileLimit();
    PreparedArchiveSets prepared;
    prepared.begin(workers);
    ExtractionList list;
    const auto prepareArchive = [&prepared](const std::string& path) { prepared.add(path); };
    if (!enumerateExtraction(options, list, kListingSilenceLimit, prepareArchive)) return false;
    std::vector<std::string>& files = list.names;
    if (!options.referenceManifest.empty()) applyDeltaFilter(options.referenceManifest, files);
    if (files.empty()) {
        std::cerr << "No files to extract\n";
        return false;
    }
    if (outputLiesInGame(outputDir, options.dataDir)) return false;

    std::error_code error;
    fs::create_directories(outputDir, error);
    if (error) {
        std::cerr << "Failed to create output directory: " << error.message() << "\n";
        return false;
    }

    std::vector<UnopenedArchive> unopened;
    std::vector<OpenArchive> archives = openArchives(options, list, prepared, unopened);
    if (archives.empty()) return false;

    // The earlier record is read before any worker writes, and the entries of the files about to
    // be written are withdrawn from it until they are true again.
    const std::string manifestPath = (fs::path(outputDir) / kManifestFileName).string();
    ManifestMap existing = loadExistingManifest(manifestPath);
    if (!withdrawEntriesAboutToChange(manifestPath, options.expansion, existing, files)) return false;

    std::cout << "Extracting " << files.size() << " files using " << workers << " threads...\n";
    ExtractionShared shared(files, outputDir, std::move(archives), options, &prepared);
    shared.lost = &list.lost;
    const std::vector<size_t> order = runWorkersAndOrder(shared, workers, files);

    const uint64_t total = shared.fileCount;
    // Files no worker took (every worker stopped, short of memory) are failures, not quietly absent.
    if (shared.nextIndex < total) shared.failed += total - shared.nextIndex;
    if (options.progress) options.progress(total, total);
    const uint64_t extracted = shared.extracted;
    const uint64_t failed = shared.failed;
    const uint64_t outdated = shared.outdated;
    counts = {total, extracted, shared.skipped, failed, shared.refused, outdated};
    std::cout << "\n  Extracted " << extracted << " files (" << (shared.bytes >> 20) << " MB), " << shared.skipped
              << " skipped, " << failed << " failed\n";
    if (shared.updatesLeftOut > 0) {
        std::cerr << "  The updates of " << shared.updatesLeftOut
                  << " files could not be applied: their earlier copies were extracted where there were any\n";
    }
    // Files left at an earlier edition were read: they say nothing of archives that do not read.
    if (failed - outdated > kFailureWarningRatio * (extracted + outdated)) {
        printFailureWarning(failed, shared.writeFailed, total);
    }

    // Written after every run that got this far, failed or not, so that it describes the tree
    // as this run left it.
    const std::vector<ManifestEntry> entries =
        mergeWithExisting(std::move(existing), shared.takeWritten(order), shared.failedKeys);
    std::string reason;
    if (!writeManifest(manifestPath, ".", options.expansion, entries, &reason)) {
        std::cerr << "Failed to write manifest: " << quotedPath(manifestPath) << ": " << reason << "\n";
        return false;
    }
    std::cout << "Wrote manifest: " << quotedPath(manifestPath) << " (" << entries.size() << " entries)\n";

    if (extracted + outdated == 0 && failed > 0) {
        // Files were to be extracted and none was: the assets are not there, so the caller must
        // not carry on as if they were.
        std::cerr << "No file could be extracted\n";
        return false;
    }
    if (!unopened.empty()) {
        // Files of an archive that would not open are missing, or came from an older archive
        // that a damaged patch should have replaced: the extraction is not the game's.
        std::cerr << "The extraction is incomplete: " << unopened.size() << " of the game's archives would not open\n";
        for (const UnopenedArchive& archive : unopened) {
            std::cerr << "  " << archive.path << ": " << archive.reason << "\n";
        }
        return false;
    }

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
