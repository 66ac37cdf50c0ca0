#include "assets/install_moves.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install_failure.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

enum class Presence { Absent, Present, Unknown };

Presence presenceOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return Presence::Present;
    return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// The renames of one settling, counted for the watcher.
class Renamer {
public:
    explicit Renamer(const RenameWatcher& watcher) : watcher_(watcher) {}

    /// Renames without replacing anything: a file that turned up at `to` is never lost.
    bool rename(const std::string& from, const std::string& to) {
        bool moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot promise it: look first.
            if (presenceOf(to) != Presence::Absent) {
                errno = EEXIST;
            } else {
                moved = ::rename(from.c_str(), to.c_str()) == 0;
            }
        }
        if (!moved) return false;
        renames_ += 1;
        if (watcher_) watcher_(renames_);
        return true;
    }

private:
    const RenameWatcher& watcher_;
    uint64_t renames_ = 0;
};

bool fail(std::string& error, const std::string& path) {
    error = cannotWriteMessage(path, errno);
    return false;
}

bool makeFolders(const InstallPlaces& places, std::string& error) {
    for (const std::string& folder : places.folders) {
        if (::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && isFolder(folder))) return fail(error, folder);
    }
    return true;
}

bool moveIn(const InstallPlaces::Move& move, Renamer& renamer, std::string& error) {
    const Presence staged = presenceOf(move.staged);
    if (staged == Presence::Absent) {
        // Moved in before; unless nothing stands at its path (the staged file went missing), when
        // the file moved aside goes back rather than away with the staging folder.
        const bool lost = presenceOf(move.path) == Presence::Absent && presenceOf(move.aside) == Presence::Present;
        return !lost || renamer.rename(move.aside, move.path) || fail(error, move.path);
    }
    if (staged == Presence::Unknown) return fail(error, move.path);
    const Presence standing = presenceOf(move.path);
    if (standing == Presence::Unknown) return fail(error, move.path);
    if (standing == Presence::Present && presenceOf(move.aside) == Presence::Absent &&
        !renamer.rename(move.path, move.aside)) {
        return fail(error, move.path);
    }
    return renamer.rename(move.staged, move.path) || fail(error, move.path);
}

/// Puts back what the moves changed, last move first; false when something could not be.
bool undo(const InstallPlaces& places, Renamer& renamer) {
    bool whole = true;
    for (auto move = places.moves.rbegin(); move != places.moves.rend(); ++move) {
        if (presenceOf(move->staged) == Presence::Absent && presenceOf(move->path) == Presence::Present) {
            whole = renamer.rename(move->path, move->staged) && whole;
        }
        if (presenceOf(move->aside) == Presence::Present) whole = renamer.rename(move->aside, move->path) && whole;
    }
    // Only folders left empty go: one that holds anything else is not only ours.
    for (auto folder = places.folders.rbegin(); folder != places.folders.rend(); ++folder) ::rmdir(folder->c_str());
    if (whole) removeStagingFolders(places);
    return whole;
}

}  // namespace

MovesEnded completeMoves(const InstallPlaces& places, const RenameWatcher& afterRename, std::string& error) {
    Renamer renamer(afterRename);
    bool moved = makeFolders(places, error);
    for (size_t i = 0; moved && i < places.moves.size(); ++i) moved = moveIn(places.moves[i], renamer, error);
    if (!moved) return undo(places, renamer) ? MovesEnded::Undone : MovesEnded::Stuck;
    for (const InstallPlaces::Move& move : places.moves) ::unlink(move.aside.c_str());
    removeStagingFolders(places);
    return MovesEnded::Finished;
}

void removeStagingFolders(const InstallPlaces& places) {
    std::error_code ignored;
    for (size_t i = places.stagingFolders.size(); i-- > 0;) fs::remove_all(places.stagingFolders[i], ignored);
}

}  // namespace varnu::assets
