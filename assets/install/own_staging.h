#pragma once

// How a target's own staging folder is read: the one way that the install settling it and a save
// meeting it both read it, so that what a save says of it is what the install does with it.

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/staging_owner.h"
#include "core/unique_fd.h"

namespace varnu::assets {

/// What a target's own staging folder holds.
enum class OwnStagingHolds {
    Nothing,     // there is none
    NotAFolder,  // its name is taken by a file, a link or anything else that is no folder
    Stranger,    // it, its record or one of its bucket folders is not followed (staging_owner.h)
    Unopened,    // it cannot be opened, or its record cannot be looked at
    NoRecord,    // no record: cut off before the record was whole, or after the clean-up removed it
    Damaged,     // a record that cannot be read: damaged, or of a version this build does not read
    Record,      // a whole record
};

struct OwnStaging {
    OwnStagingHolds holds = OwnStagingHolds::Nothing;
    UniqueFd folder;          // open, from NoRecord on
    InstallJournal journal;   // Record: the record, resolved below the target
    Stranger stranger;        // Stranger: its places below the target
    bool otherDisks = false;  // Damaged: it marks staging areas on other disks, which the record would name
    bool listStands = false;  // its list of where each waiting file belongs stands (once it is open)
};

/// Reads the staging folder `name` (kInstallStagingFolder, or, on a drive blind to case, the name
/// it stands under) in the open target `targetFd`, whose path `target` is; only what the user
/// running it follows (followedItem: theirs or root's, that no one else may write, a record with
/// one name) is read past: the folder, then its record, then the record's bucket folders, each
/// judged as it is opened, without following a link, and the record read through the very file
/// judged. A record that changes while it is read, which no install does while the target is
/// locked, is read again, and is Damaged when it does not hold still.
OwnStaging readOwnStaging(int targetFd, const std::string& name, const std::string& target);

/// Whether the list (kInstallListName) stands in the staging folder open at `stagingFd`: a message
/// points a user to it only then.
bool installListStands(int stagingFd);

}  // namespace varnu::assets
