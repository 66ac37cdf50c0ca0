#pragma once

// What an install into a target does first: settle whatever an earlier install into the same
// target left when it was cut off, by the phase its record gives (see install_journal.h).

#include <string>

#include "assets/install/install_steps.h"

namespace varnu::assets {

/// Settles what an earlier install into `target` that was cut off left; the caller holds the
/// target's lock. Cut off while it staged its files (or before its record was whole): its
/// staging folders are removed, nothing else had changed. Cut off during or after its moves: the
/// moves are finished, or undone when they cannot be, and `notice` says which:
///   "An earlier install into " + target + " had been cut off; it has now been finished."
///   "An earlier install into " + target + " had been cut off; it has now been undone."
/// False, with `error`, and nothing removed, when its record cannot be read:
///   "An earlier install into " + target + " was cut off, and what it left in " + staging folder
///     + " cannot be read, so nothing was installed." + kKeptThere
/// or when it could be neither finished nor undone, or what it left not all cleared:
///   "An earlier install into " + target + " was cut off, and could be neither finished nor
///     undone: " + the failure + "." + kKeptThere
bool settleEarlierInstall(const std::string& target, InstallSteps& steps, std::string& notice, std::string& error);

/// How a user puts things right by hand, ending a message that names the staging folder.
std::string keptThereMessage(const std::string& stagingFolder);

}  // namespace varnu::assets
