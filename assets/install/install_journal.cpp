// Places a journal's places below its target, and names the files and folders it stages in.

#include "assets/install/install_journal.h"

#include <optional>

#include "assets/pack_paths.h"

namespace varnu::assets {

namespace {

/// `relative` below `target` when the path rules take it ("" is the target itself).
std::optional<std::string> placeBelow(const InstallTarget& below, const std::string& target, const std::string& relative) {
    if (relative.empty()) return target;
    return below.below(relative);
}

bool plainStagingName(const StagingArea& area, bool own) {
    if (own) return area.host.empty() && area.name == kInstallStagingFolder;
    return area.name.size() > std::string(kInstallAreaFolderPrefix).size() &&
           stagingNameKind(area.name) == StagingName::Area && area.name.find('/') == std::string::npos;
}

}  // namespace

bool resolveJournal(InstallJournal& journal, const std::string& target) {
    const InstallTarget below(target);
    if (journal.areas.empty()) return false;
    for (size_t i = 0; i < journal.areas.size(); ++i) {
        StagingArea& area = journal.areas[i];
        const std::optional<std::string> host = placeBelow(below, target, area.host);
        if (!host || !plainStagingName(area, i == 0) || (i > 0 && area.host.empty())) return false;
        area.hostPath = *host;
    }
    for (const InstallLink& link : journal.links) {
        if (!below.below(link.relative)) return false;
    }
    for (const MadeFolder& folder : journal.folders) {
        if (!below.below(folder.relative)) return false;
    }
    for (InstallMove& move : journal.moves) {
        const std::optional<std::string> path = below.below(move.relative);
        if (!path || move.area >= journal.areas.size()) return false;
        move.path = *path;
    }
    journal.target = target;
    return true;
}

std::string bucketName(size_t i) { return std::to_string(i % kStagingBuckets); }

std::string stagedName(size_t i) { return std::to_string(i) + ".new"; }

std::string asideName(size_t i) { return std::to_string(i) + ".old"; }

std::string pathBelow(const InstallJournal& journal, const std::string& relative) {
    return relative.empty() ? journal.target : pathIn(journal.target, relative);
}

std::string pathIn(const std::string& folder, const std::string& name) {
    return (!folder.empty() && folder.back() == '/' ? folder : folder + "/") + name;
}

std::string stagingFolderPath(const InstallJournal& journal, size_t area) {
    return pathIn(journal.areas[area].hostPath, journal.areas[area].name);
}

std::string waitingPathOf(const InstallJournal& journal, size_t i, const std::string& name) {
    return stagingFolderPath(journal, journal.moves[i].area) + "/" + bucketName(i) + "/" + name;
}

std::vector<uint32_t> bucketsIn(const InstallJournal& journal, size_t area) {
    std::vector<bool> used(kStagingBuckets, false);
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (journal.moves[i].area == area) used[i % kStagingBuckets] = true;
    }
    std::vector<uint32_t> buckets;
    for (uint32_t b = 0; b < kStagingBuckets; ++b) {
        if (used[b]) buckets.push_back(b);
    }
    return buckets;
}

}  // namespace varnu::assets
