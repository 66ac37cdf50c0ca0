// Places a journal's places below its target, and names the files and folders it stages in.

#include "assets/install/install_journal.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>

#include "assets/install/install_buckets.h"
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

/// Gives each folder of `journal` to make the area of the moves below it: a folder the install
/// makes is new, so everything below it lies on its file system. False when no move lies below
/// one, or one is named twice. The folders are looked up through an index sorted by path, four
/// bytes each (chargeMemory counts it), rather than a table of copies of their paths.
bool placeFolders(InstallJournal& journal) {
    std::vector<MadeFolder>& folders = journal.folders;
    std::vector<uint32_t> byPath(folders.size());
    std::iota(byPath.begin(), byPath.end(), 0u);
    const auto before = [&](uint32_t a, uint32_t b) { return folders[a].relative < folders[b].relative; };
    std::sort(byPath.begin(), byPath.end(), before);
    if (std::adjacent_find(byPath.begin(), byPath.end(), [&](uint32_t a, uint32_t b) {
            return folders[a].relative == folders[b].relative;
        }) != byPath.end()) {
        return false;
    }
    // No area has this index: a record's count of them is checked against its bytes.
    constexpr uint32_t kUnplaced = UINT32_MAX;
    for (MadeFolder& folder : folders) folder.area = kUnplaced;
    for (const InstallMove& move : journal.moves) {
        const std::string_view relative(move.relative);
        for (size_t slash = relative.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = relative.rfind('/', slash - 1)) {
            const std::string_view parent = relative.substr(0, slash);
            const auto found = std::lower_bound(byPath.begin(), byPath.end(), parent,
                                                [&](uint32_t k, std::string_view path) { return folders[k].relative < path; });
            if (found == byPath.end() || folders[*found].relative != parent) continue;
            // Its parents were placed with it by an earlier move.
            if (folders[*found].area != kUnplaced) break;
            folders[*found].area = move.area;
        }
    }
    return std::none_of(folders.begin(), folders.end(), [](const MadeFolder& f) { return f.area == kUnplaced; });
}

/// What the paths `journal`'s areas and moves are given below `target`, the index of its
/// folders, and what a settle holds for each area past the target's own (its open folders and its
/// buckets' mask), take, charged before any
/// is made: each path but for the target's own, which it repeats, and which is the caller's.
bool chargeMemory(InstallJournal& journal, const std::string& target) {
    if (target.size() > kMostTargetBytes) return false;
    uint64_t bytes = uint64_t(journal.folders.size()) * sizeof(uint32_t);
    const uint64_t eachPath = 2 + kTextOverheadBytes;
    for (const StagingArea& area : journal.areas) bytes += eachPath + area.host.size();
    // The target's own area is there for any record: only those past it grow with one.
    for (size_t i = 1; i < journal.areas.size(); ++i) {
        const StagingArea& area = journal.areas[i];
        bytes += kOpenAreaBytes + sizeof(uint16_t) + kAreaPathCopiesInMessages * (area.host.size() + area.name.size() + 2);
    }
    for (const InstallMove& move : journal.moves) bytes += eachPath + move.relative.size();
    if (bytes > journal.pathMemoryLeft) return false;
    journal.pathMemoryLeft -= bytes;
    return true;
}

}  // namespace

bool resolveJournal(InstallJournal& journal, const std::string& target) {
    const InstallTarget below(target);
    if (journal.areas.empty() || !chargeMemory(journal, target)) return false;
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
    if (!placeFolders(journal)) return false;
    journal.target = target;
    noteBuckets(journal);
    return true;
}

bool phaseMayFollow(InstallPhase from, InstallPhase to) {
    switch (to) {
        case InstallPhase::Staged: return false;
        case InstallPhase::Moving:
            return from == InstallPhase::Staged || from == InstallPhase::Moving || from == InstallPhase::Finished;
        case InstallPhase::Finished:
        case InstallPhase::Undone: return from == InstallPhase::Moving;
    }
    return false;
}

const char* phaseName(InstallPhase phase) {
    switch (phase) {
        case InstallPhase::Staged: return "staged";
        case InstallPhase::Moving: return "moving";
        case InstallPhase::Finished: return "finished";
        case InstallPhase::Undone: return "undone";
    }
    return "unknown";
}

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

std::string waitingFolderPathOf(const InstallJournal& journal, size_t k) {
    return stagingFolderPath(journal, journal.folders[k].area) + "/" + bucketName(k) + "/" + stagedFolderName(k);
}

namespace {

/// The bucket folders the moves and folders of `journal` use, by area, as bit masks.
std::vector<uint16_t> bucketMasksOf(const InstallJournal& journal) {
    static_assert(kStagingBuckets <= 16, "a bucket a bit");
    std::vector<uint16_t> masks(journal.areas.size(), 0);
    const auto use = [&](uint32_t area, size_t i) {
        if (area < masks.size()) masks[area] |= static_cast<uint16_t>(1u << (i % kStagingBuckets));
    };
    for (size_t i = 0; i < journal.moves.size(); ++i) use(journal.moves[i].area, i);
    for (size_t k = 0; k < journal.folders.size(); ++k) use(journal.folders[k].area, k);
    return masks;
}

}  // namespace

void noteBuckets(InstallJournal& journal) { journal.bucketMasks = bucketMasksOf(journal); }

std::vector<uint32_t> bucketsIn(const InstallJournal& journal, size_t area) {
    // A journal made by hand (the tests') notes none: looked for, as cheap for one area as noting.
    if (area >= journal.areas.size()) return {};
    const uint16_t mask = journal.bucketMasks.size() == journal.areas.size() ? journal.bucketMasks[area]
                                                                             : bucketMasksOf(journal)[area];
    std::vector<uint32_t> buckets;
    for (uint32_t b = 0; b < kStagingBuckets; ++b) {
        if ((mask & (1u << b)) != 0) buckets.push_back(b);
    }
    return buckets;
}

}  // namespace varnu::assets
