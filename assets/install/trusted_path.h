#pragma once

// The one way an install follows a link. A link decides where the install writes, and one that
// another user made can lead it into a folder of its own user's that the link's maker may not
// write: root installing into a user's game folder, whose "Data" the user made a link to a folder
// of root's, would write root's files; in a folder a group shares, another member's link into
// your private folder would have your install replace your files there. So an install follows
// only links that the user running it made, or root made (followedOwner; root follows only
// root's): every link on the target's path as typed, every link below the target its plan
// follows, every link an earlier install recorded that a settle follows, and every link met in
// the text of one it follows.
//
// A link is judged on itself, with no window between the look and the follow: it is opened
// without being followed (O_PATH | O_NOFOLLOW), its owner read from that descriptor, its text
// read from it too, and that text walked one name at a time from the folder holding the link
// (from "/" when it is absolute) by the same rule. As the system's own walk, one walk follows
// at most kMostLinksFollowed links: past that, a loop or not, it fails with ELOOP.

#include <string>

#include <sys/types.h>

namespace varnu::assets {

/// The most links one walk follows, as many as the system's own.
inline constexpr int kMostLinksFollowed = 40;

/// A link an install does not follow: where it lies (the real path of the folder holding it, and
/// its name) and the user who made it.
struct UnfollowedLink {
    std::string path;
    uid_t owner = 0;
};

/// Opens the folder `path` leads to, from the open folder `start` (AT_FDCWD for the working
/// folder; from "/" when `path` is absolute), one name at a time, following only the links an
/// install follows (see above). `access` is O_PATH, for a folder only to be walked through or
/// locked, or O_RDONLY, for one to be listed or worked in. The descriptor, or -1 with errno set
/// as the system's open would (ENOENT, ENOTDIR, EACCES, ELOOP for a loop or too many links), or
/// kLinkNotFollowed (install_failure.h) with `unfollowed` told which link it met.
int openFollowingOwnLinks(int start, const std::string& path, int access, UnfollowedLink& unfollowed);

/// Why an install stopped at `link`, for the user: its path (as printableName shows it) + " is a
/// link that " + userCalled(owner) + " made, and an install ..." + which links it follows +
/// ", so nothing was changed or installed: " + what to do: for root, to run the install as that
/// user; for another user, to reach the folder it leads to by its own path, or have it removed.
std::string unfollowedLinkMessage(const UnfollowedLink& link);

}  // namespace varnu::assets
