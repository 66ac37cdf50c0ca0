// Plans an install: each member's place, then what the file system says of every place, before
// anything is written.

#include "assets/install/install_plan.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/drive_names.h"
#include "assets/install/name_fold.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_folder_checks.h"
#include "assets/install/install_site.h"
#include "assets/install/name_questions.h"
#include "assets/install/overlay_copy_up.h"
#include "assets/install/staging_area.h"
#include "assets/install/trusted_path.h"
#include "assets/pack_members.h"
#include "assets/pack_paths.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

const char* const kAreaHostWhy =
    ". The install must write there: it keeps the files it installs on that disk there while it works.";
const char* const kNotUtf8 = "that drive takes no name that is not UTF-8";
const char* const kOneNameOnDrive =
    "Two members of that pack would take one name on a drive that tells no case apart, so nothing was installed: ";

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

bool fileFolderClash(std::string& error, const std::string& path) {
    return fail(error, kFileFolderClash + tools::printableName(path));
}

/// The first `count` components of a relative path the plan made ("/"-joined, plain components).
std::string leadingComponents(const std::string& relative, size_t count) {
    if (count == 0) return "";
    size_t end = 0;
    for (size_t i = 0; i < count && end != std::string::npos; ++i) end = relative.find('/', end + (i > 0));
    return relative.substr(0, end);
}

/// How many components of a relative path `relative`'s folder `standing` covers.
size_t componentsOf(const std::string& standing) {
    return standing.empty() ? 0 : static_cast<size_t>(std::count(standing.begin(), standing.end(), '/')) + 1;
}

/// Every folder below the target that the moves' files go into or below, relative.
std::unordered_set<std::string> plannedFolders(const std::vector<InstallMove>& moves) {
    std::unordered_set<std::string> folders;
    for (const InstallMove& move : moves) addFoldersOf(move.relative, folders);
    return folders;
}

/// Whether the drive of `verdict` holds a name of `name`'s length: in UTF-16 units where it keeps
/// names so (a name that is no UTF-8 is measured in bytes: driveHolds refuses it), else in bytes.
bool nameFits(const std::string& name, const FolderChecks::Verdict& verdict) {
    if (verdict.drive.nameForm == NameForm::Utf16) {
        return utf16Length(name).value_or(name.size()) <= kLongestUtf16Name;
    }
    return name.size() <= verdict.nameMax;
}

/// False, with the reason, when the move's path, or a name the install makes on it (those past
/// the `standing` folders), is longer than the file system it lands on takes: found now, not
/// after other files were replaced.
bool fitsLimits(const InstallMove& move, const FolderChecks::Verdict& verdict, size_t standing, std::string& error) {
    if (move.path.size() + 1 > verdict.pathMax) return cannotWrite(error, move.path, ENAMETOOLONG);
    size_t start = 0;
    for (size_t i = 0; start <= move.relative.size(); ++i) {
        size_t end = move.relative.find('/', start);
        if (end == std::string::npos) end = move.relative.size();
        if (i >= standing && !nameFits(move.relative.substr(start, end - start), verdict)) {
            return cannotWrite(error, move.path, ENAMETOOLONG);
        }
        start = end + 1;
    }
    return true;
}

/// False, with the reason, when the drive the move lands on cannot hold a name the install makes on
/// its path (those past the `standing` folders), or a file of the member's size `size`: found
/// now, not once other files were staged, or moved in and undone.
bool driveHolds(const InstallMove& move, const FolderChecks::Verdict& verdict, size_t standing, uint64_t size,
                std::string& error) {
    const bool utf8Only = verdict.drive.nameForm != NameForm::Bytes;
    if (verdict.drive.windowsNames || utf8Only) {
        size_t start = 0;
        for (size_t i = 0; start <= move.relative.size(); ++i) {
            size_t end = move.relative.find('/', start);
            if (end == std::string::npos) end = move.relative.size();
            const std::string name = move.relative.substr(start, end - start);
            // A name that is no UTF-8 is refused as such, whatever bytes it holds.
            if (i >= standing && utf8Only && !tools::isUtf8(name)) return cannotWrite(error, move.path, kNotUtf8);
            const std::string problem =
                i >= standing && verdict.drive.windowsNames ? windowsNameProblem(name, verdict.drive.asciiNames) : "";
            if (!problem.empty()) return cannotWrite(error, move.path, problem);
            start = end + 1;
        }
    }
    if (size > verdict.drive.largestFile) {
        return cannotWrite(error, move.path, "it takes " + std::to_string(size) +
                                                 " bytes, and that drive holds no file larger than " +
                                                 std::to_string(verdict.drive.largestFile) + " bytes");
    }
    return true;
}

