#pragma once

// One install at a time into a target: an install holds a lock on the target folder itself for
// as long as it works and settles there (flock, which the system drops when the process ends,
// however it ends, and which leaves nothing behind). A second install into the same target is
// refused rather than kept waiting: the window's install cannot be stopped while it waits.

#include <string>
#include <vector>

#include "assets/install/install_steps.h"

namespace varnu::assets {

class TargetLock {
public:
    enum class State {
        Held,        // this install may work in the target
        Busy,        // another install holds it
        Unavailable  // the target is no folder and cannot be made one (reason() says why)
    };

    /// Makes the target with its missing parents and locks it.
    TargetLock(const std::string& target, InstallSteps& steps);
    /// Removes the folders it made while they are empty, unless keepFolders() was called, and
    /// lets go of the lock.
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    State state() const { return state_; }
    int reason() const { return reason_; }
    /// The install is in place: the target stays.
    void keepFolders() { keep_ = true; }

private:
    bool makeTarget(const std::string& target);
    void lock(const std::string& target);

    InstallSteps& steps_;
    State state_ = State::Unavailable;
    int reason_ = 0;
    int fd_ = -1;
    std::vector<std::string> made_;  // the target and its missing parents, deepest first
    bool keep_ = false;
};

/// "Another install into " + target + " is running."
std::string anotherInstallMessage(const std::string& target);

}  // namespace varnu::assets
