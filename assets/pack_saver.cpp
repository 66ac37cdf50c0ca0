#include "assets/pack_saver.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "assets/deflate_pieces.h"
#include "assets/install/drive_names.h"
#include "assets/install/folder_lock.h"
#include "assets/install/folder_opener.h"
#include "assets/install_traces.h"
#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/parallel_deflate.h"
#include "assets/stamped_read.h"
#include "assets/walked_folders.h"
#include "assets/zip_writer.h"
#include "core/atomic_file.h"
#include "core/atomic_file_stream.h"
#include "core/crc32.h"
#include "core/folder_listing.h"
#include "core/open_file_limit.h"
#include "core/unique_fd.h"
#include "tools/output_paths.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

// Worker threads when the system does not tell its cores.
constexpr unsigned kFallbackThreads = 4;

/// The source as the walk reads it, through the folder the save opened and locked, and as it was
/// given, for the messages.
struct SourceWalk {
    fs::path root;   // the open folder's own entry in /proc/self/fd: a link on the way re-pointed
                     // since the save opened it cannot lead the walk elsewhere
    fs::path given;  // the source as given

    /// `walked` (root or a path below it) relative to the source.
    fs::path relative(const fs::path& walked) const { return walked.lexically_relative(root); }
    /// `walked` as the user names it.
    std::string shown(const fs::path& walked) const { return named(relative(walked)); }
    /// The path `below` the source as the user names it.
    std::string named(const fs::path& below) const {
        return below.empty() || below == "." ? given.string() : (given / below).string();
    }
};

struct PackMembers {
    std::vector<DeflateSource> files;  // the paths as the walk gave them (SourceWalk::shown names them)
    std::vector<std::string> names;    // "Data/" + canonical path relative to the canonical source
    std::vector<bool> links;           // the file was found through a link
    std::unordered_map<std::string, size_t> byName;
    uint64_t leftOut = 0;
    std::string leftOutLines;  // said once the save goes ahead: a refused save leaves nothing out
};

PackResult failed(PackResult result, const std::string& message) {
    result.files = 0;
    result.packedBytes = 0;
    result.ok = false;
    result.error = message;
    return result;
}

/// False, with `message` in `error`.
bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

/// Notes a file that is not saved, and why, for standard error, and counts it.
void leaveOut(const fs::path& relative, const char* why, PackMembers& members) {
    members.leftOutLines +=
        "  left out of the pack: " + tools::quotedPath(relative.generic_string()) + " (" + why + ")\n";
    ++members.leftOut;
}

/// False, with `error`, when the staging folder at `staging` in `folder` (as the message names
/// them) holds an install that is running or was cut off, which has left `folder` half old, half
/// new, or when that cannot be told (refusedSaveMessage).
bool settled(const StagingTrace& trace, const std::string& folder, const std::string& staging, std::string& error) {
    if (trace.state == StagingState::Settled) return true;
    return fail(error, refusedSaveMessage(trace, folder, staging));
}

/// Looks into the staging folder `name` in the folder the walk reads (open at `holder`, at
/// `holderRelative` below the source), into which it never goes. False, with `error`, when it is
/// not settled.
bool passOverStaging(int holder, const fs::path& holderRelative, const std::string& name, const SourceWalk& source,
                     std::string& error) {
    return settled(stagingTraceIn(holder, name), source.named(holderRelative), source.named(holderRelative / name),
                   error);
}

/// "could not read " + `path` (as printableName shows it) + ": " + the system's words for
/// `reason`; and where the process, or the system, may open no more files, what the user can do
/// about it.
std::string unreadableMessage(const std::string& path, int reason) {
    std::string message =
        "could not read " + tools::printableName(path) + ": " + std::strerror(reason != 0 ? reason : EIO);
    if (reason == EMFILE) {
        message += ". Let this program hold more files open at once (raise the limit of open files, \"ulimit -n\" in "
                   "the shell that starts it), then save again.";
    } else if (reason == ENFILE) {
        message += ". Close some programs, then save again.";
    }
    return message;
}

/// The path through which the folder open at `fd` is walked (see SourceWalk::root); "" when the
/// system shows none.
std::string walkablePath(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat opened {}, seen {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &seen) != 0) return {};
    if (opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino) return path;
    errno = ENOENT;
    return {};
}

