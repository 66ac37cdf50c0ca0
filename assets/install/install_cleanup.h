#pragma once

// What an install removes once its outcome is fixed and recorded (or, while it was still only
// staging, once it failed or stopped): only what it made itself and what it moved aside.

#include "assets/install/install_journal.h"
#include "assets/install/install_steps.h"

namespace varnu::assets {

/// Removes, as the phase of `journal` says,
///   Staged: the files staged so far (named by the install; none was whole and recorded yet),
///   Finished: the files moved aside, while they are the files the plan found, and staging names
///     the installed files still have,
///   Undone: the staged files, while they are the install's own, and the folders it made, while
///     they are empty,
/// then the bucket and staging folders, the record last, so an install cut off during its
/// clean-up settles the same way. Anything else found in them stays, and so do they and the
/// record: false then.
bool cleanUpInstall(const InstallJournal& journal, InstallSteps& steps);

}  // namespace varnu::assets
