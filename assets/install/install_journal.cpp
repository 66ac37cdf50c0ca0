#include "assets/install/install_journal.h"

#include <filesystem>
#include <optional>

#include "assets/pack_paths.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

std::string stagingFolderIn(const std::string& folder) { return (fs::path(folder) / kInstallStagingFolder).string(); }

std::string waitingPath(const InstallJournal& journal, size_t i, const char* suffix) {
    return bucketFolderOf(journal, i) + "/" + std::to_string(i) + suffix;
}

}  // namespace

std::string targetStagingFolder(const std::string& target) { return stagingFolderIn(target); }

bool resolveJournal(InstallJournal& journal, const std::string& target) {
    const InstallTarget below(target);
    if (!resolveFolders(journal, target)) return false;
    for (InstallMove& move : journal.moves) {
        const std::optional<std::string> path = below.below(move.relative);
        if (!path || move.area >= journal.areas.size()) return false;
        move.path = *path;
    }
    return true;
}

bool resolveFolders(InstallJournal& journal, const std::string& target) {
    const InstallTarget below(target);
    if (journal.areas.empty() || !journal.areas.front().host.empty()) return false;
    journal.areas.front().folder = targetStagingFolder(target);
    for (size_t i = 1; i < journal.areas.size(); ++i) {
        const std::optional<std::string> host = below.below(journal.areas[i].host);
        if (!host) return false;
        journal.areas[i].folder = stagingFolderIn(*host);
    }
    for (MadeFolder& folder : journal.folders) {
        const std::optional<std::string> path = below.below(folder.relative);
        if (!path) return false;
        folder.path = *path;
    }
    return true;
}

std::string bucketFolderOf(const InstallJournal& journal, size_t i) {
    return journal.areas[journal.moves[i].area].folder + "/" + std::to_string(i % kStagingBuckets);
}

std::string stagedPathOf(const InstallJournal& journal, size_t i) { return waitingPath(journal, i, ".new"); }

std::string asidePathOf(const InstallJournal& journal, size_t i) { return waitingPath(journal, i, ".old"); }

std::vector<std::string> bucketFoldersIn(const InstallJournal& journal, size_t area) {
    std::vector<bool> used(kStagingBuckets, false);
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (journal.moves[i].area == area) used[i % kStagingBuckets] = true;
    }
    std::vector<std::string> buckets;
    for (uint32_t b = 0; b < kStagingBuckets; ++b) {
        if (used[b]) buckets.push_back(journal.areas[area].folder + "/" + std::to_string(b));
    }
    return buckets;
}

}  // namespace varnu::assets
