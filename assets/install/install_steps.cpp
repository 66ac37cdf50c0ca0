// Every change an install makes to the file system, numbered and shown to the watcher first;
// and the moves that never replace another program's file, as each drive takes them.

#include "assets/install/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/name_fold.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

/// On a drive whose renames restamp a file, the regular file about to be renamed, held open with
/// the modification time it has, which it is given back once renamed: through the file held open,
/// so that only that file is, whatever another program puts at either name meanwhile.
class KeptModifiedTime {
public:
    KeptModifiedTime(bool restamps, int folder, const std::string& name) {
        // Only a regular file: opening anything else can act (a device, a pipe's reader).
        struct stat status {};
        if (!restamps || ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
            return;
        }
        file_.reset(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file_.valid() || ::fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            file_.reset();
            return;
        }
        times_[0] = status.st_atim;
        times_[1] = status.st_mtim;
    }

    /// Gives the file its time back, at best: where it cannot be (another user's file), it keeps
    /// the rename's, and the install finds it changed.
    void giveBack() const {
        // Both times, as read: fusefat takes no change of one time alone.
        if (file_.valid()) ::futimens(file_.get(), times_);
    }

private:
    UniqueFd file_;
    struct timespec times_[2] {};
};

/// What `a` or `b` refuses.
MoveRefusals either(const MoveRefusals& a, const MoveRefusals& b) {
    return {a.keepingRename || b.keepingRename, a.secondName || b.secondName};
}

/// The answers to a rename told to keep what stands at the new name from a drive that cannot.
bool refusesKeepingRename(int error) { return error == EINVAL || error == ENOSYS; }

/// The answers to a second name that leave only the look and the rename: the drive makes none, or
/// (EMLINK, not the drive's way) this file has all the names it may have.
bool refusesSecondName(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

/// Whether `name` in `folder` is a folder, which has no second name on any drive.
bool isFolder(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

/// A rename where nothing stood a moment before: on a drive that refuses both other ways, a file
/// another program saves at `to` in between is replaced.
bool renameWhereNothingStands(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    struct stat status {};
    if (::fstatat(toFolder, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

}  // namespace

InstallSteps::InstallSteps(StepWatcher watcher, MoveRefusals pretend)
    : watcher_(std::move(watcher)), pretend_(pretend) {
    forgetDrivesOfReusableMounts();
}

bool InstallSteps::take(InstallStepKind kind) {
    const uint64_t step = kind == InstallStepKind::BackgroundSync ? 0 : taken_.fetch_add(1) + 1;
    const int failure = watcher_ ? watcher_(step, kind) : 0;
    if (failure == 0) return true;
    errno = failure;
    return false;
}

bool InstallSteps::makeFolder(int folder, const std::string& name, mode_t mode) {
    return take(InstallStepKind::MakeFolder) && ::mkdirat(folder, name.c_str(), mode) == 0;
}

bool InstallSteps::removeFolder(int folder, const std::string& name) {
    return take(InstallStepKind::RemoveFolder) && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

bool InstallSteps::unlink(int folder, const std::string& name) {
    return take(InstallStepKind::Unlink) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

bool InstallSteps::moveNew(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (!take(InstallStepKind::Rename)) return false;
    DriveId drive;
    const bool known = driveOfOpen(toFolder, drive);
    const DriveTraits traits = known ? driveTraitsOn(drive, toFolder) : DriveTraits{};
    const MoveRefusals refused = either(pretend_, traits.refusedMoves);
    const KeptModifiedTime kept(traits.renameRestamps, fromFolder, from);
    if (!refused.keepingRename) {
        if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
            kept.giveBack();
            return true;
        }
        if (!refusesKeepingRename(errno)) return false;
        if (known) learnRefusedMoves(drive, {true, false});
    }
    if (!refused.secondName) {
        // Made where nothing stands, else refused: the first name then goes as a step of its own.
        if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) return unlink(fromFolder, from);
        if (!refusesSecondName(errno)) return false;
        if (known && errno != EMLINK && !isFolder(fromFolder, from)) learnRefusedMoves(drive, {false, true});
    }
    {
        // Two of the install's moves whose names the drive takes for one (a pair the plan missed)
        // must not both find the name free: one would rename over the other's file. Such names
        // have one shape, and so one lock; moves to names of other shapes go on side by side.
        const size_t lock = std::hash<std::string>{}(driveNameShape(to)) % lookThenRename_.size();
        const std::lock_guard<std::mutex> hold(lookThenRename_[lock]);
        if (!renameWhereNothingStands(fromFolder, from, toFolder, to)) return false;
    }
    kept.giveBack();
    return true;
}

bool InstallSteps::moveIntoBucket(int fromFolder, const std::string& from, int bucket, const std::string& to) {
    if (!take(InstallStepKind::Rename)) return false;
    DriveId drive;
    const bool restamps = driveOfOpen(bucket, drive) && driveTraitsOn(drive, bucket).renameRestamps;
    const KeptModifiedTime kept(restamps, fromFolder, from);
    if (::renameat(fromFolder, from.c_str(), bucket, to.c_str()) != 0) return false;
    kept.giveBack();
    return true;
}

bool InstallSteps::replace(int folder, const std::string& from, const std::string& to) {
    return take(InstallStepKind::Rename) && ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool InstallSteps::link(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return take(InstallStepKind::Link) && ::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0;
}

int InstallSteps::createFile(int folder, const std::string& name, bool exclusive) {
    if (!take(InstallStepKind::CreateFile)) return -1;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    return ::openat(folder, name.c_str(), flags, 0644);
}

bool InstallSteps::syncFile(int fd) { return take(InstallStepKind::Sync) && ::fsync(fd) == 0; }

bool InstallSteps::syncFileSystem(int fd) { return take(InstallStepKind::Sync) && ::syncfs(fd) == 0; }

bool InstallSteps::syncInBackground(int fd) { return take(InstallStepKind::BackgroundSync) && ::syncfs(fd) == 0; }

bool InstallSteps::takeLock() { return take(InstallStepKind::TakeLock); }

unsigned installThreads(unsigned asked, size_t items) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = asked > 0 ? asked : std::min(cores, kMaxInstallThreads);
    return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(wanted, items)));
}

}  // namespace varnu::assets
