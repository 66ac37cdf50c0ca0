#pragma once

// What an install into a target does first: settle whatever an earlier install into the same
// target left when it was cut off, or failed and could not undo itself, by the phase its record
// gives (see install_journal.h).

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/install_lock.h"
#include "assets/install/install_site.h"
#include "assets/install/staging_owner.h"

namespace varnu::assets {

/// Settles what an earlier install into the target of `site` (resolved path `target`) that was
/// cut off, or failed, left; the caller holds the target's `lock`, and the folders the earlier
/// install's links lead to are locked as well before anything is looked at (refused, with the
/// lock's message, while another install or a save works there). Cut off while it staged its
/// files, or after it had recorded Undone: its files are cleared away, nothing else had changed.
/// Cut off during its moves, or failed there: they are undone. Cut off after it had recorded
/// Finished, or its clean-up failed then: unless the buckets contradict the record, its clean-up
/// is finished. First, whatever its phase, a file moved aside that waits where the phase says none
/// can (a record that says Staged or Undone over moves half done) contradicts it. `notice` says
/// how it was settled, when the target had changed:
///   "An earlier install into " + target + " had put every file in place, but not yet cleared
///     away what it kept; it has now been finished."
///   "An earlier install into " + target + " had been cut off; it has now been undone."
/// with " had failed" in place of " had been cut off" for one that failed. Every other message
/// below that opens with earlierInstallOpening says " failed" in its place for such an install,
/// and what a Finished record says for one.
/// Its staging folder, record, bucket folders and areas are read by readOwnStaging's and
/// openArea's rule, which a save shares, and followed only where they are the user's running it
/// or root's and nobody else could have changed them (staging_owner.h). Every message and notice
/// has its control characters, and bytes that are not UTF-8, escaped (tools::printableName): it
/// names places that a record and the disk give. A message points to the list (files.txt) only
/// where it stands, and asks the user to remove only a file the install added that it proves its
/// own: the very file it staged stands at its path, and belongs to the user running it.
/// False, with `error`, and nothing changed, when its record cannot be read (damaged, or of a
/// version this build does not read): unreadableRecordMessage, with "installed";
/// when its staging folder, or what lies in it, is not followed: strangerMessage, with
/// "changed or installed";
/// when a place it left cannot be reached (a disk away, a link on the way re-pointed, which no
/// staging area beyond it proves, or a bucket that cannot be listed):
///   earlierInstallOpening + ", and " + place + " cannot be reached now (...), so nothing was
///     changed or installed: once it can be reached again, install into " + target + " again to
///     settle it. Should it never be reachable again, end that install by hand:" + where its
///     files wait on the disks that are there + "; put each <n>.old back in its place" +
///     removeAdded's words + ", then remove " + those staging folders + ", and the next install
///     into " + target + " starts clean."
///   where its record says Finished, "; every file of its pack is in place, so keep what you need
///     of the files it replaced (<n>.old), then remove " + those staging folders + ...
/// when a staging area it names holds what is not the install's (no token, or another; for a
/// record of version 4, anything but its buckets), or what the disk holds is not what its record
/// says otherwise: nothing is changed, and the message is contradicted()'s;
/// when it was cut off during its moves and a file it left cannot be told apart from another:
///   earlierInstallOpening + " while it moved its files into place, and what stands at " + path +
///     " cannot be told apart from the files it left, so nothing was installed." + wayOutMessage
/// when a move its Finished record calls done cannot be told apart from another:
///   earlierInstallOpening + ", and what stands at " + path + " cannot be told apart from the
///     files it left, so nothing was changed or installed." + keptThereMessage
/// when its moves cannot be undone:
///   earlierInstallOpening + " while it moved its files into place, and could not be undone: " +
///     the failure + "." + wayOutMessage
/// when what it left could not all be cleared away once settled, a message that says how it was
/// settled and what is left; and when the staging folder's name is taken by something that is no
/// install's folder:
///   staging folder + " is in the way: an install keeps its files there while it works, and this
///     is not an install's. Move it elsewhere to install into " + target + "."
bool settleEarlierInstall(InstallSite& site, TargetLock& lock, const std::string& target, std::string& notice,
                          std::string& error);

/// The opening of every message about the earlier install of `journal` (resolved): "An earlier
/// install into " + target + " was cut off", or " failed" in place of " was cut off" when it
/// ended in a failure it could not undo, or " recorded every file in place, but did not clear
/// away what it kept" when its record says Finished (cut off then, or its clean-up failed: the
/// record cannot tell).
std::string earlierInstallOpening(const InstallJournal& journal);

/// For an earlier install whose record the disk contradicts (a file, a folder or a staging area
/// it names is not the install's own, or a move its Finished record calls done is not): nothing
/// is changed, and `error` is
///   earlierInstallOpening + ", and what it left in " + staging folder + " does not agree with
///     what is on the disk now, so nothing was changed or installed." + keptThereMessage
/// (`listStands`: its list stands there). False.
bool contradicted(const InstallJournal& journal, bool listStands, std::string& error);

/// How a user puts things right by hand after an install cut off, or stuck, during its moves,
/// ending a message: where the files wait (every staging folder of `journal`, whose areas `site`
/// holds), the list that says where each belongs (where it stands), and what to remove to install
/// there again: the files the pack added that stand at their paths as it put them there (each
/// looked at now: the very file it staged, this user's), named up to a few, and the staging
/// folders:
///   " The install had not finished. " + folders + " keep, in numbered folders, ... and " + list +
///     " says where each one belongs: to undo it by hand, put each <n>.old back in its place,
///     remove each file the list marks as added (" + paths, or their count + "), then remove " +
///     folders + " to install there again."
/// The list of an install of the build before marks no file as added: then "remove each file the
/// pack added (" + paths, or their count + "; in the list, each <n>.new without an <n>.old)".
/// Where the list is gone, or another file the pack added may have been replaced since (what
/// stands there is not proved the file it staged), the list cannot single out those to remove:
/// ", remove each file the pack added that still stands as it put it there (" + the paths, or
/// their count + " of them, among them " + the first few + ")", and for the others ", look at " + paths, or their count + " (the pack added files there
/// too, but what stands there now may have been put there since: keep what is not the pack's)".
std::string wayOutMessage(InstallJournal& journal, InstallSite& site);

/// The same for an install whose record cannot be read, of which only the target's own staging
/// folder `stagingFolder` is known: " " + stagingFolder + " keeps, in numbered folders, the files
/// that install moved aside (as <n>.old) and those it brought (as <n>.new)" + (where its list
/// stands, `listStands`: ", and " + list + " says where each one belongs") + ": put back what you
/// need, then remove " + stagingFolder + " to install there again."
std::string keptThereMessage(const std::string& stagingFolder, bool listStands);

/// What an install, and a save meeting it, say of an earlier install into `target` whose record in
/// its staging folder `staging` cannot be read, damaged or of a version this build does not read
/// (`done`: "installed", or "saved"; `listStands`: its list stands there):
///   "An earlier install into " + target + " did not finish, and what it left in " + staging +
///     " cannot be read, so nothing was " + done + "." + keptThereMessage(staging)
/// and, when `otherDisks` (its staging folder marks areas on other disks, which only the record
/// names):
///   + " It kept files on other disks too, each in a folder named " + kInstallAreaFolderPrefix +
///     "<...> where a link of " + target + " leads, or in a folder above it on that disk: put back
///     what you need from those as well, then remove them."
std::string unreadableRecordMessage(const std::string& target, const std::string& staging, bool otherDisks,
                                    bool listStands, const std::string& done);

/// Why `stranger` is not followed, for a message, after its path: " belongs to " + user (as
/// userCalled gives it) + ", and an install follows only what belongs to the user running it or
/// to root" for an owner the install does not follow,
/// ", and others may write it too (its group, or every user, has write permission), while an
/// install follows only what nobody else could have changed", " and has " + n + " names (hard
/// links), while an install follows only a file with one, ..." or ", and you may not read it".
std::string notFollowedText(const Stranger& stranger);

/// What its owner does to have what others may write followed: "take that permission away
/// (chmod -R go-w " + the staging folder or area it is or lies in + ")", or "have " + user + "
/// take that permission away (...)" when that is not the user running this.
std::string takePermissionAway(const Stranger& stranger);

/// What an install, and a save meeting it, say of a staging folder, or of what lies in it, that
/// is not followed (`stranger`, its places whole), for the earlier install into `target` whose
/// staging folder is `staging` (`done`: "changed or installed", or "saved"; `listStands`: its
/// list stands there). Where others may write it:
///   [for what lies in it: "An earlier install into " + target + " did not finish, but "] + path +
///     notFollowedText + ", so nothing was " + done + ". Should nobody else have changed it (an
///     earlier build left an install's folders open to their group so), " + takePermissionAway +
///     " and install into " + target + " again to settle it. Should someone have, end that install
///     by hand:" + keptThereMessage(staging)
/// For the target's own staging folder itself, or its record, that belongs to another user (or
/// may not be read and is theirs), whose install it is, so nothing of it is this user's to put
/// back or remove:
///   [for the record: "An earlier install into " + target + " did not finish, but "] + path +
///     notFollowedText + ", so nothing was " + done + ": only " + user + " can settle it" + [for
///     the folder: ", and only " + user + " or root can remove it"] + "."
///   and where root runs it: + " Run the install into " + target + " as " + user + " to settle it."
/// for anything else (a record with more than one name, a bucket folder, or an area on another
/// disk the user's own record names, its token or target file):
///   "An earlier install into " + target + " did not finish, but " + path + notFollowedText +
///     ", so nothing was " + done + "." + keptThereMessage(staging)
std::string strangerMessage(const Stranger& stranger, const std::string& target, const std::string& staging,
                            bool listStands, const std::string& done);

}  // namespace varnu::assets
