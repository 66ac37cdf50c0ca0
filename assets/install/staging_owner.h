#pragma once

// Whose staging an install follows. A record tells the install to move, and later delete, files
// of the target: one that another user made, or could change, could have it delete a file that
// user may not touch (in a folder others may write, such as /tmp, or a game folder shared by a
// group), or have root's install delete a file of root's. So an install acts for its user alone:
// as ssh's StrictModes does, it follows a staging folder, its record, its bucket folders, an area
// on another disk, its token and its target file, and the scratch folder where it asks a drive
// about names, only where nobody else could have made or changed each one: it belongs to the user
// running the install, or to root (root's install follows root's alone), whoever owns the folder
// it lies in; neither its group nor every user may write it (a POSIX ACL that lets anyone else
// write it shows as its group's write permission, the ACL's mask); and a file has no other name (a
// hard link) through which it could be changed, or put there from elsewhere. Each is judged on
// the very item opened, never followed to: opened without following a link, looked at through
// its descriptor, and read through that descriptor alone. A save, which follows nothing, reads
// them by the same rule (followedItem decides for both), so that it never sends its user to an
// install that would refuse.
//
// A drive that keeps no modes of its own (FAT, exFAT, NTFS, and drives through FUSE, whose
// programs for those give every file the modes the drive was mounted with) shows the same write
// permission on everything: it tells nothing of who made an item, and whoever may write one there
// may write every file there, the user's own too, so following it gives nobody more than they
// have. There only whose an item is, and how many names a file has, are judged.
//
// The install's own staging folders, bucket folders, areas and scratch folders are made private
// to their user (0700), and each is proved the one just made before anything is written into it
// (made_folder.h): nobody else may plant a file there, nor read a record or a token. Nobody else
// needs to: only their user's installs ever follow them, and root reads them whatever their mode.
// One an earlier build left open to its group (made 0775 under a umask of 002, as a shared game
// folder's members use) is refused until that permission is taken away.

#include <cstdint>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/unique_fd.h"

namespace varnu::assets {

/// The mode of the folders an install makes for its own staging.
inline constexpr mode_t kPrivateFolderMode = 0700;

/// Why an item of an install's staging is not followed.
enum class Unfollowed : uint8_t {
    Owner,       // it belongs to a user whose install this process does not follow
    OthersMayWrite,  // its group, or every user, may write it
    OtherNames,  // a file with more than one name (hard links)
    Unreadable,  // it would be followed, but may not be read here
};

/// Whether the drive holding the open `fd` keeps modes of its own for each file (see above); true
/// when it cannot be told.
bool keepsModes(int fd);

/// Whether an install run by this process follows what belongs to `owner`: its own user's (its
/// effective id), or root's. Root follows only root's.
bool followedOwner(uid_t owner);

/// Whether the user this process runs as (its effective id) follows what has the status `item`, on
/// a drive that keeps modes or not (`modesKept`): it belongs to that user or to root
/// (followedOwner), whoever owns the folder it lies in; no one but its owner may write it (a link,
/// whose mode means nothing, aside; judged only where modes are kept); and, a file, it has one
/// name. False, with why in `why`, when it is not.
bool followedItem(const struct stat& item, bool modesKept, Unfollowed& why);

/// Something of an install's staging that this process does not follow, or may not read.
struct Stranger {
    std::string place;        // where it lies, for messages: as its reader says (a path below a folder, or whole)
    uid_t owner = 0;
    bool staging = false;     // the staging folder itself (the target's own, or an area), not what lies in it
    Unfollowed why = Unfollowed::Owner;
    nlink_t names = 1;        // OtherNames: how many it has
    // The staging folder or area it is or lies in, as `place` is given: what its owner would take
    // the others' write permission from, all that lies in it included.
    std::string folder;
    bool record = false;      // the record itself: whoever owns it made the install it tells of
};

/// Whether the open `fd` (a file or a folder) is followed (followedItem); false, with `stranger`
/// told whose it is and why (its places left to the caller), when it is not. A descriptor that
/// cannot be looked at is not followed either, told as this process's user's that may not be read.
bool followedIn(int fd, Stranger& stranger);

/// What opening a file of an install's staging found.
enum class FileOpened {
    Open,         // open for reading, and followed
    Missing,      // nothing stands there
    NotFollowed,  // not followed, or another user's that may not be read here
    Failed,       // it cannot be opened for reading (a link, or the system's reason), though followed
};

/// Opens the file `name` in the folder open at `folderFd` for reading into `fd`, never following a
/// link nor waiting on a pipe, and judges it on that descriptor (followedIn), through which alone
/// it is then read: Open; Missing; NotFollowed, with `stranger` told whose it is and why (its
/// places left to the caller), `fd` closed; Failed with errno set, `fd` closed.
FileOpened openFollowedFile(int folderFd, const char* name, UniqueFd& fd, Stranger& stranger);

/// `stranger` with its places, given below the folder `holder`, made whole.
Stranger strangerIn(Stranger stranger, const std::string& holder);

/// The user `uid` for a message: "the user " + their name, or "the user of id " + the number when
/// the system gives no name.
std::string userCalled(uid_t uid);

/// Whether a staging folder or what lies in it that cannot be opened here (`reason`, an errno),
/// owned by `owner`, is told as a Stranger: it cannot be read, and it is neither this process's
/// user's nor root's, so only its owner can do something about it.
bool strangerForReason(int reason, uid_t owner);

}  // namespace varnu::assets
