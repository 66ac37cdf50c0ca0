#pragma once

// What an install removes once its outcome is fixed and recorded (or, while it was still only
// staging, once it failed or stopped): what it made itself and what it moved aside, never
// anything else; and what it says when it could not remove it all.

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

/// Removes, as the phase of `journal` says, what the install no longer needs from its staging
/// areas (clearBuckets), and once it is Undone the folders it made, each proved to be the one it
/// made, while they are empty; then the
/// staging areas themselves, the record last (removeStagingAreas), so an install cut off during
/// its clean-up settles the same way. False when something stays, noted in `site.leftBehind`.
/// `site` holds the areas open (those that stand).
bool cleanUpInstall(InstallJournal& journal, InstallSite& site);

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
