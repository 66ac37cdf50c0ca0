#pragma once

// The inventory of the output folder, kept between calls: the window asks for it several times
// a frame, and a tree with tens of thousands of imported models takes milliseconds to walk (the
// kernel's listing of each folder is most of it), far too long to repeat every frame.
//
// A kept inventory is handed out again while all of these hold:
//   - it is of the same root, and younger than kLongestKept: a change deep inside "override"
//     (a model written into a folder that already existed) alters no watched path, so the
//     inventory is never older than that;
//   - no watched path changed: the "expansions" folder, the root's upscale manifest, and of
//     each game folder the folder itself, its expansion.json and manifest.json, its required
//     folders, its "override" folder and the upscale manifest in there. A path's stamp is its
//     type, device, inode, size and change times, following links;
//   - no watched path had changed shortly before that inventory was made. File times are coarse
//     (a clock tick), so a path changed again within the same tick keeps its time; a path whose
//     time lies that close to the scan cannot vouch for the scan.
//
// Safe to call from any thread; the lock is held around the stamps and the scan, nothing else.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/expansion_inventory.h"

namespace varnu::assets {

/// What a change to a path would alter: its type (0 when it is not there), where it lies, its
/// size and its modification and status-change times in nanoseconds, links followed.
struct PathStamp {
    uint32_t type = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;

    bool operator==(const PathStamp& other) const;
    bool operator!=(const PathStamp& other) const { return !(*this == other); }
};

/// The stamp of `path` now; type 0 when it cannot be read.
PathStamp stampOf(const std::string& path);

class InventoryCache {
public:
    using Clock = std::chrono::steady_clock;
    /// The oldest a handed-out inventory may be.
    static constexpr Clock::duration kLongestKept = std::chrono::seconds(1);
    /// How close to a scan a watched path's time may lie before it no longer vouches for it:
    /// well above the coarsest clock tick of the file systems the output folder is on.
    static constexpr int64_t kCoarseTimeNanoseconds = 100'000'000;

    /// The inventory of `root` as of `now`: the kept one when the rules above allow, otherwise a
    /// fresh scan, which is kept in its place.
    ExpansionList scan(const std::string& root, Clock::time_point now);

private:
    bool keptStillHolds(const std::string& root, Clock::time_point now) const;

    mutable std::mutex mutex_;
    bool holding_ = false;
    bool trusted_ = false;
    Clock::time_point madeAt_;
    ExpansionList kept_;
    std::vector<std::string> watched_;
    std::vector<PathStamp> stamps_;
};

}  // namespace varnu::assets