/// The folders above `source` as its text names them, nearest first ("a/b/c" gives "a/b" and
/// "a", "/x/y" gives "/x" and "/").
std::vector<fs::path> namedFoldersAbove(const std::string& source) {
    fs::path folder = fs::path(source).lexically_normal();
    if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();  // "out/" is "out"
    std::vector<fs::path> above;
    for (fs::path parent = folder.parent_path(); !parent.empty() && parent != folder; parent = folder.parent_path()) {
        above.push_back(parent);
        folder = parent;
    }
    return above;
}

/// False, with `error`, when a folder above the source holds an install that is not settled: the
/// source is then part of that install's folder. Looked for both above the path as given and up
/// the real parent chain, which differ where the path passes a link: a path through a target's
/// link reaches a part of that install without passing its target.
bool checkFoldersAbove(const std::string& source, int sourceFd, std::string& error) {
    std::vector<std::pair<std::string, UniqueFd>> folders;
    for (const fs::path& folder : namedFoldersAbove(source)) {
        folders.emplace_back(folder.string(), UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
    }
    std::string up = source;
    for (UniqueFd& folder : openFoldersAbove(sourceFd)) {
        up += "/..";
        const std::string path = openFolderPath(folder.get());
        folders.emplace_back(path.empty() ? up : path, std::move(folder));
    }
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat status {};
    if (::fstat(sourceFd, &status) == 0) seen.insert({status.st_dev, status.st_ino});
    // A target's own staging folder is named before a staging area, which only reaches the source.
    std::string unsettled;
    for (const auto& [path, folder] : folders) {
        if (!folder.valid() || ::fstat(folder.get(), &status) != 0) continue;
        if (!seen.insert({status.st_dev, status.st_ino}).second) continue;
        const StagingTrace trace = installTraceIn(folder.get());
        std::string why;
        if (settled(trace, path, trace.name.empty() ? path : (fs::path(path) / trace.name).string(), why)) continue;
        if (!trace.area) return fail(error, why);
        if (unsettled.empty()) unsettled = why;
    }
    return unsettled.empty() || fail(error, unsettled);
}

const char* const kLeadsOut = "a link that leads out of the folder";
const char* const kUnfinished = "an unfinished file a stopped or killed run left";
const char* const kCannotCarry = "a pack cannot carry that name";

/// A folder the walk reads: open, and below the source locked shared, until the walk has read it
/// and every folder inside it.
struct OpenFolder {
    OpenFolder(int fd, fs::path below) : listing(fd), relative(std::move(below)) {}
    FolderListing listing;
    fs::path relative;  // below the source; empty for the source
    size_t noted = 0;   // its number in WalkedFolders
    struct stat status {};
};

/// Finds every file to save, in the order the walk meets them: each folder's entries in the order
/// the file system lists them, a folder inside read where it is met. It holds open only the
/// folders on the way from the source to the one it reads, each but the source (which the save
/// holds already) locked shared while the walk is in it, so that an install running into any of
/// them meets it. Each folder is noted in WalkedFolders before its entries are listed, and each
/// file's status as the walk finds it, for the save to look at again once every file is read.
class MemberWalk {
public:
    MemberWalk(const SourceWalk& source, WalkedFolders& folders, PackMembers& members, const SaveSeams& seams)
        : source_(source), folders_(folders), members_(members), seams_(seams) {}

    /// Walks the source open at `sourceFd`. False, with `error` saying why, when a folder or a
    /// file's status cannot be read (a save that silently left out a folder it could not open
    /// would look complete), when a staging folder holds an install that is not settled, or when
    /// an install into a folder inside holds it.
    bool run(int sourceFd, std::string& error) {
        std::error_code unreadable;
        canonicalSource_ = fs::canonical(source_.root, unreadable);
        if (unreadable) return fail(error, unreadableMessage(source_.given.string(), unreadable.value()));
        if (!open(heldCopy(sourceFd), {}, error)) return false;
        while (!way_.empty()) {
            OpenFolder& folder = *way_.back();
            bool failed = false;
            if (const dirent* entry = folder.listing.next(failed)) {
                folders_.listed(folder.noted, *entry);
                if (!visit(folder, *entry, error)) return false;
                continue;
            }
            if (failed) return fail(error, unreadableMessage(source_.named(folder.relative), errno));
            const std::string relative = folder.relative.string();
            way_.pop_back();
            if (seams_.folderRead) seams_.folderRead(relative);
        }
        return true;
    }

private:
    /// Goes into the folder open at `fd` (its listing takes it), at `relative` below the source.
    bool open(int fd, fs::path relative, std::string& error) {
        auto folder = std::make_unique<OpenFolder>(fd, std::move(relative));
        if (!folder->listing.isOpen() ||
            !folders_.note(folder->listing.fd(), folder->relative.string(), folder->noted, folder->status)) {
            return fail(error, unreadableMessage(source_.named(folder->relative), errno));
        }
        way_.push_back(std::move(folder));
        return true;
    }

    bool visit(const OpenFolder& folder, const dirent& entry, std::string& error) {
        const std::string name = entry.d_name;
        const fs::path relative = folder.relative / name;
        unsigned char type = entry.d_type;
        struct stat status {};
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (::fstatat(folder.listing.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return fail(error, unreadableMessage(source_.named(relative), errno));
            }
            type = IFTODT(status.st_mode);
        }
        switch (type) {
            case DT_DIR:
                // Staged files are an install's, not the folder's: half of a pack that is not in
                // place yet, or the files it moved aside.
                if (isInstallStagingName(name)) {
                    return passOverStaging(folder.listing.fd(), folder.relative, name, source_, error);
                }
                return enter(folder, name, relative, error);
            case DT_LNK: return visitLink(relative, error);
            case DT_REG: break;
            default: return true;
        }
        // Half-written files of a stopped or killed run are no assets; said, so none goes unnoticed.
        if (isUnfinishedFileName(name)) {
            leaveOut(relative, kUnfinished, members_);
            return true;
        }
        const bool inodeMayChange = folders_.inodeMayChange(status, folder.listing.fd(), name.c_str());
        add(relative, relative, status, inodeMayChange, false);
        return true;
    }

    bool enter(const OpenFolder& parent, const std::string& name, const fs::path& relative, std::string& error) {
        UniqueFd fd(openFolderIn(parent.listing.fd(), name));
        struct stat status {};
        if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
            return fail(error, unreadableMessage(source_.named(relative), errno));
        }
        // A folder met again inside itself (a bind mount) is read where it was met first.
        for (const auto& onTheWay : way_) {
            if (onTheWay->status.st_dev == status.st_dev && onTheWay->status.st_ino == status.st_ino) return true;
        }
        if (tryLockFolderShared(fd.get()) == FolderLockResult::Busy) {
            return fail(error, "An install into " + tools::printableName(source_.named(relative)) +
                                   ", or a save of it, is running, and it lies inside " +
                                   tools::printableName(source_.given.string()) +
                                   ", so nothing was saved: save again once it has ended.");
        }
        return open(fd.release(), relative, error);
    }

    /// A link to a file is saved with the file's content, under the file's own place; a link to a
    /// folder is not entered. One that leads out of the folder is left out, and named: it may
    /// point at something private, a folder of the tree that is not saved must not go unnoticed,
    /// and no installer would take the climbing name it would get.
    bool visitLink(const fs::path& relative, std::string& error) {
        const fs::path walked = source_.root / relative;
        struct stat status {};
        // Broken, or to what is neither a file nor a folder.
        if (::stat(walked.c_str(), &status) != 0 || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))) return true;
        std::error_code unreadable;
        const fs::path canonical = fs::canonical(walked, unreadable);
        if (S_ISDIR(status.st_mode)) {
            if (!unreadable && !isInside(canonical)) leaveOut(relative, kLeadsOut, members_);
            return true;
        }
        if (unreadable) return fail(error, unreadableMessage(source_.named(relative), unreadable.value()));
        const fs::path place = canonical.lexically_relative(canonicalSource_);
        if (!isInside(canonical)) {
            leaveOut(relative, kLeadsOut, members_);
        } else if (isUnfinishedFileName(place.filename().string())) {
            leaveOut(place, kUnfinished, members_);
        } else {
            add(place, relative, status, folders_.inodeMayChange(status, AT_FDCWD, walked.c_str()), true);
        }
        return true;
    }

    bool isInside(const fs::path& canonical) const {
        const fs::path relative = canonical.lexically_relative(canonicalSource_);
        return !relative.empty() && *relative.begin() != "..";
    }

    /// The file at `place` below the source, found at `relative` (a link to it, or itself) with
    /// `status`, as a member; left out, and named, when it cannot be.
    void add(const fs::path& place, const fs::path& relative, const struct stat& status, bool inodeMayChange,
             bool link) {
        const std::string name = kPackDataPrefix + place.generic_string();
        // A pack must install whole: a name the installer refuses would make it refuse the pack.
        if (!packRelativePath(name)) {
            leaveOut(place, kCannotCarry, members_);
            return;
        }
        DeflateSource file{(source_.root / relative).string(), static_cast<uint64_t>(status.st_size), true,
                           inodeMayChange, fileStampOf(status)};
        // A link to a file the pack holds already would make a second member of that name, which
        // no install could take: the link is left out, and the file itself takes the place of a
        // link that came first.
        const auto taken = members_.byName.find(name);
        if (taken != members_.byName.end()) {
            const size_t first = taken->second;
            const bool linkCameFirst = !link && members_.links[first];
            const fs::path named = linkCameFirst ? source_.relative(members_.files[first].path) : relative;
            leaveOut(named, "a link to a file the pack holds already", members_);
            if (linkCameFirst) {
                members_.files[first] = std::move(file);
                members_.links[first] = false;
            }
            return;
        }
        members_.byName.emplace(name, members_.files.size());
        members_.files.push_back(std::move(file));
        members_.names.push_back(name);
        members_.links.push_back(link);
    }

    const SourceWalk& source_;
    WalkedFolders& folders_;
    PackMembers& members_;
    const SaveSeams& seams_;
    fs::path canonicalSource_;
    std::vector<std::unique_ptr<OpenFolder>> way_;  // from the source to the folder read now
};

