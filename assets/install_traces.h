#pragma once

// What an install that is running, was cut off, or ended without clearing it away, keeps in a
// folder, for a save to find before it packs anything: in the install's target, its staging
// folder (kInstallStagingFolder) holding its record; in a folder on another file system that the
// install reaches through a link, a staging area (kInstallAreaFolderPrefix) holding its files. Until it is settled, such an
// install's folders are half old, half new, and so is every folder inside them.

#include <string>

namespace varnu::assets {

enum class StagingState {
    Settled,    // no install that is not finished: no record, an empty area, or no folder at all
    CutOff,     // the target's staging folder holds a record of an install not ended, or unreadable
    Ended,      // ... of one that ended, finished or undone, but could not clear its staging away
    Reached,    // a staging area holds files
    Unreadable  // it cannot be told
};

/// What the staging folder at `path` holds; its last name says which kind it is. A link, a file
/// or nothing at `path` is Settled: no install keeps its files there.
StagingState stagingStateAt(const std::string& path);

/// The first staging folder in the open folder `folder` that is not Settled, by name, with its
/// state; Settled when there is none. A folder that cannot be opened for listing is looked at for
/// the target's staging folder alone, which needs no listing; one whose listing fails part-way
/// is Unreadable, with `name` empty.
StagingState installTraceIn(int folder, std::string& name);

/// "An earlier install into " + folder + " was cut off and is not settled yet, so nothing was
/// saved: install a pack into " + folder + " again to settle it, then save."
std::string cutOffMessage(const std::string& folder);

/// "An earlier install into " + folder + " ended, but could not clear away what it kept in " +
/// staging + ", so nothing was saved: install a pack into " + folder + " again to clear it away,
/// then save."
std::string endedMessage(const std::string& folder, const std::string& staging);

/// For a staging area at `area` in `folder`, which cannot name the install's target.
std::string reachedMessage(const std::string& folder, const std::string& area);

}  // namespace varnu::assets
