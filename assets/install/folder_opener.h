#pragma once

// Opens the folders below an install's target one name at a time, relative to the target's open
// folder, so that every step of the install names its place by an open folder: a link that
// another program puts where a folder stood, or where the install is about to make one, cannot
// lead a write out of the target. Only the links the install's plan saw and recorded are followed
// (that is how a target reaches a second file system), and each one only while it still leads to
// the folder it led to when the plan looked: a link re-pointed meanwhile fails the open. Any
// other link on the way fails it too. The folders of the last path opened stay open, since the
// members of one folder come together.

#include <string>
#include <utility>
#include <vector>

#include "assets/install/file_identity.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_journal.h"
#include "core/unique_fd.h"

namespace varnu::assets {

class FolderOpener {
public:
    /// Follows the links of `links`, proving each (see InstallLink); a link read back from a
    /// record is proved at its first follow, and `links` notes the outcome for every later one.
    /// `followUnproved`: a link that cannot be proved either way is followed all the same (for
    /// reaching a staging area, whose random name proves it).
    FolderOpener(int targetFd, std::vector<InstallLink>& links, const IdentityReader& identities,
                 bool followUnproved = false);

    /// The plan's opener: every link to a folder on the way is followed and added to `found`,
    /// with the folder it leads to.
    static FolderOpener finding(int targetFd, std::vector<InstallLink>& found, const IdentityReader& identities);

    /// The open folder `relative` ("" for the target itself), owned by the opener and valid until
    /// its next call; -1 with errno set when it cannot be opened (ENOENT when it or a folder on
    /// its way is missing, ENOTDIR when a file stands there, ELOOP when a link not to be followed
    /// does, kLinkMoved or kLinkUnproved for a recorded link).
    int open(const std::string& relative);

private:
    FolderOpener(int targetFd, std::vector<InstallLink>& links, const IdentityReader& identities, bool followUnproved,
                 bool finding);
    int openStep(int parent, const std::string& name, const std::string& relative);
    /// Opens the folder the link `name` in `parent` leads to, and reads its identity.
    int openLinked(int parent, const std::string& name, FileIdentity& leadsTo) const;
    int followLink(int parent, const std::string& name, InstallLink& link);

    int targetFd_;
    std::vector<InstallLink>& links_;
    const IdentityReader& identities_;
    bool followUnproved_;
    bool finding_;
    std::vector<std::pair<std::string, UniqueFd>> chain_;  // the folders of the last path, outermost first
};

/// Opens the folder `name` in the open folder `parent`, never through a link; -1 with errno set.
int openFolderIn(int parent, const std::string& name);

/// The folder part of a relative path ("" for a name in the target) and its last name.
std::pair<std::string, std::string> splitRelative(const std::string& relative);

}  // namespace varnu::assets