/// Tells `walked` which folder the pack is written in (the nearest that stands, when the save
/// makes the pack's folders): changed by the save itself, it is looked at by its listing alone.
void noteThePacksFolder(const std::string& packPath, WalkedFolders& walked) {
    fs::path folder = fs::path(packPath).parent_path();
    std::string made;
    struct stat status {};
    while (::stat(folder.empty() ? "." : folder.c_str(), &status) != 0) {
        if (errno != ENOENT || folder.empty() || folder == folder.parent_path()) return;
        made = folder.filename().string();
        folder = folder.parent_path();
    }
    walked.writesInto(status, made);
}

std::string busyMessage(const std::string& sourceFolder, const BusyFolder& busy) {
    const std::string source = tools::printableName(sourceFolder);
    switch (busy.at) {
        case BusyAt::Folder: break;
        case BusyAt::Inside:
            return "An install or a save is running in a folder inside " + source +
                   ", or a save of a folder holding it is running, so nothing was saved: save again once it has "
                   "ended.";
        case BusyAt::Above:
            return "An install into " + tools::printableName(busy.path) + ", or a save of it, is running, and " +
                   source + " lies inside it, so nothing was saved: save again once it has ended.";
    }
    return "An install into " + source + " is running.";
}

unsigned workerThreads(unsigned asked) {
    if (asked > 0) return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : kFallbackThreads;
}

}  // namespace

