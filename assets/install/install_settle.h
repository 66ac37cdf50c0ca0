#pragma once

// What an install into a target does first: settle whatever an earlier install into the same
// target left when it was cut off, by the phase its record gives (see install_journal.h).

#include <string>

#include "assets/install/install_site.h"

namespace varnu::assets {

/// Settles what an earlier install into the target of `site` (resolved path `target`) that was
/// cut off left; the caller holds the target's lock. Cut off while it staged its files (or
/// before its record was whole): its staged files are removed, nothing else had changed. Cut off
/// during or after its moves: the moves are finished, or undone when they cannot be, and `notice`
/// says which:
///   "An earlier install into " + target + " had been cut off; it has now been finished."
///   "An earlier install into " + target + " had been cut off; it has now been undone."
/// False, with `error`, and nothing changed, when its record cannot be read:
///   "An earlier install into " + target + " was cut off, and what it left in " + staging folder
///     + " cannot be read, so nothing was installed." + keptThereMessage
/// when a file it left cannot be told apart from another:
///   "An earlier install into " + target + " was cut off, and what stands at " + path + " cannot
///     be told apart from the files it left, so nothing was installed." + keptThereMessage
/// when it can be neither finished nor undone, or what it left not all cleared:
///   "An earlier install into " + target + " was cut off, and could be neither finished nor
///     undone: " + the failure + "." + keptThereMessage
///   "An earlier install into " + target + " was cut off, and what it left in " + staging folder
///     + " could not all be cleared away, so nothing was installed." + keptThereMessage
/// and when the staging folder's name is taken by something that is no install's folder:
///   staging folder + " is in the way: an install keeps its files there while it works, and this
///     is not an install's. Move it elsewhere to install into " + target + "."
bool settleEarlierInstall(InstallSite& site, const std::string& target, std::string& notice, std::string& error);

/// How a user puts things right by hand, ending a message that names the staging folder.
std::string keptThereMessage(const std::string& stagingFolder);

}  // namespace varnu::assets
