#pragma once

// One install at a time into a folder, and one place for it: an install makes the target when
// it is missing, opens it, locks it (folder_lock.h) for as long as it works and settles there,
// and resolves it once, to the folder it really is. Everything else the install does is done
// relative to that open folder, so a target typed through a link and ".." ("lnk/../tgt") cannot
// lead the lock, the record and the files to different places.
//
// The locks cover trees of folders: the target exclusively and every folder above it shared, and
// once the install knows them (lockAlso), each folder a link below the target leads to in the same
// way. So no other install and no save works in, above or below any folder this install writes,
// and two targets whose links lead into one folder never install into it at once.

#include <string>
#include <vector>

#include "assets/install/folder_lock.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"
#include "assets/install/install_steps.h"
#include "core/unique_fd.h"

namespace varnu::assets {

class TargetLock {
public:
    enum class State {
        Held,        // this install may work there
        Busy,        // another install or a save works there, inside or above (busyMessage())
        Unavailable  // no folder, and none can be made or locked there (reason() says why)
    };

    /// Makes the target with its missing parents, opens it and locks it.
    TargetLock(const std::string& target, InstallSteps& steps);
    /// While it holds the lock, removes the folders it made while they are empty, unless
    /// keepFolders() was called; then lets go of every lock. An install that did not get the lock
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

    /// While Held, locks also the folder open at `folderFd`, which the install writes too (where
    /// a link below the target leads), and every folder above it, the same way; `link` names the
    /// link in messages. Held when it holds them; Busy when another install or a save works
    /// there, inside or above (busyMessage() says which folder); Unavailable when the folder
    /// cannot be locked (reason() says why). The target's own state does not change: an install
    /// refused here still removes the folders it made. Calling it again for a folder it holds
    /// does nothing.
    State lockAlso(int folderFd, const std::string& link);

    /// Why the last lock refused, for the user: "Another install into " + target + " is
    /// running." when the target itself is held; otherwise a sentence that names the folder that
    /// is busy, why it matters and what to do.
    const std::string& busyMessage() const { return busyMessage_; }

private:
    bool makeTarget(const std::string& target);
    void lock(const std::string& target);

    InstallSteps& steps_;
    State state_ = State::Unavailable;
    int reason_ = 0;
    FolderTreeLocks locks_;
    UniqueFd fd_;
    std::string path_;
    std::vector<std::string> made_;  // the target and its missing parents, deepest first
    bool keep_ = false;
    std::string busyMessage_;
};

/// "Another install into " + target + " is running."
std::string anotherInstallMessage(const std::string& target);

/// Locks, with lockAlso, each folder a link of `journal` below the target leads to: where this
/// run's plan found it (held open in `site`), else where the link leads now, when it can be
/// followed (a settle that needs one it cannot follow stops there anyway). False, with `error`,
/// when one of them is not Held (busyMessage(), or "Cannot write " + the link's path + the reason).
bool lockLinkedFolders(TargetLock& lock, InstallJournal& journal, const InstallSite& site, std::string& error);

}  // namespace varnu::assets
