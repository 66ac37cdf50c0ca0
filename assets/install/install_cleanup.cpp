// The clean-up once an install's outcome is fixed: the folders it made, then its staging areas;
// its notice when something stays; and what a settle first looks for in the buckets it clears.

#include "assets/install/install_cleanup.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "assets/install/folder_opener.h"
#include "assets/install/install_buckets.h"
#include "assets/install/staging_area.h"
#include "core/folder_listing.h"

namespace varnu::assets {

namespace {

/// The folders the install made, deepest first, each only where what stands at its path is proved
/// to be the folder it made, and while it is empty: one another program made there, before the
/// install came to it or after, is never removed. Made behind a link that now leads elsewhere, one
/// is removed where it was made; one behind a link read back from a record that cannot be proved
/// to lead where it did is left alone.
void removeMadeFolders(InstallJournal& journal, InstallSite& site) {
    FolderOpener opener = site.opener(journal, LinkReach::AsPlanned);
    for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
        if (!folder->made.exists()) continue;
        const auto [parent, name] = splitRelative(folder->relative);
        const int fd = opener.open(parent);
        FileIdentity standing;
        if (fd >= 0 && site.identities(fd, name, standing) &&
            InstallSite::compare(journal, folder->made, standing) == Sameness::Same) {
            site.steps.removeFolder(fd, name);
        }
    }
}

/// Looks through bucket `bucket` of area `area` for a file moved aside that the phase of
/// `journal` says cannot wait there; its path in `place` when one does.
BucketsFound lookThroughBucket(const InstallJournal& journal, const InstallSite& site, size_t area, uint32_t bucket,
                               std::string& place) {
    const std::string path = pathIn(stagingFolderPath(journal, area), bucketName(bucket));
    FolderListing listing(heldCopy(site.areas[area].buckets[bucket].get()));
    place = path;
    if (!listing.isOpen()) return BucketsFound::Unread;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        const std::optional<BucketName> read = readBucketName(entry->d_name, bucket);
        if (!read || read->kind != BucketItem::Aside || read->number >= journal.moves.size()) continue;
        const InstallMove& move = journal.moves[read->number];
        if (move.area != area || asideMayWait(move, journal.phase)) continue;
        place = pathIn(path, entry->d_name);
        return BucketsFound::Contradicted;
    }
    return failed ? BucketsFound::Unread : BucketsFound::Agree;
}

/// Counts the moves a clean-up has cleared up after for a MovesReporter: those of every bucket it
/// is through, and in the bucket it clears, an item removed for each, at most as many as wait there.
class ClearedCount {
public:
    ClearedCount(const InstallJournal& journal, MovesReporter& reporter)
        : reporter_(reporter), waiting_(journal.areas.size()) {
        for (size_t i = 0; i < journal.moves.size(); ++i) ++waiting_[journal.moves[i].area][i % kStagingBuckets];
    }

    void heard(size_t area, uint32_t bucket, bool through) {
        const uint64_t waiting = waiting_[area][bucket];
        if (through) {
            done_ += waiting;
            inBucket_ = 0;
        } else if (inBucket_ < waiting) {
            ++inBucket_;
        }
        reporter_.clearedUp(done_ + inBucket_);
    }

private:
    MovesReporter& reporter_;
    std::vector<std::array<uint64_t, kStagingBuckets>> waiting_;  // moves by area and bucket
    uint64_t done_ = 0;
    uint64_t inBucket_ = 0;
};

}  // namespace

BucketsFound lookThroughBuckets(const InstallJournal& journal, const InstallSite& site, std::string& place) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            if (!site.areas[area].buckets[bucket].valid()) continue;
            const BucketsFound found = lookThroughBucket(journal, site, area, bucket, place);
            if (found != BucketsFound::Agree) return found;
        }
    }
    place.clear();
    return BucketsFound::Agree;
}

bool cleanUpInstall(InstallJournal& journal, InstallSite& site, MovesReporter* reporter) {
    site.leftBehind = {};
    BucketsClearing clearing;
    std::optional<ClearedCount> cleared;
    if (reporter != nullptr) {
        reporter->clearedUp(0);
        cleared.emplace(journal, *reporter);
        clearing = [&cleared](size_t area, uint32_t bucket, bool through) { cleared->heard(area, bucket, through); };
    }
    clearBuckets(journal, site, site.leftBehind, clearing);
    if (journal.phase == InstallPhase::Undone) removeMadeFolders(journal, site);
    const bool whole = removeStagingAreas(journal, site, site.leftBehind);
    if (reporter != nullptr) reporter->clearedUp(journal.moves.size());
    return whole;
}

std::string leftBehindNotice(const InstallJournal& journal, const InstallSite& site) {
    const LeftBehind& left = site.leftBehind;
    if (left.error == 0) return "";
    const std::string folders = stagingFoldersText(journal);
    const std::string opening = "Every file of the pack is in place, but what the install kept in " + folders +
                                " could not all be cleared away (";
    // A folder that will not go empty holds what a settle will not remove either.
    if (left.error == ENOTEMPTY || left.error == EEXIST) {
        return opening + left.path + " holds something the install did not put there): remove " + folders +
               " to install there again.";
    }
    return opening + left.path + ": " + std::strerror(left.error) + "): the next install into " + journal.target +
           " clears it.";
}

}  // namespace varnu::assets
