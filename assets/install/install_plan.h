#pragma once

// What installing a pack will write, worked out and checked before anything is written: where
// each asset member goes, that each one can go there, which file systems the install writes to,
// which folders it makes and which file each member replaces. An install is all or nothing, so
// every reason it could stop half-way that can be seen in advance is looked for here.

#include <istream>
#include <string>
#include <vector>

#include "assets/install/file_identity.h"
#include "assets/install/install_journal.h"
#include "assets/install/overlay_copy_up.h"
#include "assets/zip_format.h"
#include "core/unique_fd.h"

namespace varnu::assets {

class InstallSteps;
struct InstallSite;

/// The asset members of `entries` in directory order as the moves of `journal`, with their paths
/// relative to the target; the file system is not asked. False at the first reason not to install,
/// with `error`: judgePack decides (pack_members.h: the path rules, methods and sizes, two members
/// at one path, a file where a folder goes, the description read through `pack`), the same
/// judgement the inspection makes. `entries` are those readZipDirectory gave, so every member's
/// header and place are checked.
bool planMoves(std::istream& pack, const std::vector<ZipEntry>& entries, const std::string& packPath,
               const std::string& target, InstallJournal& journal, std::string& error);

/// Then what the file system has to say about the moves of `journal`, members of `entries`, below
/// the target open at `targetFd` whose resolved path is `targetPath`: the file system each one
/// lands on (links to folders followed, and noted as the journal's links), the folders they
/// need, the file each one replaces, and the staging folders on other file systems, each with a
/// new random name. Nothing of the target is written, and nothing copied up: a file replaced on an
/// overlay is only noted in `copies`, its identity read by copyUpReplaced once every member is
/// staged. Where a drive is asked how it takes names (name_questions.h), it is asked in scratch
/// folders of the install's own, made and removed again as steps of `steps`.
/// The places are resolved. False at the first reason not to install, with `error`:
///   a file that would stand where a folder stands, or a file standing where a folder is needed,
///     "A file and a folder would have the same name, so nothing was installed: " + path;
///   a file whose folder cannot be written, or made in the folder it would be made in, or whose
///     path or a name on it is longer than its file system takes (a name measured as the drive
///     measures it: drive_traits.h, nameForm), "Cannot write " + install path + ": " + the
///     system's reason;
///   a name the install makes that the drive there cannot hold (drive_traits.h: nameForm, one
///     that is not UTF-8, "that drive takes no name that is not UTF-8"; windowsNames,
///     windowsNameProblem), "Cannot write " + install path + ": " + the reason;
///   a member larger than the drive it lands on holds a file, "Cannot write " + install path +
///     ": it takes " + size + " bytes, and that drive holds no file larger than " + largest +
///     " bytes";
///   two members that the pack names apart, but that would take one name on a drive that tells no
///     case apart (two files, or a file and a folder another one needs), as that drive answers
///     for two names the broad fold joins (driveFoldedName, name_questions.h), or where it cannot
///     be asked, "Two members of that pack would take one name on a drive that tells no case
///     apart, so nothing was installed: " + one install path + " and " + the other;
///   a staging area whose folder cannot be written (the target for its own; on another file
///     system, the outermost folder there on the file's path), though the file's own can be,
///     "Cannot write " + that folder + ": " + the system's reason + ". The install must write
///     there: it keeps the files it installs on that disk there while it works."
bool planPlaces(const std::vector<ZipEntry>& entries, int targetFd, const std::string& targetPath,
                const IdentityReader& identities, InstallSteps& steps, InstallJournal& journal,
                std::vector<UniqueFd>& linkFolders, std::vector<OverlayCopy>& copies, std::string& error);

/// Copies up the files that the moves of planned `journal` replace on an overlay (`copies`, from
/// planPlaces: overlay_copy_up.h) and reads each one's identity after it, through the folders
/// open in `site`; for once every member is staged whole, right before the record says Moving:
/// a copy up shadows the lower layer for good, so an install that fails before its moves must
/// have made none. False, with `error`, at a file whose identity cannot be read ("Cannot write " +
/// install path + ": " + the system's reason) or that is a folder now (the plan's message).
bool copyUpReplaced(InstallJournal& journal, InstallSite& site, const std::vector<OverlayCopy>& copies,
                    std::string& error);

}  // namespace varnu::assets
