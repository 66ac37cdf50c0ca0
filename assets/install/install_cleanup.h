#pragma once

// What an install removes once its outcome is fixed and recorded (or, while it was still only
// staging, once it failed or stopped): what it made itself and what it moved aside, never
// anything else; and what it says when it could not remove it all.

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"
#include "assets/install/moves_progress.h"

namespace varnu::assets {

/// Removes, as the phase of `journal` says, what the install no longer needs from its staging
/// areas (clearBuckets), and once it is Undone the folders it made, each proved to be the one it
/// made, while they are empty; then the
/// staging areas themselves, the record last (removeStagingAreas), so an install cut off during
/// its clean-up settles the same way. False when something stays, noted in `site.leftBehind`.
/// `site` holds the areas open (those that stand). `reporter` (may be null) hears, for the files
/// of the install, how many it has cleared up after (MovesReporter::clearedUp): from 0 as it
/// begins, through each bucket (a move's files wait in one, so once the clean-up is through a
/// bucket it is through its moves), to every file once the staging areas are gone too.
bool cleanUpInstall(InstallJournal& journal, InstallSite& site, MovesReporter* reporter = nullptr);

/// What the buckets of an earlier install's open areas hold, told against the phase its record
/// says, before a settle changes anything.
enum class BucketsFound {
    Agree,         // nothing waits there that the phase says cannot
    Contradicted,  // a file moved aside waits where the phase says none can (asideMayWait)
    Unread,        // a bucket could not be listed
};

/// Looks through the open buckets of `journal` (read back from a record) for what contradicts its
/// phase: a clean-up by a phase that moved nothing aside keeps what is moved aside, but clears
/// away what was staged, so a record that says so over moves half done would leave the target
/// mixed. `place` is the first file found so, or the bucket that could not be listed.
BucketsFound lookThroughBuckets(const InstallJournal& journal, const InstallSite& site, std::string& place);

/// For an install whose every file is in place, what it says when its clean-up left something
/// (`site.leftBehind`); "" when it left nothing:
///   "Every file of the pack is in place, but what the install kept in " + staging folders +
///     " could not all be cleared away (" + path + ": " + the system's reason + "): the next
///     install into " + target + " clears it."
/// or, when what stays is something the install did not put there:
///   "Every file of the pack is in place, but what the install kept in " + staging folders +
///     " could not all be cleared away (" + path + " holds something the install did not put
///     there): remove " + staging folders + " to install there again."
std::string leftBehindNotice(const InstallJournal& journal, const InstallSite& site);

}  // namespace varnu::assets
