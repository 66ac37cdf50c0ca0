#pragma once

// What a save found in each folder its walk read, so that once it has read every file it can tell
// whether any of those folders changed meanwhile, without holding one of them open. An install
// changes every folder it puts a file into or takes one out of (its moves are renames), and its
// target as it makes and removes its staging folder there: a folder found as it was has had no
// install write it since the walk read it.
//
// A folder is noted as the walk opens it, before its entries are listed, so that the listing is
// at least as new as what is noted: its identity (device and inode number) and its stamps (the
// times of its last modification and status change, to the nanosecond). Looked at again, it must
// have them all still. Stamps are only as fine as the file system's clock, though, and a change in
// the tick of the one before it leaves them as they were; so a folder whose stamps lie within
// kFreshStampsNanoseconds of the moment they were noted (or after it: a clock set back) is compared
// by its listing too, the name and inode number of every entry.
//
// On a drive whose inode numbers may change while a file stands (FUSE; the kernel's FAT and
// exFAT; the folders of an overlay across two file systems: see DriveTraits), a number tells
// nothing, nor does a FAT folder's change time, which becomes the time it was made once the kernel
// reads it in again. There a folder is told by its device and modification time, and always by
// the names in its listing as well. What holds there is what those tell: FAT's modification times
// tick every 2 s, so a file put in another's place under the same name, within the tick in which
// the folder last changed before the walk read it, leaves the folder as it was. The file itself
// is then told from the one the walk found, when read after, by its size and modification time
// (parallel_deflate.h), unless it has the same size and was written within that same tick too;
// and a drive that keeps no modification time for its folders proves nothing by it.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "assets/install/drive_traits.h"

namespace varnu {
class FolderListing;
}

namespace varnu::assets {

/// How close to the moment they were noted a folder's stamps may be and still prove that nothing
/// changed since: the coarsest clock of a file system this tool meets ticks every 2 s (FAT), and
/// the system stamps files by a clock that lags its own by up to a tick.
inline constexpr int64_t kFreshStampsNanoseconds = 3'000'000'000;

class WalkedFolders {
public:
    /// For a save whose pack file is named `packFileName`: the temporary files of that name the
    /// save makes and removes itself (see isUnfinishedFileName) count in no listing. Stamps within
    /// `freshStamps` nanoseconds of the moment they are noted prove nothing.
    explicit WalkedFolders(std::string packFileName, int64_t freshStamps = kFreshStampsNanoseconds);

    /// Notes the folder open at `fd`, at `relative` below the source ("" for the source itself),
    /// before any of its entries is listed, as number `number`, with its status in `status`.
    /// False, with errno set, when its status cannot be read.
    bool note(int fd, const std::string& relative, size_t& number, struct stat& status);

    /// Counts the entry `entry` that the listing of folder `number` gave.
    void listed(size_t number, const dirent& entry);

    /// Whether the inode number of the file whose status is `status` may change while it stands,
    /// asked of its drive, the first time a file of its device comes by, through the file at
    /// `name` in the folder open at `folderFd` (a link followed).
    bool inodeMayChange(const struct stat& status, int folderFd, const char* name);

    /// The pack is written in the folder whose status is `folder`, or in folders the save makes in
    /// it, the first of which is `made` ("" for none). When the walk noted that folder, it is
    /// compared by its listing alone, with `made` left out as well as the pack's temporary files.
    void writesInto(const struct stat& folder, std::string made);

    /// The path below the source of the first folder noted that has changed since (moved, gone,
    /// restamped or listed otherwise), each looked at through the source open at `sourceFd`, one
    /// at a time and let go again; none when every one is as it was noted.
    std::optional<std::string> firstChanged(int sourceFd) const;

private:
    struct Folder {
        std::string relative;
        uint64_t device = 0;
        uint64_t inode = 0;
        timespec modified{};
        timespec changed{};
        bool inodeMayChange = false;  // of its drive: its number, change time and entries' numbers tell nothing
        bool listedToo = false;       // compared by its listing as well
        bool writtenInto = false;     // the pack's: by its listing alone
        uint64_t entries = 0;
        uint64_t digest = 0;
    };

    /// The digest of one entry: its name, and its inode number unless `namesOnly`.
    uint64_t entryDigest(const char* name, uint64_t inode, bool namesOnly) const;
    /// Whether the entry `name` counts in a listing of `folder`.
    bool counts(const Folder& folder, const char* name) const;
    /// Whether `folder` as noted has the status `now`.
    static bool sameStatus(const Folder& folder, const struct stat& now);
    /// Whether `listing` (of the folder now at its path) lists what `folder`'s did.
    bool sameListing(const Folder& folder, FolderListing& listing) const;

    /// The traits of the drive of device `device`, asked through `fdOnIt` the first time.
    const DriveTraits& traitsOf(uint64_t device, int fdOnIt);

    std::string packTemporaryPrefix_;
    int64_t freshStamps_;
    std::string made_;
    uint64_t seed_;
    std::vector<Folder> folders_;
    std::map<uint64_t, DriveTraits> drives_;  // by device
};

}  // namespace varnu::assets
