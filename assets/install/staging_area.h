#pragma once

// The staging areas an install keeps its files in until they are all whole and in place, one on
// each file system it writes to (see install_journal.h): how an area is named, made, opened again
// by the install that settles a cut-off one, proved to be the install's own, and cleared away.
//
// The target's own area is proved the install's by where it is found: it holds the record. Every
// other one has a random name that the record keeps, and holds a token (the file "token": random
// text that only the record keeps besides), whole and on its disk before anything else is put
// there. Such an area is used or removed only once its token proves it the install's, so that a
// record made to name another folder (a look-alike in the user's folder, another install's area)
// changes nothing there. What lies in a proved area's buckets under the install's names is the
// install's, so it is cleared without any identity proof (a file system that gives no stamps
// cannot prove one across runs). Beside its token, such an area holds "target": the target's path
// and the identity of its folder (area_target.h), so that a save meeting the area can name the
// install it belongs to, and tell whether that install's folder still stands there (an area
// without it, or with the path alone, made by an earlier build, is read all the same).
//
// Every staging folder, bucket folder and area is made private to the installing user (0700),
// proved the one made before anything is written into it (made_folder.h), and followed again only
// where it, its token and its target file are the user's or root's and nobody else could have
// changed them (staging_owner.h); a token or target file is read through the very file judged.
//
// Every area past the target's own has a marker beside the record, "area.<k>", an empty file made
// (and on the disk) once the token is, before anything else is put in the area, and removed once
// the area is empty on its disk: an area whose marker stands must be reached by the next install,
// while one without may be gone. Made and removed without writing the record again, markers leave
// a clean-up nothing to write on a full disk.
//
// A clean-up is ordered across the disks by barriers (install_sync.h): each other area's buckets,
// then its token, on its disk; then its marker, on the target's; then its folder, on its disk.
// Then the target's own buckets and list, on its disk; then the record, last. So a power cut on either
// disk at any point leaves what the next install ends: never a marker whose area is gone while its
// disk is there, nor an area that no record names holding a file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "assets/install/area_target.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"
#include "assets/install/staging_owner.h"

namespace varnu::assets {

/// A new, random name for a staging folder on another file system than the target's.
std::string newAreaFolderName();
/// A new, random token for such a staging folder.
std::string newAreaToken();

/// Makes the staging folder of each area of `journal` (resolved, phase Staged) and opens it, with
/// the folder holding it, in `site`: the target's own first, with the record and `list`
/// (installListText) written in it, then the others, each with its token and the target's path and
/// then marked, then the bucket folders the moves wait in; every folder private (0700), and each
/// staging folder proved the one made before anything is written into it (openMadeFolder), which
/// proves the bucket folders made in it too. False with "Cannot write " + folder + ": " + the
/// reason, and what it made removed again; a folder not proved the one it made is neither written
/// into nor removed (its reason: kNotTheMadeFolder's words).
bool makeStagingAreas(InstallJournal& journal, InstallSite& site, const std::string& list, std::string& error);

/// What a settle found of a cut-off install's staging areas.
enum class AreasFound {
    All,           // every one that stands is open, proved the install's; the others may be gone
    Unreachable,   // a marked one could not be reached: nothing can be settled until it can
    Contradicted,  // one holds what is not the install's: the record does not agree with the disk
    Stranger,      // one, its token or a bucket folder in it belongs to another user (staging_owner.h)
};

/// Opens again, in `site`, the staging areas of a cut-off install's `journal` read back from its
/// record, the target's own being open at `own`. Each other area is reached through the links on
/// its way, as they lead now (LinkReach::AlsoUnproved), and opened when its token proves it the
/// install's, which proves those links too; or when it holds nothing at all, or (unmarked) nothing
/// but the start of its token, written when the install was cut off. Every marked area must be
/// reached; an area without a marker may be gone. Unreachable, with `place` the first folder
/// it could not reach (its disk away, a link on the way now leading elsewhere), the others opened
/// all the same, for the message; Contradicted when a folder of an area's name holds anything else;
/// Stranger, with `stranger` (its places whole), when an area, its token or target file, or a
/// bucket folder of any area is one the installing user does not follow (followedItem), or may not
/// read and is another user's.
AreasFound openStagingAreas(InstallJournal& journal, InstallSite& site, UniqueFd own, std::string& place,
                            Stranger& stranger);

/// Hears clearBuckets go: (area, bucket, false) after each item it removed (or could not) from
/// that bucket of that area, (area, bucket, true) once it is through the bucket.
using BucketsClearing = std::function<void(size_t area, uint32_t bucket, bool through)>;

/// Removes from the buckets of the open areas what the phase of `journal` no longer needs: the
/// staged files ("<i>.new") and the folders still waiting there ("<k>.dir", while empty) once it
/// is Staged, Finished or Undone, and the files moved aside ("<i>.old") once it is Finished; a
/// staged file the undo took off its path ("<i>.out") only when proved to be it. A file it could
/// not remove is noted in `left` (its first). `clearing` (may be empty) hears how it goes.
void clearBuckets(const InstallJournal& journal, InstallSite& site, LeftBehind& left,
                  const BucketsClearing& clearing = {});

/// Removes the staging areas once their buckets are cleared, in the order above: each other area's
/// bucket folders, token, marker and folder, then the target's own, the record last. False, with
/// what it could not remove first noted in `left`, when something stays (anything else found in
/// them stays, and so do they and the record).
bool removeStagingAreas(InstallJournal& journal, InstallSite& site, LeftBehind& left);

/// What opening an area on another disk found.
enum class AreaOpened {
    Open,         // open: it, and its token and target file where they stand, are followed
    Missing,      // nothing of its name stands
    NotAFolder,   // its name is taken by a file, a link or anything else that is no folder
    Unreachable,  // it cannot be looked at
    Stranger,     // it, its token or its target file is not followed (staging_owner.h)
};

/// Opens the area `name` in the folder open at `hostFd` into `folder`, as both the install that
/// settles it and a save that meets it do, by staging_owner.h's rule (followedIn): the area, then
/// its token and its target file where they stand, each judged as it is opened, without
/// following a link. Stranger, with `stranger` (its places below
/// the host) and `folder` closed, when one is not followed, or the area is another user's that
/// may not be read here.
AreaOpened openArea(int hostFd, const std::string& name, UniqueFd& folder, Stranger& stranger);

/// What the target file of the area open at `areaFd` (openArea) says, for messages, read through
/// the very file judged followed: its path "" when it names none (an earlier build made the area,
/// or it was cut off before the file was whole), cannot be read or is not followed.
AreaTarget areaTargetOf(int areaFd);

/// Which areas of `site` are open, by the journal's index.
std::vector<bool> openAreas(const InstallSite& site);

/// The paths of the staging folders of `journal` marked in `which` (every one when it is empty),
/// joined for a message ("A", "A and B", ...).
std::string stagingFoldersText(const InstallJournal& journal, const std::vector<bool>& which = {});

/// `items` joined for a message: "A", "A and B", "A, B and C".
std::string joinedText(const std::vector<std::string>& items);

}  // namespace varnu::assets