/// What a place below the target is called on the drives it lies on: its path with each name
/// written as the first name met in its folder that the drive there takes it for. Where the drive
/// may tell no case apart, names that the broad fold (driveFoldedName) joins are asked of the
/// drive (name_questions.h); names it keeps apart, and any where it tells case apart, keep their
/// own. Two places with one key are one file or folder there.
class DriveKeys {
public:
    DriveKeys(FolderChecks& checks, NameQuestions& questions) : checks_(checks), questions_(questions) {}

    /// The key of the folder `relative` ("" for the target).
    std::string folderKey(const std::string& relative) {
        if (relative.empty()) return {};
        const auto known = folders_.find(relative);
        if (known != folders_.end()) return known->second;
        const auto [folder, name] = splitRelative(relative);
        std::string key = nameKey(folder, name);
        folders_.emplace(relative, key);
        return key;
    }

    /// The key of `name` in the folder `folder`.
    std::string nameKey(const std::string& folder, const std::string& name) {
        std::string key = folderKey(folder);
        if (!key.empty()) key += '/';
        const FolderChecks::Verdict& verdict = checks_.verdict(folder);
        key += verdict.drive.caseBlind ? nameOnDrive(key, verdict, name) : name;
        return key;
    }

private:
    /// The first name met in the folder keyed `folderKey` (its key and a separator) that its drive,
    /// whose verdict is `verdict`, takes `name` for; `name` itself when none. A drive that cannot
    /// be asked is taken to join them: that refuses what might have gone in, where taking one
    /// name for two would lose a file.
    std::string nameOnDrive(const std::string& folderKey, const FolderChecks::Verdict& verdict,
                            const std::string& name) {
        std::vector<std::string>& met = met_[folderKey + driveFoldedName(name)];
        for (const std::string& other : met) {
            if (other == name) return other;
        }
        for (const std::string& other : met) {
            if (questions_.oneName(checks_.open(verdict.standing), other, name).value_or(true)) return other;
        }
        met.push_back(name);
        return name;
    }

    FolderChecks& checks_;
    NameQuestions& questions_;
    std::unordered_map<std::string, std::string> folders_;
    std::unordered_map<std::string, std::vector<std::string>> met_;  // by folder key and folded name
};

/// False, with `error` naming both, when two of `moves`, or one and a folder another needs, would
/// take one name on the drive they land on (keys that are equal), though the pack names them
/// apart.
bool oneNameEach(const std::vector<InstallMove>& moves, DriveKeys& keys, std::string& error) {
    struct Taken {
        size_t move;
        bool folder;
    };
    std::unordered_map<std::string, Taken> taken;
    std::unordered_set<std::string> seenFolders;  // folders of moves already seen
    const auto clash = [&](const Taken& first, const InstallMove& second) {
        return fail(error, kOneNameOnDrive + tools::printableName(moves[first.move].path) + " and " +
                               tools::printableName(second.path));
    };
    for (size_t i = 0; i < moves.size(); ++i) {
        const InstallMove& move = moves[i];
        const auto [folder, name] = splitRelative(move.relative);
        // Folders of one key are one folder there, however the pack writes their names. Members of
        // one folder share its parents, which stand taken as folders once the first one passed.
        if (!folder.empty() && seenFolders.insert(folder).second) {
            for (size_t slash = move.relative.find('/'); slash != std::string::npos;
                 slash = move.relative.find('/', slash + 1)) {
                const auto [at, isNew] =
                    taken.try_emplace(keys.folderKey(move.relative.substr(0, slash)), Taken{i, true});
                if (!isNew && !at->second.folder) return clash(at->second, move);
            }
        }
        const auto [at, isNew] = taken.try_emplace(keys.nameKey(folder, name), Taken{i, false});
        if (!isNew) return clash(at->second, move);
    }
    return true;
}

