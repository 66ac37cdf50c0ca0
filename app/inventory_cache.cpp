/*
 * Keeps the last inventory of one root and reuses it while it is under a second old and every
 * watched path still has the same stat stamp. A scan under the mutex either returns the kept list
 * or reads a new one. It then records stamps for the expansions folder, the root upscale manifest
 * and each game folder's files and required folders. It marks the result untrusted when any stamp
 * falls too close to the scan's start.
 */
#include "app/inventory_cache.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

// Seconds and nanoseconds combine into one signed count: 2 s and 500 ns give 2000000500.
int64_t nanoseconds(const timespec& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

int64_t wallClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

/// The paths whose stamps vouch for the inventory `list` (see inventory_cache.h).
std::vector<std::string> watchedPaths(const ExpansionList& list) {
    const fs::path root(list.root);
    std::vector<std::string> paths = {(root / "expansions").string(), (root / "upscale_manifest.json").string()};
    for (const ExpansionInfo& entry : list.entries) {
        const fs::path folder(entry.path);
        paths.push_back(entry.path);
        for (const char* name : {"expansion.json", "manifest.json", "override", "override/upscale_manifest.json"}) {
            paths.push_back((folder / name).string());
        }
        for (const char* name : kRequiredFolders) paths.push_back((folder / name).string());
    }
    return paths;
}

}  // namespace

bool PathStamp::operator==(const PathStamp& other) const {
    return type == other.type && device == other.device && inode == other.inode && size == other.size &&
           modified == other.modified && changed == other.changed;
}

PathStamp stampOf(const std::string& path) {
    struct stat status {};
    PathStamp stamp;
    // A path that cannot be stat'ed keeps the all-default stamp, so a path that appears or
    // vanishes changes its stamp.
    if (::stat(path.c_str(), &status) != 0) return stamp;
    stamp.type = status.st_mode & S_IFMT;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = nanoseconds(status.st_mtim);
    stamp.changed = nanoseconds(status.st_ctim);
    return stamp;
}

bool InventoryCache::keptStillHolds(const std::string& root, Clock::time_point now) const {
    // Only a trusted list for the same root is reused; an untrusted one is returned once and then
    // forces a fresh scan on the next call.
    if (!holding_ || !trusted_ || kept_.root != root) return false;
    // A clock that went backwards also voids the kept list.
    if (now < madeAt_ || now - madeAt_ >= kLongestKept) return false;
    for (size_t i = 0; i < watched_.size(); ++i) {
        if (stampOf(watched_[i]) != stamps_[i]) return false;
    }
    return true;
}

ExpansionList InventoryCache::scan(const std::string& root, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keptStillHolds(root, now)) return kept_;

    const int64_t scanStarted = wallClockNow();
    ExpansionList list = scanExpansionsNow(root);
    std::vector<std::string> watched = watchedPaths(list);
    std::vector<PathStamp> stamps;
    stamps.reserve(watched.size());
    bool trusted = true;
    for (const std::string& path : watched) {
        stamps.push_back(stampOf(path));
        const PathStamp& stamp = stamps.back();
        // A time this close to the scan (or after it) may hide a second change in the same tick.
        if (stamp.type != 0 && std::max(stamp.modified, stamp.changed) > scanStarted - kCoarseTimeNanoseconds) {
            trusted = false;
        }
    }
    holding_ = true;
    trusted_ = trusted;
    madeAt_ = now;
    kept_ = list;
    watched_ = std::move(watched);
    stamps_ = std::move(stamps);
    return list;
}

}  // namespace varnu::assets
