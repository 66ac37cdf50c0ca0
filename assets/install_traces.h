#pragma once

// What an install that is running, was cut off, or ended without clearing it away, keeps in a
// folder, for a save to find before it packs anything: in the install's target, its staging
// folder (kInstallStagingFolder) holding its record; in a folder on another file system that the
// install reaches through a link, a staging area (kInstallAreaFolderPrefix) holding its files.
// Until it is settled, such an install's folders are half old, half new, and so is every folder
// inside them.
//
// A save reads a target's staging folder by the rule the install itself reads it by
// (readOwnStaging), whose it is included, and names the way out the install would name: it never
// sends its user to an install that would refuse, or change nothing.

#include <string>

#include "assets/install/staging_owner.h"

namespace varnu::assets {

enum class StagingState {
    Settled,        // no install that is not over: no record, an empty area, or no folder at all
    CutOff,         // the target's staging folder holds a record of an install not ended
    Ended,          // ... of one that ended, finished or undone, but could not clear its staging away
    Damaged,        // ... a record that cannot be read: damaged, or of a version this build does not read
    Reached,        // a staging area holds files
    Stranger,       // it, or what of an install's lies in it, is not followed (staging_owner.h)
    NotAnInstalls,  // named as a staging folder in another case on a drive that tells case apart, which
                    // makes it none of an install's, and it holds something
    Unreadable      // it cannot be told
};

/// Whether the folder at the path an area's target file gives is the one its install ran in.
enum class AreaTargetFolder {
    Elsewhere,  // not shown to be: it may have been moved, or its disk be away, and an install into
                // it where it now is settles the area
    ByPath,     // the file gives a path alone (an earlier build wrote it so), and a folder stands there
    Proved,     // the file's identity proves the folder there the very one (area_target.h)
};

/// What a save finds in one staging folder.
struct StagingTrace {
    StagingState state = StagingState::Settled;
    std::string name;  // its name in the folder holding it; "" when that folder could not be listed whole
    bool area = false;  // a staging area (kInstallAreaFolderPrefix), not a target's own staging folder
    // Stranger: its place below the folder holding the staging folder. For a Reached area whose
    // target holds a Stranger, that target's, below the target.
    Stranger stranger;
    bool otherDisks = false;  // Damaged: its install marked areas on other disks
    // Damaged or Stranger, for the target's staging folder (its own, or for a Reached area the
    // one of the target it names): its list stands there, for a message to point to.
    bool listStands = false;
    // Reached: the target the area names, as its target file gives it ("" when it names none, or
    // that cannot be looked at), and what that target's staging folder says of the area: CutOff or
    // Ended, by its record's phase, when that record names the area; Damaged or Stranger
    // (`otherDisks`, `stranger`) as for that folder itself; Settled when no record there names the
    // area. Then `targetFolder` says whether the folder at that path is the one the install ran
    // in, whose record is gone, so that no install will settle the area.
    std::string target;
    StagingState targetState = StagingState::Settled;
    AreaTargetFolder targetFolder = AreaTargetFolder::Elsewhere;
};

/// What the staging folder `name` in the open folder `holder` holds; its name says which kind it
/// is. A link, a file or nothing there is Settled: no install keeps its files there.
StagingTrace stagingTraceIn(int holder, const std::string& name);

/// The first staging folder in the open folder `folder` (which may be opened O_PATH) that is not
/// Settled, by name, with its state; Settled when there is none. A folder that cannot be opened
/// for listing is looked at for the target's staging folder alone, which needs no listing; one
/// whose listing fails part-way is Unreadable, with `name` empty.
StagingTrace installTraceIn(int folder);

/// Why a save is refused, for a `trace` that is not Settled, of the staging folder at `staging` in
/// `folder` (as the save names them), its control characters and bytes that are not UTF-8 escaped
/// (tools::printableName), for it names places the disk gives:
///   CutOff: cutOffMessage(folder); Ended: endedMessage(folder, staging);
///   Damaged: unreadableRecordMessage(folder, staging, ..., "saved") (install_settle.h);
///   Stranger: strangerMessage(..., "saved") (install_settle.h) for a target's staging folder, and
///     areaNotFollowedMessage for an area;
///   NotAnInstalls: notAnInstallsMessage(staging);
///   Reached: reachedMessage when the area names no target that can be looked at;
///     reachedFromMessage or endedAreaMessage when that target's record names it; the target's
///     own message when its record cannot be read or is not followed; when no record there names
///     it, orphanedAreaMessage where the folder there is the one its install ran in (proved, or
///     by path where the area gives a path alone), else movedTargetMessage;
///   Unreadable: "could not read " + staging.
std::string refusedSaveMessage(const StagingTrace& trace, const std::string& folder, const std::string& staging);

/// "An earlier install into " + folder + " was cut off and is not settled yet, so nothing was
/// saved: install a pack into " + folder + " again to settle it, then save."
std::string cutOffMessage(const std::string& folder);

/// "An earlier install into " + folder + " ended, but could not clear away what it kept in " +
/// staging + ", so nothing was saved: install a pack into " + folder + " again to clear it away,
/// then save."
std::string endedMessage(const std::string& folder, const std::string& staging);

/// For a staging area at `area` in `folder` that names no target: its install cannot be named,
/// so where else to look is said:
///   "An install into another folder that reaches " + folder + " through a link is running, or was
///     cut off and is not settled yet, so nothing was saved (its files wait in " + area + "): let
///     it end, or install a pack into that other folder, where it now is, again to settle it, then
///     save. That folder has a link that leads to " + folder + " or into a folder inside it, and
///     holds " + kInstallStagingFolder + " with that install's record."
std::string reachedMessage(const std::string& folder, const std::string& area);

/// For an area at `area` in `folder` whose target `target` holds a record of an install not ended:
///   "An install into " + target + ", which reaches " + folder + " through a link, is running, or
///     was cut off and is not settled yet, so nothing was saved (its files wait in " + area + "):
///     let it end, or install a pack into " + target + " again to settle it, then save."
std::string reachedFromMessage(const std::string& folder, const std::string& area, const std::string& target);

/// ... of an install that ended, finished or undone:
///   "An earlier install into " + target + ", which reaches " + folder + " through a link, ended,
///     but could not clear away what it kept in " + area + ", so nothing was saved: install a pack
///     into " + target + " again to clear it away, then save."
std::string endedAreaMessage(const std::string& folder, const std::string& area, const std::string& target);

/// ... whose target holds no record naming it, where the folder at `target` is not proved the one
/// that install ran in: it may have been moved, or its disk be away, and an install into it where
/// it now is settles it:
///   "An install into " + target + ", which reaches " + folder + " through a link, did not finish,
///     so nothing was saved (its files wait in " + area + "), and " + target + " holds no record of
///     it now: that folder may have been moved or renamed, or its disk be away. An install into
///     that folder, where it now is, settles it: install a pack into it again (its disk there),
///     then save."
std::string movedTargetMessage(const std::string& folder, const std::string& area, const std::string& target);

/// ... where the folder at `target` is the one that install ran in (`proved` by its identity, or
/// by its path alone), and holds its record no more (removed by hand): no install will clear the
/// area away, and nothing tells which of its files belongs where, nor whether the target holds the
/// new files or the old, so nothing is to be put back by guess, which could leave the target a mix
/// of both:
///   area + " holds files that an install into " + target + " kept there, but " + target + ", the
///     very folder that install ran in, holds its record no more, so no install will clear them
///     away, and nothing was saved. Where each belongs is told nowhere now, and " + target + " may
///     hold the new files or the old: keep elsewhere what you need of them (its <n>.old files are
///     files that install moved aside, its <n>.new files the pack's), then remove " + area + ",
///     and save."
/// Not `proved`, the words ", the very folder that install ran in," are left out.
std::string orphanedAreaMessage(const std::string& area, const std::string& target, bool proved);

/// For an area at `area` in `folder` that is not followed (`stranger`, its places whole): the
/// area itself another user's, strangersAreaMessage; where others may write it or what lies in it:
///   path + notFollowedText + ", so nothing was saved. It keeps the files of an install that
///     reaches " + folder + " through a link: should nobody else have changed it (...), " +
///     takePermissionAway + " and save again, to learn which install."
/// and otherwise (its token or target file another user's, or with more than one name):
///   path + notFollowedText + ", so nothing was saved: it keeps the files of an install into
///     another folder, which reaches " + folder + " through a link. Install a pack into that folder
///     again, where it now is: that settles it, or says what to do, then save."
std::string areaNotFollowedMessage(const std::string& folder, const std::string& area, const Stranger& stranger);

/// For an area at `area` in `folder` that belongs to another user, `owner` (userCalled):
///   area + " belongs to " + user + " and keeps the files of an install of theirs that reaches " +
///     folder + " through a link, so nothing was saved: only " + user + " can settle that install,
///     and only " + user + " or root can remove it."
std::string strangersAreaMessage(const std::string& folder, const std::string& area, uid_t owner);

/// For a folder at `staging` named like a staging folder in another case, on a drive that tells
/// case apart:
///   staging + " is named like a folder where an install keeps its files, but in another case,
///     which on this disk makes it none; no pack can carry a folder of that name, so nothing was
///     saved: rename it, then save."
std::string notAnInstallsMessage(const std::string& staging);

}  // namespace varnu::assets