/// Groups the moves by the file system they land on and lists the folders to make, parents
/// first, each on the file system of the folder it is made in.
class AreaPlan {
public:
    AreaPlan(InstallJournal& journal, FolderChecks& checks, DriveKeys& keys, const std::string& targetPath)
        : journal_(journal), checks_(checks), keys_(keys), targetPath_(targetPath) {
        const FolderChecks::Verdict& target = checks.verdict("");
        journal_.areas.clear();
        journal_.folders.clear();
        StagingArea own;
        own.name = kInstallStagingFolder;
        own.fileSystem = target.fileSystem;
        journal_.areas.push_back(own);
        hostChecked_.push_back(false);
    }

    /// False, with `error`, when the folder the move's staging area goes in cannot be written.
    bool add(InstallMove& move, const FolderChecks::Verdict& verdict, size_t standing, std::string& error) {
        move.area = indexOf(move, verdict.fileSystem, standing);
        if (!hostWritable(move.area, error)) return false;
        // Members of one folder share its parents: they are planned once.
        const size_t last = move.relative.rfind('/');
        if (last == std::string::npos || !planned_.insert(move.relative.substr(0, last)).second) return true;
        size_t i = 0;
        for (size_t slash = move.relative.find('/'); slash != std::string::npos;
             slash = move.relative.find('/', slash + 1), ++i) {
            std::string folder = move.relative.substr(0, slash);
            if (i < standing) continue;
            // Folders the pack names apart that the drive takes for one are one, made once.
            if (!made_.insert(keys_.folderKey(folder)).second) continue;
            journal_.folders.push_back({std::move(folder), {}});
            journal_.areas[move.area].foldersMade += 1;
        }
        return true;
    }

private:
    /// Whether area `area`'s staging folder can be made where it goes, asked once an area: a file
    /// may land in a folder the user may write below one the user may not, the area's host.
    bool hostWritable(uint32_t area, std::string& error) {
        if (hostChecked_[area]) return true;
        hostChecked_[area] = true;
        const std::string& host = journal_.areas[area].host;
        const FolderChecks::Verdict& verdict = checks_.verdict(host);
        if (verdict.state == FolderChecks::State::Usable) return true;
        const std::string path = host.empty() ? targetPath_ : InstallTarget(targetPath_).belowChecked(host);
        return fail(error, cannotWriteMessage(path, verdict.reason) + kAreaHostWhy);
    }

    uint32_t indexOf(const InstallMove& move, const FileSystemId& id, size_t standing) {
        for (size_t i = 0; i < journal_.areas.size(); ++i) {
            if (journal_.areas[i].fileSystem == id) return static_cast<uint32_t>(i);
        }
        // Another file system, reached through a folder below the target that leads there (a link
        // or a mount): its files are staged in the outermost folder there on the move's way, so
        // that every file the install puts there lies below its staging folder, where a save of
        // any part of it looks.
        if (standing == 0) return 0;
        size_t outermost = standing;
        while (outermost > 1 && checks_.verdict(leadingComponents(move.relative, outermost - 1)).fileSystem == id) {
            --outermost;
        }
        StagingArea area;
        area.host = leadingComponents(move.relative, outermost);
        area.name = newAreaFolderName();
        area.token = newAreaToken();
        area.fileSystem = id;
        journal_.areas.push_back(area);
        hostChecked_.push_back(false);
        return static_cast<uint32_t>(journal_.areas.size() - 1);
    }

    InstallJournal& journal_;
    FolderChecks& checks_;
    DriveKeys& keys_;
    const std::string& targetPath_;
    std::vector<bool> hostChecked_;  // by area
    std::unordered_set<std::string> made_;  // by drive key
    std::unordered_set<std::string> planned_;  // parent folders of moves already seen
};

/// Reads what stands at `name` in the open folder `fd` (-1 when it could not be opened), which
/// move `move` replaces, into `aside`. On an overlay only its type, and its size into `copies`:
/// its identity changes when it is copied up, which waits for the room check (copyUpReplaced).
/// False, with errno, when it cannot be told.
bool lookAtReplaced(int fd, const std::string& name, bool overlay, const IdentityReader& identities, size_t move,
                    FileIdentity& aside, std::vector<OverlayCopy>& copies) {
    if (fd < 0) return false;
    if (!overlay) return identities(fd, name, aside);
    struct stat status {};
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    aside.type = fileTypeOf(status.st_mode);
    if (aside.type != FileType::Folder) {
        copies.push_back({move, S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0});
    }
    return true;
}

}  // namespace

