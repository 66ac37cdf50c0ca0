// Proves every member in place once moved in: by its identity where inode numbers hold; where
// they may change, by its folder's listing for names that fold alike, and by its move alone for
// the rest.

#include "assets/install/install_in_place.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "assets/install/drive_traits.h"
#include "assets/install/first_failure.h"
#include "assets/install/folder_opener.h"
#include "assets/install/install_failure.h"
#include "assets/install/name_fold.h"
#include "core/folder_listing.h"
#include "core/work_in_parts.h"

namespace varnu::assets {

namespace {

// The fewest members a thread looks at: one look is a few microseconds, a thread's start more.
constexpr size_t kLeastPerThread = 512;

using Names = std::unordered_set<std::string>;

/// Whether the files in the open folder `fd` may take another inode number while they stand.
bool renumbersFiles(int fd) {
    DriveId drive;
    return !driveOfOpen(fd, drive) || driveTraitsOn(drive, fd).inodeMayChange;
}

/// What a folder lists: its names, and those that fold alike (driveFoldedName) by their fold, put
/// together at the first name asked for that is not listed as given.
class Listing {
public:
    /// Lists the open folder `fd` from its start; false, with errno, when it cannot be read.
    bool read(int fd) {
        FolderBatches batches(fd);
        for (;;) {
            switch (batches.next([&](const char* name, unsigned char) { names_.emplace(name); })) {
                case FolderBatches::Read::Batch: break;
                case FolderBatches::Read::End: return true;
                case FolderBatches::Read::Failed: return false;
            }
        }
    }

    bool holds(const std::string& name) const { return names_.count(name) != 0; }

    /// The entry that stands for `name`: itself where it is listed, else the one entry that folds
    /// alike and is not in `taken` (may be null); none where there is none, or more than one.
    std::optional<std::string> entryFor(const std::string& name, const Names* taken) {
        if (holds(name)) return name;
        if (!foldedMade_) {
            for (const std::string& entry : names_) folded_[driveFoldedName(entry)].push_back(entry);
            foldedMade_ = true;
        }
        const auto alike = folded_.find(driveFoldedName(name));
        if (alike == folded_.end()) return std::nullopt;
        std::optional<std::string> found;
        for (const std::string& entry : alike->second) {
            if (taken != nullptr && taken->count(entry) != 0) continue;
            if (found) return std::nullopt;
            found = entry;
        }
        return found;
    }

private:
    Names names_;
    std::unordered_map<std::string, std::vector<std::string>> folded_;
    bool foldedMade_ = false;
};

/// The listings of the folders below the target, each read once, by the path as the pack names it.
class Listings {
public:
    explicit Listings(FolderOpener opener) : opener_(std::move(opener)) {}

    /// What the folder `relative` lists; null, with errno, when it cannot be read.
    Listing* listing(const std::string& relative) {
        const auto known = listings_.find(relative);
        if (known != listings_.end()) return &known->second;
        const int fd = opener_.open(relative);
        Listing listed;
        if (fd < 0 || !listed.read(fd)) return nullptr;
        return &listings_.emplace(relative, std::move(listed)).first->second;
    }

