#pragma once

// Opens the folders below an install's target one name at a time, relative to the target's open
// folder, so that every step of the install names its place by an open folder: a link that
// another program puts where a folder stood, or where the install is about to make one, cannot
// lead a write out of the target. Only the links the install's plan saw and recorded are followed
// (that is how a target reaches a second file system), and each one only while it still leads to
// the folder it led to when the plan looked: a link re-pointed meanwhile fails the open, unless
// it is followed to look for a staging area, whose token then proves where it leads. Any other
// link on the way fails it too. And a link is followed only where the user running the install,
// or root, made it (trusted_path.h): one that another user made fails the open, whoever found or
// recorded it. The folders of the last path opened stay open, since the members of one folder
// come together.

#include <string>
#include <utility>
#include <vector>

#include "assets/install/file_identity.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_journal.h"
#include "assets/install/trusted_path.h"
#include "core/unique_fd.h"

namespace varnu::assets {

/// How an opener follows the links an install recorded.
enum class LinkReach {
    Proved,        // only while each still leads where it did
    AlsoUnproved,  // ... or cannot be told either way, or (read back from a record) leads elsewhere now,
                   // wherever it leads at its first follow: for reaching a staging area, whose token
                   // proves it, and with it the link
    AsPlanned,     // to the folder each led to when this run's plan followed it, wherever it leads now:
                   // for undoing what the install did there (a link read back from a record is proved)
};

class FolderOpener {
public:
    /// Follows the links of `links` as `reach` says; a link read back from a record is proved at
    /// its first follow, and `links` notes the outcome for every later one. `planned` (by the
    /// index in `links`) holds the folders the plan's links led to, for AsPlanned.
    FolderOpener(int targetFd, std::vector<InstallLink>& links, const IdentityReader& identities,
                 LinkReach reach = LinkReach::Proved, const std::vector<UniqueFd>* planned = nullptr);

    /// The plan's opener: every link to a folder on the way is followed and added to `found`,
    /// with the folder it leads to, which `planned` keeps open.
    static FolderOpener finding(int targetFd, std::vector<InstallLink>& found, const IdentityReader& identities,
                                std::vector<UniqueFd>& planned);

    /// The open folder `relative` ("" for the target itself), owned by the opener and valid until
    /// its next call; -1 with errno set when it cannot be opened (ENOENT when it or a folder on
    /// its way is missing, ENOTDIR when a file stands there, ELOOP when a link not to be followed
    /// does, kLinkMoved or kLinkUnproved for a recorded link, kLinkNotFollowed for a link another
    /// user made, on the way or in a link's text: unfollowed() says which).
    int open(const std::string& relative);

    /// The link the last open that failed with kLinkNotFollowed met.
    const UnfollowedLink& unfollowed() const { return unfollowed_; }

private:
    FolderOpener(int targetFd, std::vector<InstallLink>& links, const IdentityReader& identities, LinkReach reach,
                 const std::vector<UniqueFd>* planned, std::vector<UniqueFd>* found);
    int openStep(int parent, const std::string& name, const std::string& relative);
    /// Opens the folder the link `name` in `parent` leads to, when it is followed
    /// (openFollowingOwnLinks), and reads its identity.
    int openLinked(int parent, const std::string& name, FileIdentity& leadsTo);
    /// `held`: the folder the link led to when this run's plan followed it, held open; -1 when none is.
    int followLink(int parent, const std::string& name, InstallLink& link, int held);
    /// The folder the link `index` led to when this run's plan followed it, held open; -1 when none is.
    int heldFolder(size_t index) const;

    int targetFd_;
    std::vector<InstallLink>& links_;
    const IdentityReader& identities_;
    LinkReach reach_;
    const std::vector<UniqueFd>* planned_;
    std::vector<UniqueFd>* found_;  // the plan's: where the links it finds lead, kept open
    std::vector<std::pair<std::string, UniqueFd>> chain_;  // the folders of the last path, outermost first
    UnfollowedLink unfollowed_;
};

/// Where the plan's links (`links`, each leading to the folder held open at the same index of
/// `linkFolders`) lead into an overlay: has the overlay copy each such folder up, as it would at the
/// install's first change there, and reads its identity again into the link. A folder's birth time
/// there is its layer's, new once it is copied up and kept from then on: read after, the record
/// keeps the one that survives a remount (file_identity.h). For once the room check has passed,
/// beside the copy-ups of the files the moves replace (copyUpReplaced). Where the overlay cannot
/// copy one up without a trace (an older system), it is left, and so is its identity.
void copyUpLinkedFolders(std::vector<InstallLink>& links, const std::vector<UniqueFd>& linkFolders,
                         const IdentityReader& identities);

/// Opens the folder `name` in the open folder `parent`, never through a link; -1 with errno set.
int openFolderIn(int parent, const std::string& name);

/// The open folder `fd` opened once more, to be held apart from whatever gave it; -1 for -1.
int heldCopy(int fd);

/// The folder part of a relative path ("" for a name in the target) and its last name.
std::pair<std::string, std::string> splitRelative(const std::string& relative);

/// Whether the relative path `relative` is `folder` or lies below it.
bool liesAtOrBelow(const std::string& relative, const std::string& folder);

}  // namespace varnu::assets
