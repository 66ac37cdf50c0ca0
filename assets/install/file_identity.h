#pragma once

// Which file stands somewhere, told apart from any other that could take its name or, later, its
// inode number. An install tells its own files and the user's by these, never by a name alone: a
// name can be taken by another file, or a folder, between two looks.
//
// What is recorded survives a remount and changes when an inode number is used again: the inode
// number, the type, and a stamp the file system gives the inode each time it is used for a new
// file (the time the file was made where the file system keeps it, else the inode's generation).
// The device number is not: a file system can come back under another one (a loop device, a
// removable disk, a reboot). Nor is it one number for a whole folder tree: on an overlay whose
// layers lie on two file systems, a folder reports the overlay's device and a file its layer's.
// So a file's device is only ever compared with a device read from a file's own status.
//
// Nor is the inode number one for as long as the file stands everywhere (drive_traits.h): through
// FUSE a file's number is its program's id for it, and the kernel's FAT and exFAT drivers make
// one up as they read a file in, so a file the kernel forgets (under memory pressure, in a long
// install) comes back under another; an overlay whose layers lie on two file systems numbers its
// folders from a counter of its own, afresh at each mount and each eviction, though its files keep
// their layer's numbers. On such a drive a file is told by what the install controls, what the
// file holds and, where the drive keeps one, its birth time, which survives both; a folder by its
// birth time (see compareIdentity).

#include <cstdint>
#include <functional>
#include <string>

namespace varnu::assets {

enum class FileType : uint8_t { None = 0, File = 1, Link = 2, Folder = 3, Other = 4 };

/// The type of what stands, by its mode (st_mode, stx_mode).
FileType fileTypeOf(uint32_t mode);

/// What tells one use of an inode number from the next.
enum class IdentityStamp : uint8_t {
    None = 0,        // the file system tells neither: the identity proves nothing once the run is over
    Birth = 1,       // when the file was made: seconds and nanoseconds
    Generation = 2,  // the inode's generation
};

struct FileIdentity {
    uint64_t device = 0;  // the file system it was read on; known to this run only, never recorded
    uint64_t inode = 0;
    FileType type = FileType::None;  // None: nothing stands there
    IdentityStamp stampKind = IdentityStamp::None;
    uint64_t stamp = 0;          // Birth: the seconds (two's complement); Generation: the generation
    uint32_t stampFraction = 0;  // Birth: the nanoseconds
    // What the file holds and when it last changed, for a file system whose inode numbers and
    // stamps tell nothing: the size in bytes, and the time of the last change to its content
    // (seconds, two's complement, and nanoseconds).
    uint64_t size = 0;
    uint64_t modified = 0;
    uint32_t modifiedFraction = 0;
    // Its drive may give it another inode number while it stands (drive_traits.h); known to this
    // run only, never recorded.
    bool inodeMayChange = false;

    bool exists() const { return type != FileType::None; }
    /// The recorded parts are equal (the device and inodeMayChange are not).
    bool operator==(const FileIdentity& o) const {
        return inode == o.inode && type == o.type && stampKind == o.stampKind && stamp == o.stamp &&
               stampFraction == o.stampFraction && size == o.size && modified == o.modified &&
               modifiedFraction == o.modifiedFraction;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

/// Reads what stands at `name` in the folder open at `folderFd` (the folder, or the open file,
/// itself when `name` is empty), never following a link, into `identity` (type None when nothing
/// stands there). False, with errno set, when it cannot be told (no permission to look, an
/// input/output error). Tests put their own in place of the system's, to play a remount or a
/// reused inode number.
using IdentityReader = std::function<bool(int folderFd, const std::string& name, FileIdentity& identity)>;

/// The system's IdentityReader: statx, with the inode's generation where no birth time is kept.
/// A file system that answers that it keeps no generation either is asked once, not for every
/// file (on a FUSE drive each question is a trip to its program). Whether its inode number may
/// change is its drive's trait (drive_traits.h), learnt once per drive; for a folder and for any
/// other file apart, as an overlay numbers only its folders anew.
bool readIdentity(int folderFd, const std::string& name, FileIdentity& identity);

/// One mounted file system: files move between two places with the same id without a copy.
struct FileSystemId {
    uint64_t device = 0;
    uint64_t mount = 0;  // the mount's own id where the system tells it (a file system can be mounted twice)
    bool operator==(const FileSystemId& other) const { return device == other.device && mount == other.mount; }
};

/// The file system of the open file or folder `fd`; {0, 0} when it cannot be told.
FileSystemId fileSystemOfOpen(int fd);

enum class Sameness {
    Same,     // proved to be the file
    Other,    // proved not to be it: nothing there, or another file or folder
    Unproved  // cannot be told apart from it
};

/// Whether `standing` is the file `known`. Nothing standing there, or a file of another type, is
/// always Other.
///
/// `knownThisRun`: `known` was read by this process, so its device is known: then the devices
/// (each read off the file's own stat, never off its folder's) must be equal. Where the inode
/// numbers hold, the inode number must be equal too, and the stamps where both have one of a kind;
/// the number alone proves a file where the file system gives no stamp, since no other file can
/// have taken it while the install held it. Where either read says the number may change
/// (inodeMayChange), the number proves nothing: a folder is the same when its device and type
/// are (the install holds its target's lock, compares a folder only at the path where it found or
/// made it, and follows a link only to the very folder it holds open); any other file when its
/// size and modification time are as well, and its birth time where both reads tell one. A file
/// another program rewrote in place since is then another file, which fails safe: the install
/// stops, and its undo keeps that file. (A drive whose renames restamp a file has the install's
/// own moves give it its time back: install_steps.h.)
///
/// Read back from a record, `known` is told only by a stamp of the kind `standing` has: the same
/// when the stamps and inode numbers agree, else Other. Without such a stamp it is Unproved, even
/// with another number standing there (FUSE numbers files anew at each mount). Where `standing`
/// says its number may change, the number proves nothing either way: a birth time that differs
/// proves another file or folder, and one that agrees proves a folder on the drive `recordsDevice` (the
/// one the record itself was found on, which proves that drive the install's; 0 for none) and
/// any other file whose size and modification time agree too; a folder on another drive is
/// Unproved, and so is a generation with another number.
Sameness compareIdentity(const FileIdentity& known, const FileIdentity& standing, bool knownThisRun,
                         uint64_t recordsDevice = 0);

}  // namespace varnu::assets
