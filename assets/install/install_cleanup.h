#pragma once

// What an install removes once its outcome is fixed and recorded (or, while it was still only
// staging, once it failed or stopped): what it made itself and what it moved aside, never
// anything else.

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

/// Removes, as the phase of `journal` says, what the install no longer needs from its staging
/// areas (clearBuckets), and once it is Undone the folders it made, each proved to be the one it
/// made, while they are empty; then the
/// staging areas themselves, the record last (removeStagingAreas), so an install cut off during
/// its clean-up settles the same way. False when something stays. `site` holds the areas open
/// (those that stand).
bool cleanUpInstall(InstallJournal& journal, InstallSite& site);

}  // namespace varnu::assets
