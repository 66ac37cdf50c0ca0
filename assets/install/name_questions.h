#pragma once

// Asking a drive how it takes names. A drive that tells no case apart folds names by a table of
// its own (exFAT and NTFS carry theirs on the disk; the kernel's FAT also drops the dots and
// blanks a name ends with, exfat-fuse does not), which no table here can know. So where the broad
// fold (driveFoldedName) joins two names, the drive itself is asked: one name is made, as an
// empty file, in a scratch folder of the asker's own on that drive, the other looked up there,
// and the first removed again. Names the broad fold keeps apart are never asked about, and what a
// drive answered for a pair is kept with what else was learnt of it (drive_traits.h).
//
// The scratch folders are the asker's own, private (0700), made for the questions and proved the
// ones made before a name is made in them (made_folder.h; one made in a staging folder just so
// proved is what stands there), never a folder where a user's file could be:
//   - an install asks the target's drive in kNameScratchFolder inside its own staging folder
//     (kInstallStagingFolder), which it makes for the questions while its plan runs and removes
//     again before it stages anything; cut off meanwhile, it leaves them where the next install
//     clears them (clearNameScratch) as it clears a staging folder without a record;
//   - any other drive (a link below the target leads there, or the folder a path is typed
//     through) is asked in a folder of its own named like a staging area (newAreaFolderName),
//     made in the folder asked about and removed right after: no save packs it, and empty it
//     holds nothing that keeps a save or an install from their work.
// On a drive that folds case per folder (ext4, f2fs and tmpfs made so), the scratch folder is
// given the folding of the folder asked about, as only an empty folder can be.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/install/file_identity.h"
#include "core/unique_fd.h"

namespace varnu::assets {

class InstallSteps;

/// The folder inside an install's own staging folder where it asks the target's drive about names.
inline constexpr const char* kNameScratchFolder = "names";

/// The questions an install's plan asks the drives it writes to, with the scratch folders they
/// need, made at the first question on each drive and removed when it goes. Every change to the
/// file system is a step of `steps` (install_steps.h), so a test can cut the install off there.
class NameQuestions {
public:
    /// For the install into the target open at `targetFd`, which it holds locked, and whose own
    /// staging folder does not stand (an earlier install's is settled and gone); `identities` is
    /// the install's reader, which proves each folder it makes the one it made (made_folder.h).
    NameQuestions(int targetFd, InstallSteps& steps, IdentityReader identities)
        : targetFd_(targetFd), steps_(steps), identities_(std::move(identities)) {}
    /// Removes every scratch folder it made, and the staging folder it made for one.
    ~NameQuestions();
    NameQuestions(const NameQuestions&) = delete;
    NameQuestions& operator=(const NameQuestions&) = delete;

    /// Whether the drive of the open folder `folderFd` takes `a` and `b` for one name: what it
    /// answered before, else asked now. None when it cannot be told (no scratch folder can be
    /// made, or the drive cannot hold `a`).
    std::optional<bool> oneName(int folderFd, const std::string& a, const std::string& b);

    /// Whether the drive of the open folder `folderFd` tells no case apart, asked with a name made
    /// in a scratch folder: for a drive where no folder holds a name to ask with. None when it
    /// cannot be told.
    std::optional<bool> caseBlind(int folderFd) { return oneName(folderFd, "a", "A"); }

private:
    struct Scratch {
        uint64_t device = 0;
        UniqueFd holder;    // the folder it lies in
        std::string name;   // its name there
        UniqueFd folder;
        bool stuck = false;  // a name made there could not be removed: it answers no more
    };

    /// The scratch folder on the drive (device `device`) of the open folder `folderFd`, made now
    /// where none is yet; null when none can be made there.
    Scratch* scratchFor(int folderFd, uint64_t device);

    int targetFd_;
    InstallSteps& steps_;
    IdentityReader identities_;
    // The target's own staging folder, made to hold a scratch folder, and not found to be another
    // in its place (made_folder.h): only then is it removed again by its name.
    bool madeStaging_ = false;
    std::vector<Scratch> scratches_;
};

/// Whether the drive of the open folder `folderFd` takes `a` and `b` for one name: what it
/// answered before, else asked in a scratch folder made in `folderFd` for the question and removed
/// right after (by plain system calls: for a path looked at outside any install). None when it
/// cannot be told.
std::optional<bool> oneNameAskedIn(int folderFd, const std::string& a, const std::string& b);

/// Removes the scratch folder that an install cut off while it asked about names left in its own
/// staging folder, open at `stagingFd`, and the names in it: followed only as the staging folder's
/// own contents are (staging_owner.h), judged as it is opened, without following a link. True when
/// none stands there now.
bool clearNameScratch(int stagingFd, InstallSteps& steps);

}  // namespace varnu::assets
