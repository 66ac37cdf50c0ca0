#pragma once

// Whose staging an install follows. A record tells the install to move, and later delete, files
// of the target: one that another user made could have it delete a file that user may not touch
// (in a folder others may write, such as /tmp, or a game folder shared by a group). So, as ssh's
// StrictModes and git's safe.directory do, an install follows a staging folder, its record, its
// bucket folders, an area on another disk and its token only when the user running it, root, or
// the owner of the folder it lies in owns each one. A save, which follows nothing, reads them by
// the same rule, so that it never sends its user to an install that would refuse.
//
// The install's own staging folders, bucket folders and areas are made private to their user
// (0700): nobody else may plant a file there, nor read a record or a token. Nobody else needs to:
// only their user's installs, and root's where the folder holding them is root's, ever follow
// them, and root reads them whatever their mode.

#include <string>

#include <sys/types.h>

namespace varnu::assets {

/// The mode of the folders an install makes for its own staging.
inline constexpr mode_t kPrivateFolderMode = 0700;

/// Whether the user this process runs as (its effective id) follows what `owner` owns in a
/// folder that `folderOwner` owns: when `owner` is that user, root, or `folderOwner`.
bool ownerFollowed(uid_t owner, uid_t folderOwner);

/// Whether the open `fd` (a file or a folder) is followed, lying in the folder open at `folderFd`;
/// false, with `owner` its owner, when it is not. A descriptor that cannot be looked at is not
/// followed either, with `owner` this process's user.
bool followedIn(int fd, int folderFd, uid_t& owner);

/// The user `uid` for a message: "the user " + their name, or "the user of id " + the number when
/// the system gives no name.
std::string userCalled(uid_t uid);

/// Something of an install's staging that belongs to a user whose install this process would not
/// follow, or that this process may not read and is neither its own user's nor root's.
struct Stranger {
    std::string place;        // where it lies, for messages: as its reader says (a path below a folder, or whole)
    uid_t owner = 0;
    bool staging = false;     // the staging folder itself (the target's own, or an area), not what lies in it
    bool unreadable = false;  // it would be followed, but may not be read here
};

/// Whether a staging folder or what lies in it that cannot be opened here (`reason`, an errno),
/// owned by `owner`, is told as a Stranger: it cannot be read, and it is neither this process's
/// user's nor root's, so only its owner can do something about it.
bool strangerForReason(int reason, uid_t owner);

}  // namespace varnu::assets
