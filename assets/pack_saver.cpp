#include "assets/pack_saver.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/deflate_pieces.h"
#include "assets/install/drive_names.h"
#include "assets/install/folder_lock.h"
#include "assets/install_traces.h"
#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/parallel_deflate.h"
#include "assets/zip_writer.h"
#include "core/atomic_file.h"
#include "core/atomic_file_stream.h"
#include "core/crc32.h"
#include "core/open_file_limit.h"
#include "core/unique_fd.h"
#include "tools/output_paths.h"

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
    std::string shown(const fs::path& walked) const {
        const fs::path below = relative(walked);
        return below.empty() || below == "." ? given.string() : (given / below).string();
    }
};

struct PackMembers {
    std::vector<DeflateSource> files;  // the paths as the walk gave them (SourceWalk::shown names them)
    std::vector<std::string> names;    // "Data/" + canonical path relative to the canonical source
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

const char* const kLeadsOut = "a link that leads out of the folder";

/// Whether the walk stands at a link to a folder outside the source, which it does not enter: a
/// folder of the tree that is not saved must not go unnoticed. One inside the source is passed
/// over unnamed: its files are saved under their own places.
bool leadsOut(const fs::directory_entry& entry, const fs::path& canonicalSource) {
    std::error_code ignored;
    if (!entry.is_symlink(ignored) || !fs::is_directory(fs::status(entry.path(), ignored))) return false;
    const fs::path canonical = fs::canonical(entry.path(), ignored);
    if (ignored) return false;
    const fs::path relative = canonical.lexically_relative(canonicalSource);
    return relative.empty() || *relative.begin() == "..";
}

bool countsAsFile(const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_symlink(ignored)) return fs::is_regular_file(fs::status(entry.path(), ignored));
    return entry.is_regular_file(ignored);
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

/// Whether the walk stands at an install's staging folder: a folder itself, as the walk enters
/// no link to one.
bool isStagingFolder(const fs::directory_entry& entry) {
    std::error_code ignored;
    return isInstallStagingName(entry.path().filename().string()) && entry.is_directory(ignored) &&
           !entry.is_symlink(ignored);
}

/// False, with `error`, when the staging folder at `staging` in `folder` (as the message names
/// them) holds an install that is running or was cut off, which has left `folder` half old, half
/// new, or when that cannot be told (refusedSaveMessage).
bool settled(const StagingTrace& trace, const std::string& folder, const std::string& staging, std::string& error) {
    if (trace.state == StagingState::Settled) return true;
    return fail(error, refusedSaveMessage(trace, folder, staging));
}

/// Steps the walk past the staging folder it stands at, into which it never goes. False, with
/// `error`, when it is not settled.
bool passOverStaging(fs::recursive_directory_iterator& walk, const SourceWalk& source, std::string& error) {
    walk.disable_recursion_pending();
    const fs::path staging = walk->path();
    return settled(stagingTraceAt(staging.string()), source.shown(staging.parent_path()), source.shown(staging), error);
}

/// "could not read " + `path`, and why when the save has more folders open than it may: the
/// one reason the user can do something about.
std::string unreadableMessage(const std::string& path, int reason) {
    const bool tooMany = reason == EMFILE || reason == ENFILE;
    return "could not read " + path + (tooMany ? ": " + std::string(std::strerror(reason)) : "");
}

/// Locks the folder the walk stands at, which it is about to enter, shared until the save ends
/// (FolderTreeLocks::lockEntered). False, with `error`, when an install into it (or a save of it)
/// holds it, or it cannot be opened: a folder the save does not hold could change under it.
bool enterFolder(const fs::path& walked, const SourceWalk& source, FolderTreeLocks& locks, std::string& error) {
    const UniqueFd folder(::open(walked.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const FolderLockResult lock = folder.valid() ? locks.lockEntered(folder.get()) : FolderLockResult::Failed;
    const int reason = errno;
    if (lock == FolderLockResult::Taken) return true;
    if (lock == FolderLockResult::Failed) return fail(error, unreadableMessage(source.shown(walked), reason));
    return fail(error, "An install into " + source.shown(walked) + ", or a save of it, is running, and it lies " +
                           "inside " + source.given.string() + ", so nothing was saved: save again once it has ended.");
}

/// The path through which the folder open at `fd` is walked (see SourceWalk::root); "" when the
/// system shows none.
std::string walkablePath(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat opened {}, seen {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &seen) != 0) return {};
    return opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino ? path : std::string();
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

/// Every file to save, in the order the walk yields them, each folder it enters locked by
/// `locks`. False, with `error` saying why, when the walk or the canonical form could not read a
/// path (a save that silently left out a folder it could not open would look complete), when a
/// staging folder holds an install that is not settled, or when a folder cannot be locked.
bool collectMembers(const SourceWalk& source, FolderTreeLocks& locks, PackMembers& members, std::string& error) {
    std::error_code walkError;
    const fs::path canonicalSource = fs::canonical(source.root, walkError);
    fs::recursive_directory_iterator walk;
    if (!walkError) walk = fs::recursive_directory_iterator(source.root, walkError);
    if (walkError) return fail(error, "could not read " + source.given.string());
    fs::path last = source.root;
    for (; !walkError && walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
        const fs::directory_entry& entry = *walk;
        last = entry.path();
        // Staged files are an install's, not the folder's: half of a pack that is not in place
        // yet, or the files it moved aside.
        if (isStagingFolder(entry)) {
            last = entry.path().parent_path();  // the walk reads on around it
            if (!passOverStaging(walk, source, error)) return false;
            continue;
        }
        if (leadsOut(entry, canonicalSource)) {
            leaveOut(source.relative(entry.path()), kLeadsOut, members);
            continue;
        }
        std::error_code unknown;
        if (entry.is_directory(unknown) && !entry.is_symlink(unknown)) {
            if (!enterFolder(entry.path(), source, locks, error)) return false;
            continue;
        }
        if (!countsAsFile(entry)) continue;
        std::error_code unreadable;
        const fs::path canonical = fs::canonical(entry.path(), unreadable);
        const uintmax_t size = unreadable ? 0 : fs::file_size(canonical, unreadable);
        if (unreadable) return fail(error, "could not read " + source.shown(entry.path()));
        const fs::path relative = canonical.lexically_relative(canonicalSource);
        // A link leading out of the folder may point at something private, and no installer
        // would take the climbing name it would get.
        if (relative.empty() || *relative.begin() == "..") {
            leaveOut(source.relative(entry.path()), kLeadsOut, members);
            continue;
        }
        // Half-written files of a stopped or killed run are no assets; said, so none goes unnoticed.
        if (isUnfinishedFileName(canonical.filename().string())) {
            leaveOut(relative, "an unfinished file a stopped or killed run left", members);
            continue;
        }
        const std::string name = kPackDataPrefix + relative.generic_string();
        // A pack must install whole: a name the installer refuses would make it refuse the pack.
        if (!packRelativePath(name)) {
            leaveOut(relative, "a pack cannot carry that name", members);
            continue;
        }
        // A link to a file the pack holds already would make a second member of that name, which
        // no install could take: the link is left out, and the file itself takes the place of a
        // link that came first.
        const auto taken = members.byName.find(name);
        if (taken != members.byName.end()) {
            DeflateSource& first = members.files[taken->second];
            const bool linkCameFirst = !entry.is_symlink(unreadable) && fs::is_symlink(first.path, unreadable);
            const fs::path link = linkCameFirst ? fs::path(first.path) : entry.path();
            leaveOut(source.relative(link), "a link to a file the pack holds already", members);
            if (linkCameFirst) first.path = entry.path().string();
            continue;
        }
        members.byName.emplace(name, members.files.size());
        members.files.push_back({entry.path().string(), static_cast<uint64_t>(size)});
        members.names.push_back(name);
    }
    if (!walkError) return true;
    // The walk fails entering a folder it met last, or reading on in the folder around it.
    std::error_code ignored;
    const fs::path folder = fs::is_directory(fs::symlink_status(last, ignored)) ? last : last.parent_path();
    return fail(error, unreadableMessage(source.shown(folder), walkError.value()));
}

std::string busyMessage(const std::string& source, const BusyFolder& busy) {
    switch (busy.at) {
        case BusyAt::Folder: break;
        case BusyAt::Inside:
            return "An install or a save is running in a folder inside " + source +
                   ", or a save of a folder holding it is running, so nothing was saved: save again once it has "
                   "ended.";
        case BusyAt::Above:
            return "An install into " + busy.path + ", or a save of it, is running, and " + source +
                   " lies inside it, so nothing was saved: save again once it has ended.";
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
    if (!fs::is_directory(fs::status(sourceFolder, ignored))) return failed(result, "there is nothing at " + sourceFolder);
    // An install holds these locks while it writes the folder, a folder above it or one inside
    // it: taken, no such install starts before the save is done, and none is half-way through.
    // Named as its drive stores it: where it tells no case apart, an install into it typed in
    // another case locks it named so too.
    const UniqueFd folder(::open(storedCasePath(sourceFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FolderTreeLocks locks;
    const FolderLockResult lock = folder.valid() ? locks.lock(folder.get(), sourceFolder) : FolderLockResult::Failed;
    if (lock == FolderLockResult::Busy) return failed(result, busyMessage(sourceFolder, locks.busy()));
    if (lock != FolderLockResult::Taken) return failed(result, "could not read " + sourceFolder);
    if (seams.locked) seams.locked();
    // Walked through the folder it holds, whatever its path leads to by now.
    const SourceWalk source{walkablePath(folder.get()), sourceFolder};
    if (source.root.empty()) return failed(result, "could not read " + sourceFolder);

    // The walk holds each folder it enters open, for its lock: many more than a process is let
    // open by default.
    raiseOpenFileLimit();
    PackMembers members;
    std::string error;
    if (!checkFoldersAbove(sourceFolder, folder.get(), error) || !collectMembers(source, locks, members, error)) {
        return failed(result, error);
    }
    result.leftOut = members.leftOut;
    std::cerr << members.leftOutLines;

    removeStaleTemporaries(packPath);
    AtomicFileStream out(packPath);
    if (!out.isOpen()) return failed(result, "could not write " + packPath);
    std::vector<ZipCentralRecord> records;
    ZipWriter writer{&out, &records, &result, limits};

    // A member the writer refused is a fault of the file when the stream is still sound.
    const auto refused = [&](const std::string& name) {
        return failed(result, out.good() ? "could not compress " + name : "could not write " + packPath);
    };
    const std::string description = packDescription(packName, members.files.size());
    if (!writer.add(kPackDescriptionName, std::vector<uint8_t>(description.begin(), description.end()))) {
        return refused(kPackDescriptionName);
    }

    const uint64_t total = members.files.size();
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
            return failed(result, "could not read " + source.shown(members.files[outcome.source].path));
        case DeflateOutcome::Kind::Changed:
            return failed(result, source.shown(members.files[outcome.source].path) + " changed while it was being saved");
        case DeflateOutcome::Kind::Undeflatable: return refused(members.names[outcome.source]);
        case DeflateOutcome::Kind::Refused:
            return stopped ? failed(result, "stopped") : refused(members.names[outcome.source]);
    }
    if (!writer.writeDirectory() || !out.commit()) return failed(result, "could not write " + packPath);

    result.files = records.size();
    const uintmax_t size = fs::file_size(packPath, ignored);
    result.packedBytes = size == static_cast<uintmax_t>(-1) ? ~uint64_t(0) : static_cast<uint64_t>(size);
    result.ok = true;
    return result;
}

}  // namespace varnu::assets
