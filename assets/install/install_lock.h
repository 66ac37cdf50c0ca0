#pragma once

// One install at a time into a folder, and one place for it: an install makes the target when
// it is missing, opens it, locks it (folder_lock.h) for as long as it works and settles there,
// and resolves it once, to the folder it really is. Everything else the install does is done
// relative to that open folder, so a target typed through a link and ".." ("lnk/../tgt") cannot
// lead the lock, the record and the files to different places.
//
// On the way to the target, and in the folders it makes above it, the install follows only links
// that its own user or root made (trusted_path.h): one another user made, anywhere on the path as
// typed, the target's own name included, stops it before it makes or locks anything. The folders
// it makes are made one in the other, each opened as it is made, never by a path.
//
// The locks cover trees of folders: the target exclusively and every folder above it shared, and
// once the install knows them (lockAlso), each folder a link below the target leads to in the same
// way. So no other install and no save works in, above or below any folder this install writes,
// and two targets whose links lead into one folder never install into it at once.
//
// On a drive that tells no case apart, the target is named as the drive stores it before it is
// made, opened and locked, and each folder a link below it leads to is locked as the drive names
// it too: through FUSE such a drive may hand out one folder under two names as two (exfat-fuse
// numbers each name it is asked for apart), whose locks would never meet.
//
// No install writes at or below a staging folder (named in any case, anywhere on the real path),
// where another install keeps the files it moved aside: its target, and each folder its links
// lead to, are refused there before anything is written.

#include <string>
#include <vector>

#include "assets/install/folder_lock.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"
#include "assets/install/install_steps.h"
#include "assets/install/trusted_path.h"
#include "core/unique_fd.h"

namespace varnu::assets {

class TargetLock {
public:
    enum class State {
        Held,        // this install may work there
        Busy,        // another install or a save works there, inside or above (message())
        InStaging,   // it is, or lies inside, a staging folder (message())
        LinkRefused, // a link on its way that another user made, not followed (message())
        Unavailable  // no folder, and none can be made or locked there (reason() says why)
    };

    /// Makes the target with its missing parents, opens it and locks it; refused before any
    /// folder is made when the target would be, or lie inside, a staging folder, or when a link
    /// on its way is one the install does not follow.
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
    /// there, inside or above (message() says which folder); Unavailable when the folder
    /// cannot be locked (reason() says why). The target's own state does not change: an install
    /// refused here still removes the folders it made. Calling it again for a folder it holds
    /// does nothing.
    State lockAlso(int folderFd, const std::string& link);

    /// Why the last lock refused, for the user: "Another install into " + target + " is
    /// running." when the target itself is held; otherwise a sentence that names the folder that
    /// is busy, why it matters and what to do. InStaging: inStagingMessage for the target.
    /// LinkRefused: unfollowedLinkMessage for the link.
    const std::string& message() const { return message_; }

private:
    /// `target` as the drive stores it (storedCasePath), here and in lock(). The target made here
    /// is the one lock() locks.
    bool makeTarget(const std::string& target);
    void lock(const std::string& target);
    /// False, refused as InStaging, when `realPath` (the target's, or what it will be once made)
    /// is or lies inside a staging folder.
    bool outsideStaging(const std::string& realPath);
    void removeMadeFolders();
    /// Refused as LinkRefused, for `link`; false.
    bool refuseLink(const UnfollowedLink& link);
    /// After an open failed: refused for `link` when it stopped at one (kLinkNotFollowed), else
    /// Unavailable for the system's reason; false.
    bool cannotOpen(const UnfollowedLink& link);

    /// A folder the install made: its name in the folder above it, held open.
    struct MadeName {
        UniqueFd in;
        std::string name;
    };

    InstallSteps& steps_;
    std::string shown_;  // the target as typed, for the messages
    State state_ = State::Unavailable;
    int reason_ = 0;
    FolderTreeLocks locks_;
    UniqueFd fd_;
    std::string path_;
    std::vector<MadeName> made_;  // the target and its missing parents, deepest first
    UniqueFd madeTarget_;         // the target, when this attempt made it: locked as made, not looked up again
    bool keep_ = false;
    std::string message_;
};

/// "Another install into " + target + " is running."
std::string anotherInstallMessage(const std::string& target);

/// For the target `place` whose real path `realPath` is, or lies inside, the staging folder
/// `staging`:
///   place + " is " (or " lies inside ") + staging + ", and a folder of that name holds an
///   install's files until the install is done, so nothing was installed: install into a folder
///   outside it."
/// and for a link `place` below the target `linkOf` whose folder lies there:
///   place + " leads to " (or " leads into ") + staging + ", and a folder ...: make " + place +
///   " lead elsewhere, or remove it, to install into " + linkOf + "."
std::string inStagingMessage(const std::string& place, const std::string& realPath, const std::string& staging,
                             const std::string& linkOf = {});

/// Locks, with lockAlso, each folder a link of `journal` below the target leads to: where this
/// run's plan found it (held open in `site`), else where the link leads now, when it can be
/// followed (a settle that needs one it cannot follow stops there anyway); and, where the path it
/// was reached by names it in another case than its drive stores, that folder as stored too. False, with `error`,
/// when one of them is not Held (message(), or "Cannot write " + the link's path + the reason),
/// when one that the plan found is, or lies inside, a staging folder (inStagingMessage), or when
/// a link on the way to one is now another user's (unfollowedLinkMessage): a settle follows
/// nothing there.
bool lockLinkedFolders(TargetLock& lock, InstallJournal& journal, const InstallSite& site, std::string& error);

}  // namespace varnu::assets
