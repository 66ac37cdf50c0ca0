#pragma once

// Every change an install makes to the file system, numbered, so that tests can cut an install
// off at any one of them (as a kill or a power cut would) or fail it (as a full or failing disk
// would), and check that the next install settles what was left. Every step names its place by
// an open folder and a name in it, never by a path, so that no link another program puts on the
// way can lead it elsewhere.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "assets/install/drive_traits.h"

namespace varnu::assets {

/// What a step does. TakeLock changes nothing: it is where a second install meets the first.
/// BackgroundSync is the syncer's, which runs on a timer while files are staged: it is shown to
/// the watcher as step 0, so that the numbers of the other steps do not depend on its timing.
enum class InstallStepKind {
    MakeFolder,
    RemoveFolder,
    Unlink,
    Rename,
    Link,
    CreateFile,
    Sync,
    TakeLock,
    BackgroundSync,
};

/// Called before each step with its number, counted from 1, and its kind; returns 0 to take the
/// step, or an error number to fail it with instead, as the system would.
using StepWatcher = std::function<int(uint64_t step, InstallStepKind kind)>;

class InstallSteps {
public:
    /// `watcher` may be empty. `pretend`: what moves take every drive to refuse (MoveRefusals,
    /// drive_traits.h), as tests need on drives that take both ways. An install's steps begin
    /// with it: what was learnt of drives under mount ids the system may give again is forgotten.
    explicit InstallSteps(StepWatcher watcher = {}, MoveRefusals pretend = {});

    /// mkdirat with mode `mode` (the user's umask applied): 0777 for the folders of the pack, the
    /// user's own; a staging folder gives its own.
    bool makeFolder(int folder, const std::string& name, mode_t mode = 0777);
    /// rmdir of `name` in `folder`.
    bool removeFolder(int folder, const std::string& name);
    bool unlink(int folder, const std::string& name);
    /// Moves a file or a folder to a name another program may write (a path below the target)
    /// without replacing anything: what turned up there is never lost, and the move fails with
    /// EEXIST. One step, and where the drive refuses the rename that keeps what stands there but
    /// makes second names, a second for a file: the new name made, then (step Unlink) the first
    /// removed; cut off between the two, the file has both. Where neither way is left (exFAT, or
    /// a folder), only a look just before the rename keeps what stands there: one move of the
    /// install at a time looks and renames, so that of two whose names the drive takes for one,
    /// the second finds the first's file there. What its drive
    /// refuses is learnt at the first move there, and kept with the drive's traits. On a drive
    /// whose renames restamp a file, a file renamed is given back the modification time it had, so
    /// that what proves it (file_identity.h) is what the install looked at. False with errno when
    /// it failed, with both names standing when only the removal of the first did.
    bool moveNew(int fromFolder, const std::string& from, int toFolder, const std::string& to);
    /// Moves a file into one of the install's own bucket folders, over whatever stands at `to`:
    /// only the install names anything there, as it holds the target's lock. A file keeps its
    /// modification time, as with moveNew.
    bool moveIntoBucket(int fromFolder, const std::string& from, int bucket, const std::string& to);
    /// Renames over whatever file stands at `to`: for files only the install writes.
    bool replace(int folder, const std::string& from, const std::string& to);
    /// A second name for a file (linkat); fails when anything stands at `to`.
    bool link(int fromFolder, const std::string& from, int toFolder, const std::string& to);
    /// Opens a new file for writing (mode 0644, the umask applied); never follows a link.
    /// `exclusive`: fails when anything stands there, else a file there is emptied. The
    /// descriptor, or -1.
    int createFile(int folder, const std::string& name, bool exclusive);
    /// fsync of an open file or folder.
    bool syncFile(int fd);
    /// syncfs: everything of the file system holding the open `fd` is on the disk.
    bool syncFileSystem(int fd);
    /// syncfs for the syncer (see BackgroundSync).
    bool syncInBackground(int fd);
    /// Where the install takes the target's lock; always taken unless the watcher fails it.
    bool takeLock();

    /// Every call above returns false (or -1) with errno set when it failed.
private:
    /// Asks the watcher about the next step; false, with errno set, when it fails the step.
    bool take(InstallStepKind kind);

    StepWatcher watcher_;
    MoveRefusals pretend_;
    std::atomic<uint64_t> taken_{0};
    // One held from a move's look to its rename (moveNew), chosen by the name's shape
    // (driveNameShape): moves to names a drive may take for one share it. Enough of them that
    // moves side by side to names of other shapes seldom meet at one: each that waits sleeps as
    // long as the other's look and rename take the drive, and asks the system twice.
    static constexpr size_t kLookThenRenameLocks = 1024;
    std::vector<std::mutex> lookThenRename_ = std::vector<std::mutex>(kLookThenRenameLocks);
};

/// No more threads than this stage files or move them side by side: past it, they only wait for
/// the disk and for each other.
inline constexpr unsigned kMaxInstallThreads = 8;

/// The threads for `items` items of an install's work: `asked`, or when 0 one per core up to
/// kMaxInstallThreads; at least one, and no more than there are items.
unsigned installThreads(unsigned asked, size_t items);

}  // namespace varnu::assets