PackResult savePack(const std::string& sourceFolder, const std::string& packPath, const std::string& packName,
                    const ProgressCallback& progress, const std::atomic<bool>& stop, const ZipLimits& limits,
                    unsigned threads) {
    return savePack(sourceFolder, packPath, packName, progress, stop, limits, threads, SaveSeams{});
}

PackResult savePack(const std::string& sourceFolder, const std::string& packPath, const std::string& packName,
                    const ProgressCallback& progress, const std::atomic<bool>& stop, const ZipLimits& limits,
                    unsigned threads, const SaveSeams& seams) {
    PackResult result;
    std::error_code ignored;
    if (!fs::is_directory(fs::status(sourceFolder, ignored))) {
        return failed(result, "there is nothing at " + tools::printableName(sourceFolder));
    }
    // The walk holds every folder on its way down: a deep tree needs more than the usual soft limit.
    raiseOpenFileLimit();
    // An install holds these locks while it writes the folder, a folder above it or one inside
    // it: taken, no such install starts before the save is done, and none is half-way through.
    // Named as its drive stores it: where it tells no case apart, an install into it typed in
    // another case locks it named so too.
    const UniqueFd folder(::open(storedCasePath(sourceFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FolderTreeLocks locks;
    const FolderLockResult lock = folder.valid() ? locks.lock(folder.get(), sourceFolder) : FolderLockResult::Failed;
    if (lock == FolderLockResult::Busy) return failed(result, busyMessage(sourceFolder, locks.busy()));
    if (lock != FolderLockResult::Taken) return failed(result, unreadableMessage(sourceFolder, errno));
    if (seams.locked) seams.locked();
    // Walked through the folder it holds, whatever its path leads to by now.
    const SourceWalk source{walkablePath(folder.get()), sourceFolder};
    if (source.root.empty()) return failed(result, unreadableMessage(sourceFolder, errno));

    PackMembers members;
    WalkedFolders walked(fs::path(packPath).filename().string());
    MemberWalk walk(source, walked, members, seams);
    std::string error;
    if (!checkFoldersAbove(sourceFolder, folder.get(), error) || !walk.run(folder.get(), error)) {
        return failed(result, error);
    }
    result.leftOut = members.leftOut;

    noteThePacksFolder(packPath, walked);
    removeStaleTemporaries(packPath);
    const std::string cannotWrite = "could not write " + tools::printableName(packPath);
    AtomicFileStream out(packPath);
    if (!out.isOpen()) return failed(result, cannotWrite);
    std::vector<ZipCentralRecord> records;
    ZipWriter writer{&out, &records, &result, limits};

    // A member the writer refused is a fault of the file when the stream is still sound.
    const auto refused = [&](const std::string& name) {
        return failed(result, out.good() ? "could not compress " + tools::printableName(name) : cannotWrite);
    };
    const std::string description = packDescription(packName, members.files.size());
    if (!writer.add(kPackDescriptionName, std::vector<uint8_t>(description.begin(), description.end()))) {
        return refused(kPackDescriptionName);
    }

    const uint64_t total = members.files.size();
    const auto changed = [&](const std::string& path) {
        return failed(result, tools::printableName(path) + " changed while it was being saved");
    };
    bool stopped = false;
    uint32_t crc = 0;
    const auto take = [&](const DeflatedPiece& piece) {
        if (stop.load()) {
            stopped = true;
            return false;
        }
        const std::string& name = members.names[piece.source];
        const uint64_t size = members.files[piece.source].size;
        crc = piece.first ? piece.crc : crc32Combine(crc, piece.crc, piece.inputSize);
        if (piece.first && piece.last) {
            if (!writer.addDeflated(name, size, crc, *piece.bytes)) return false;
        } else {
            if (piece.first && !writer.beginMember(name, size, deflatedSizeBound(size))) return false;
            if (!writer.appendData(piece.bytes->data(), piece.bytes->size())) return false;
            if (piece.last && !writer.finishMember(crc)) return false;
        }
        const uint64_t i = piece.source;
        if (piece.last && progress && (i % 200 == 0 || i + 1 == total)) progress(i + 1, total);
        return true;
    };
    const DeflateOutcome outcome = deflateInOrder(members.files, workerThreads(threads), take);
    switch (outcome.kind) {
        case DeflateOutcome::Kind::Done: break;
        case DeflateOutcome::Kind::Unreadable:
            return failed(result, unreadableMessage(source.shown(members.files[outcome.source].path), outcome.reason));
        case DeflateOutcome::Kind::Changed:
            return changed(source.shown(members.files[outcome.source].path));
        case DeflateOutcome::Kind::Undeflatable: return refused(members.names[outcome.source]);
        case DeflateOutcome::Kind::Refused:
            return stopped ? failed(result, "stopped") : refused(members.names[outcome.source]);
    }
    // Every file is read. An install that began below the source once the walk had passed has
    // changed a folder the walk noted by now, unless it has changed nothing yet. One into a folder
    // above that the save could not lock has its record there from before its first move to
    // after its last: looked for first, so that one which moved a file before the walk and moves
    // another after the look at the folders is found.
    if (!checkFoldersAbove(sourceFolder, folder.get(), error)) return failed(result, error);
    if (const std::optional<std::string> changedFolder = walked.firstChanged(folder.get())) {
        return changed(source.named(*changedFolder));
    }
    std::cerr << members.leftOutLines;
    if (!writer.writeDirectory() || !out.commit()) return failed(result, cannotWrite);

    result.files = records.size();
    const uintmax_t size = fs::file_size(packPath, ignored);
    result.packedBytes = size == static_cast<uintmax_t>(-1) ? ~uint64_t(0) : static_cast<uint64_t>(size);
    result.ok = true;
    return result;
}

}  // namespace varnu::assets
