#pragma once

// One install at a time into a target, and one place for it: an install makes the target when
// it is missing, opens it, holds its lock (folder_lock.h) for as long as it works and settles
// there, and resolves it once, to the folder it really is. Everything else the install does is
// done relative to that open folder, so a target typed through a link and ".." ("lnk/../tgt")
// cannot lead the lock, the record and the files to different places.

#include <string>
#include <vector>

#include "assets/install/install_steps.h"
#include "core/unique_fd.h"

namespace varnu::assets {

class TargetLock {
public:
    enum class State {
        Held,        // this install may work in the target
        Busy,        // another install (or a save) holds it
        Unavailable  // the target is no folder and cannot be made one (reason() says why)
    };

    /// Makes the target with its missing parents, opens it and locks it.
    TargetLock(const std::string& target, InstallSteps& steps);
    /// While it holds the lock, removes the folders it made while they are empty, unless
    /// keepFolders() was called; then lets go of the lock. An install that did not get the lock
    /// removes nothing: the install that has it may be working in them.
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    State state() const { return state_; }
    int reason() const { return reason_; }
    /// The target, open, while Held.
    int fd() const { return fd_.get(); }
    /// The target's resolved path, while Held.
    const std::string& path() const { return path_; }
    /// The install is in place: the target stays.
    void keepFolders() { keep_ = true; }

private:
    bool makeTarget(const std::string& target);
    void lock(const std::string& target);

    InstallSteps& steps_;
    State state_ = State::Unavailable;
    int reason_ = 0;
    UniqueFd fd_;
    std::string path_;
    std::vector<std::string> made_;  // the target and its missing parents, deepest first
    bool keep_ = false;
};

/// "Another install into " + target + " is running."
std::string anotherInstallMessage(const std::string& target);

}  // namespace varnu::assets
