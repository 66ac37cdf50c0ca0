#pragma once

// What an install removes once its outcome is fixed and recorded (or, while it was still only
// staging, once it failed or stopped): only what it made itself and what it moved aside, each
// file only once its identity proves it the install's.

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

/// Removes, as the phase of `journal` says,
///   Staged: the files staged so far whose identities are known (from this run, or from the
///     staging logs),
///   Finished: the files moved aside, and staging names the installed files still have,
///   Undone: the staged files, and the folders the install made, while they are empty,
/// then the bucket and staging folders and, in the target's, the logs, the list and the record
/// last, so an install cut off during its clean-up settles the same way. Anything else found in
/// them stays, and so do they and the record: false then. `site` holds the areas open (those
/// that stand).
bool cleanUpInstall(const InstallJournal& journal, InstallSite& site);

}  // namespace varnu::assets
