#pragma once

// Every change an install makes to the file system, numbered, so that tests can cut an install
// off at any one of them (as a kill or a power cut would) or fail it (as a full or failing disk
// would), and check that the next install settles what was left.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace varnu::assets {

/// What a step does.
enum class InstallStepKind { MakeFolder, RemoveFolder, Unlink, Rename, Link, CreateFile, Sync };

/// Called before each step with its number, counted from 1, and its kind; returns 0 to take the
/// step, or an error number to fail it with instead, as the system would.
using StepWatcher = std::function<int(uint64_t step, InstallStepKind kind)>;

class InstallSteps {
public:
    /// `watcher` may be empty.
    explicit InstallSteps(StepWatcher watcher = {}) : watcher_(std::move(watcher)) {}

    /// mkdir with mode 0777 (the user's umask decides).
    bool makeFolder(const std::string& path);
    /// rmdir.
    bool removeFolder(const std::string& path);
    bool unlink(const std::string& path);
    /// Renames without replacing anything: a file that turned up at `to` is never lost.
    bool moveNew(const std::string& from, const std::string& to);
    /// Renames over whatever file stands at `to`: for files only the install writes.
    bool replace(const std::string& from, const std::string& to);
    /// A second name `to` for the file `from` (linkat); fails when anything stands at `to`.
    bool link(const std::string& from, const std::string& to);
    /// Opens a new file for writing (mode 0644, the umask applied); never follows a link.
    /// `exclusive`: fails when anything stands there, else a file there is emptied. The
    /// descriptor, or -1.
    int createFile(const std::string& path, bool exclusive);
    /// fsync of an open file or folder.
    bool syncFile(int fd);
    /// fsync of the folder at `path`: the names in it are on the disk.
    bool syncFolder(const std::string& path);
    /// syncfs: everything of the file system holding the open `fd` is on the disk.
    bool syncFileSystem(int fd);

    /// Every call above returns false (or -1) with errno set when it failed.
private:
    /// Asks the watcher about the next step; false, with errno set, when it fails the step.
    bool take(InstallStepKind kind);

    StepWatcher watcher_;
    std::atomic<uint64_t> taken_{0};
};

/// No more threads than this stage files or move them side by side: past it, they only wait for
/// the disk and for each other.
inline constexpr unsigned kMaxInstallThreads = 8;

/// The threads for `items` items of an install's work: `asked`, or when 0 one per core up to
/// kMaxInstallThreads; at least one, and no more than there are items.
unsigned installThreads(unsigned asked, size_t items);

}  // namespace varnu::assets