    /// The folder `relative` as the drive lists it, each name on its way as its folder lists it,
    /// into `path`. False where a name is not listed (`error` 0), or a listing cannot be read
    /// (`error` the system's reason).
    bool listedPath(const std::string& relative, std::string& path, int& error) {
        path.clear();
        for (size_t start = 0; start < relative.size();) {
            size_t end = relative.find('/', start);
            if (end == std::string::npos) end = relative.size();
            Listing* listed = listing(relative.substr(0, start == 0 ? 0 : start - 1));
            if (listed == nullptr) {
                error = errno;
                return false;
            }
            const std::optional<std::string> entry = listed->entryFor(relative.substr(start, end - start), nullptr);
            if (!entry) {
                error = 0;
                return false;
            }
            path += (path.empty() ? "" : "/") + *entry;
            start = end + 1;
        }
        return true;
    }

private:
    FolderOpener opener_;
    std::unordered_map<std::string, Listing> listings_;
};

/// The members in one folder as the drive lists it, in the pack's order, and a path it was named
/// by, to list it by.
struct ListedFolder {
    std::string named;
    std::vector<size_t> moves;
};

/// Fails member `i` in `failure`: not proved, or a look failed with the error number `error`.
void notProved(const InstallJournal& journal, size_t i, int error, FirstFailure& failure) {
    const std::string& path = journal.moves[i].path;
    failure.record(i, error != 0 ? cannotWriteMessage(path, error) : cannotWriteMessage(path, kNotOwnFile));
}

/// The folder `relative` ("/"-joined) with each name on it folded broadly (driveFoldedName): two
/// folders a drive may take for one fold alike.
std::string foldedPath(const std::string& relative) {
    std::string folded;
    for (size_t start = 0; start < relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        folded += (folded.empty() ? "" : "/") + driveFoldedName(relative.substr(start, end - start));
        start = end + 1;
    }
    return folded;
}

/// By move, whether another member's name folds alike in a folder whose path folds alike: where
/// the drive may take the two for one, only its listing tells them apart. Any other name no
/// member shares, and its move put its own file there.
std::vector<bool> sharingAFold(const InstallJournal& journal) {
    std::vector<bool> sharing(journal.moves.size(), false);
    std::unordered_map<std::string, std::string> foldedFolders;  // by the folder's path as the pack names it
    std::unordered_map<std::string, size_t> firstAt;             // by the folded path: the first move there
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const auto [folder, name] = splitRelative(journal.moves[i].relative);
        auto folded = foldedFolders.find(folder);
        if (folded == foldedFolders.end()) folded = foldedFolders.emplace(folder, foldedPath(folder)).first;
        const auto [at, isNew] = firstAt.try_emplace(folded->second + '/' + driveFoldedName(name), i);
        if (!isNew) sharing[i] = sharing[at->second] = true;
    }
    return sharing;
}

/// Proves the members of `folder`, which lists `listing`: each takes an entry no other takes, its
/// own name where that is listed, else the one that folds alike.
void proveByNames(const InstallJournal& journal, const ListedFolder& folder, Listing& listing, FirstFailure& failure) {
    Names taken;
    std::vector<size_t> unlisted;
    for (const size_t i : folder.moves) {
        const std::string name = splitRelative(journal.moves[i].relative).second;
        if (!listing.holds(name)) {
            unlisted.push_back(i);
        } else if (!taken.insert(name).second) {
            notProved(journal, i, 0, failure);
        }
    }
    for (const size_t i : unlisted) {
        const std::optional<std::string> entry = listing.entryFor(splitRelative(journal.moves[i].relative).second, &taken);
        if (entry) {
            taken.insert(*entry);
        } else {
            notProved(journal, i, 0, failure);
        }
    }
}

/// Proves the members `moves` (in the pack's order), whose files may take other inode numbers and
/// whose names others' fold alike, by the listings of their folders.
void proveByListings(InstallJournal& journal, const InstallSite& site, const std::vector<size_t>& moves,
                     FirstFailure& failure) {
    // Folders the pack names in more than one way that fold alike the drive may take for one:
    // only the listings on their way tell. One it names in one way only is the folder that name
    // leads to, and its members are proved by its listing alone.
    std::unordered_map<std::string, std::string> foldedOf;  // by the folder's path as the pack names it
    std::unordered_set<std::string> foldedSeen, namedTwice;  // folded paths
    for (const size_t i : moves) {
        const std::string folder = splitRelative(journal.moves[i].relative).first;
        if (foldedOf.count(folder) != 0) continue;
        const std::string folded = foldedPath(folder);
        if (!foldedSeen.insert(folded).second) namedTwice.insert(folded);
        foldedOf.emplace(folder, folded);
    }
    Listings listings(site.opener(journal));
    struct Listed {
        bool found = false;
        std::string path;
        int error = 0;
    };
    std::unordered_map<std::string, Listed> listedOf;  // by the folder's path as the pack names it
    // By the folder's path as the drive lists it; where the pack names it in one way only, as the
    // pack names it (a path the drive lists folds as the pack's name for it does: the two never meet).
    std::unordered_map<std::string, ListedFolder> folders;
    for (const size_t i : moves) {
        const std::string folder = splitRelative(journal.moves[i].relative).first;
        auto known = listedOf.find(folder);
        if (known == listedOf.end()) {
            Listed listed{true, folder, 0};
            if (namedTwice.count(foldedOf[folder]) != 0) {
                listed.found = listings.listedPath(folder, listed.path, listed.error);
            }
            // Read now, while the folders on its way are open.
            if (listed.found && listings.listing(folder) == nullptr) {
                listed.found = false;
                listed.error = errno;
            }
            known = listedOf.emplace(folder, std::move(listed)).first;
        }
        if (!known->second.found) {
            notProved(journal, i, known->second.error, failure);
            continue;
        }
        ListedFolder& listed = folders[known->second.path];
        if (listed.moves.empty()) listed.named = folder;
        listed.moves.push_back(i);
    }
    for (const auto& [path, folder] : folders) {
        Listing* listing = listings.listing(folder.named);
        if (listing == nullptr) {
            notProved(journal, folder.moves.front(), errno, failure);
        } else {
            proveByNames(journal, folder, *listing, failure);
        }
    }
}

/// The parts' members, one after another.
std::vector<size_t> joined(const std::vector<std::vector<size_t>>& parts) {
    std::vector<size_t> all;
    for (const std::vector<size_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

bool proveEachInPlace(InstallJournal& journal, const InstallSite& site, unsigned threads, std::string& error) {
    const size_t count = journal.moves.size();
    FirstFailure failure;
    // Each area's moves land on its staging folder's file system: asked once an area, not once a
    // folder opened (on FUSE a trip to the drive's program each).
    std::vector<std::optional<bool>> areaRenumbers(site.areas.size());
    for (size_t a = 0; a < site.areas.size(); ++a) {
        if (site.areas[a].folder.valid()) areaRenumbers[a] = renumbersFiles(site.areas[a].folder.get());
    }
    // Names are folded only where files may take other inode numbers: elsewhere identities prove.
    const bool anyRenumbered = std::any_of(journal.moves.begin(), journal.moves.end(), [&](const InstallMove& move) {
        return move.area >= areaRenumbers.size() || areaRenumbers[move.area].value_or(true);
    });
    const std::vector<bool> shares = anyRenumbered ? sharingAFold(journal) : std::vector<bool>(count, false);
    // By part, the members whose files may take other inode numbers and whose names another's
    // folds alike, looked at after, by folder; any other whose file may, its move proved.
    const size_t parts = partsFor(count, kLeastPerThread, threads);
    std::vector<std::vector<size_t>> sharing(parts);
    // Every link was proved by this run's plan: the openers only read the links, side by side.
    workInParts(count, kLeastPerThread, threads, [&](size_t part, size_t begin, size_t end) {
        FolderOpener opener = site.opener(journal);
        std::optional<std::string> lastFolder;
        bool renumbers = false;
        for (size_t i = begin; i < end; ++i) {
            const InstallMove& move = journal.moves[i];
            const std::optional<bool> byArea = move.area < areaRenumbers.size() ? areaRenumbers[move.area] : std::nullopt;
            if (byArea.value_or(false)) {
                if (shares[i]) sharing[part].push_back(i);
                continue;
            }
            const auto [folder, name] = splitRelative(move.relative);
            const int fd = opener.open(folder);
            if (fd < 0) {
                notProved(journal, i, errno, failure);
                continue;
            }
            if (!byArea && lastFolder != folder) {
                renumbers = renumbersFiles(fd);
                lastFolder = folder;
            }
            if (!byArea && renumbers) {
                if (shares[i]) sharing[part].push_back(i);
                continue;
            }
            FileIdentity standing;
            if (!site.identities(fd, name, standing)) {
                notProved(journal, i, errno, failure);
            } else if (InstallSite::compare(journal, move.staged, standing) != Sameness::Same) {
                notProved(journal, i, 0, failure);
            }
        }
    });
    const std::vector<size_t> sharingMoves = joined(sharing);
    if (!sharingMoves.empty()) proveByListings(journal, site, sharingMoves, failure);
    if (!failure.happened()) return true;
    error = failure.message();
    return false;
}

}  // namespace varnu::assets
