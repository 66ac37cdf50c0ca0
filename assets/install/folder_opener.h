#pragma once

// Opens the folders below an install's target one name at a time, relative to the target's open
// folder, so that every step of the install names its place by an open folder: a link that
// another program puts where a folder stood, or where the install is about to make one, cannot
// lead a write out of the target. Only the links the install's plan saw and recorded are followed
// (that is how a target reaches a second file system); any other link on the way fails the open
// with ELOOP. The folders of the last path opened stay open, since the members of one folder come
// together.

#include <string>
#include <utility>
#include <vector>

#include "core/unique_fd.h"

namespace varnu::assets {

class FolderOpener {
public:
    /// `links`: the paths of the links to follow, relative to the target, "/"-joined. With
    /// `found` (the plan's looks, which find them), every other link to a folder on the way is
    /// followed too and added to it; `found` may be `links` itself.
    FolderOpener(int targetFd, const std::vector<std::string>& links, std::vector<std::string>* found = nullptr);

    /// The open folder `relative` ("" for the target itself), owned by the opener and valid until
    /// its next call; -1 with errno set when it cannot be opened (ENOENT when it or a folder on
    /// its way is missing, ENOTDIR when a file stands there, ELOOP when a link not to be followed
    /// does).
    int open(const std::string& relative);

private:
    bool follows(const std::string& relative) const;
    int openStep(int parent, const std::string& name, const std::string& relative);

    int targetFd_;
    const std::vector<std::string>& links_;
    std::vector<std::string>* found_;
    std::vector<std::pair<std::string, UniqueFd>> chain_;  // the folders of the last path, outermost first
};

/// Opens the folder `name` in the open folder `parent`, never through a link; -1 with errno set.
int openFolderIn(int parent, const std::string& name);

/// The folder part of a relative path ("" for a name in the target) and its last name.
std::pair<std::string, std::string> splitRelative(const std::string& relative);

}  // namespace varnu::assets