bool planMoves(std::istream& pack, const std::vector<ZipEntry>& entries, const std::string& packPath,
               const std::string& target, InstallJournal& journal, std::string& error) {
    JudgedPack judged;
    if (!judgePack(pack, entries, packPath, target, judged, error)) return false;
    std::vector<PackMember>& members = judged.members;
    std::vector<InstallMove> moves(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        moves[i].entry = members[i].entry;
        moves[i].relative = std::move(members[i].relative);
    }
    journal.moves = std::move(moves);
    return true;
}

bool planPlaces(const std::vector<ZipEntry>& entries, int targetFd, const std::string& targetPath,
                const IdentityReader& identities, InstallSteps& steps, InstallJournal& journal,
                std::vector<UniqueFd>& linkFolders, std::vector<OverlayCopy>& copies, std::string& error) {
    journal.links.clear();
    copies.clear();
    const InstallTarget below(targetPath);
    for (InstallMove& move : journal.moves) move.path = below.belowChecked(move.relative);
    if (journal.moves.empty()) return true;
    const std::unordered_set<std::string> folders = plannedFolders(journal.moves);
    // Its scratch folders go as the plan ends: nothing it made stands while the install stages.
    NameQuestions questions(targetFd, steps, identities);
    FolderChecks checks(targetFd, journal.links, identities, linkFolders, questions);
    DriveKeys keys(checks, questions);
    AreaPlan areas(journal, checks, keys, targetPath);
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        InstallMove& move = journal.moves[i];
        const auto [folder, name] = splitRelative(move.relative);
        const FolderChecks::Verdict& verdict = checks.verdict(folder);
        const bool usable = verdict.state == FolderChecks::State::Usable;
        const size_t standing = componentsOf(verdict.standing);
        // Before any look by a name: a drive that keeps names in UTF-16 answers one for a name it
        // cannot hold with an error of its own.
        if (usable && (!fitsLimits(move, verdict, standing, error) ||
                       !driveHolds(move, verdict, standing, entries[move.entry].size, error))) {
            return false;
        }
        // Only in a folder that stands can anything stand at the path: what does is what the move
        // replaces, and nothing else will be.
        move.aside = FileIdentity{};
        if (verdict.exists && usable &&
            !lookAtReplaced(checks.open(folder), name, verdict.drive.overlay, identities, i, move.aside, copies)) {
            return cannotWrite(error, move.path, errno);
        }
        if (move.aside.type == FileType::Folder) return fileFolderClash(error, move.path);
        if (verdict.state == FolderChecks::State::Blocked && folders.count(verdict.blocker) != 0) {
            return fileFolderClash(error, below.belowChecked(verdict.blocker));
        }
        if (verdict.reason == kLinkNotFollowed) return fail(error, unfollowedLinkMessage(verdict.unfollowed));
        if (!usable) return cannotWrite(error, move.path, verdict.reason);
        if (!areas.add(move, verdict, standing, error)) return false;
    }
    if (checks.sawCaseBlind() && !oneNameEach(journal.moves, keys, error)) return false;
    if (!resolveJournal(journal, targetPath)) return cannotWrite(error, targetPath, EINVAL);
    journal.thisRun = true;
    return true;
}

bool copyUpReplaced(InstallJournal& journal, InstallSite& site, const std::vector<OverlayCopy>& copies,
                    std::string& error) {
    FolderOpener opener = site.opener(journal);
    for (const OverlayCopy& copy : copies) {
        InstallMove& move = journal.moves[copy.move];
        const auto [folder, name] = splitRelative(move.relative);
        const int fd = opener.open(folder);
        if (fd < 0) return cannotWrite(error, move.path, errno);
        copyUpForMove(fd, name);
        if (!site.identities(fd, name, move.aside)) return cannotWrite(error, move.path, errno);
        // Another program may have put a folder there since the plan looked.
        if (move.aside.type == FileType::Folder) return fileFolderClash(error, move.path);
    }
    return true;
}

}  // namespace varnu::assets
