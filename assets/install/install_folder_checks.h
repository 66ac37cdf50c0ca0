#pragma once

// What stands where an install means to put files: whether a folder is there or can be made,
// whether it may be written, which file system it lies on, which names and sizes that file system
// takes, whether it tells case apart and whether it is an overlay. Folders are named relative to
// the target and looked at through its open folder; a link to a folder on the way is followed, as
// the install's writes will follow it, and noted, where the user running the install or root made
// it: one another user made is not even looked through (trusted_path.h). Answers are kept per
// folder, so many members in one folder cost one look.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/install/drive_traits.h"
#include "assets/install/folder_opener.h"
#include "assets/install/name_questions.h"
#include "assets/install/trusted_path.h"

namespace varnu::assets {

class FolderChecks {
public:
    enum class State { Usable, Unwritable, Blocked };
    struct Verdict {
        State state = State::Usable;
        int reason = 0;        // the system's error number when not Usable
        UnfollowedLink unfollowed;  // reason kLinkNotFollowed: the link on the way
        std::string blocker;   // what stands where a folder is needed, when Blocked (relative)
        bool exists = false;   // the folder stands already, Usable or not: only then can anything stand in it
        std::string standing;  // the deepest folder of its path that stands (relative): itself when it exists
        FileSystemId fileSystem;  // that folder's
        size_t nameMax = 255;     // the longest name that file system takes
        size_t pathMax = 4096;    // the longest path, its terminator counted, the system takes there
        DriveTraits drive;        // what that file system does (drive_traits.h); on an overlay a file
                                  // there may lie in a lower layer (overlay_copy_up.h)
    };

    /// Looks below the open target `targetFd`; the links to folders it follows are added to
    /// `links`, with the folders they lead to, which `planned` keeps open. A drive where no folder
    /// holds a name to ask about case with is asked through `questions`.
    FolderChecks(int targetFd, std::vector<InstallLink>& links, const IdentityReader& identities,
                 std::vector<UniqueFd>& planned, NameQuestions& questions)
        : opener_(FolderOpener::finding(targetFd, links, identities, planned)), questions_(questions) {}

    /// Whether files can be made in the folder `relative` ("" for the target): a folder that
    /// stands by its own permissions, whatever its parent's; a missing one by those of the folder
    /// it would be made in. Kept for as long as these checks live: the plan asks it for every
    /// member, and a copy would be two strings each time.
    const Verdict& verdict(const std::string& relative);
    /// The folder `relative`, open (see FolderOpener::open); for one that verdict found standing.
    int open(const std::string& relative) { return opener_.open(relative); }
    /// Whether any folder looked at so far lies on a drive that tells no case apart.
    bool sawCaseBlind() const { return sawCaseBlind_; }

private:
    Verdict look(const std::string& relative);

    FolderOpener opener_;
    NameQuestions& questions_;
    std::unordered_map<std::string, Verdict> known_;
    bool sawCaseBlind_ = false;
};

}  // namespace varnu::assets
