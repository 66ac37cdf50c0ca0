// Learns what each drive does (drive_traits.h): by its kind where the kind tells, by asking it where
// only the drive can tell.

#include "assets/install/drive_traits.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "core/folder_listing.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif

// FAT keeps a file's size in 32 bits.
constexpr uint64_t kLargestFatFile = 0xFFFFFFFFull;

/// One mounted file system: its device and its mount's id (0 where the system does not tell it).
using Drive = std::pair<uint64_t, uint64_t>;

bool driveOf(int fd, Drive& drive) {
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &status) != 0) return false;
    drive.first = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    drive.second = (status.stx_mask & STATX_MNT_ID) ? status.stx_mnt_id : 0;
    return true;
}

/// The file system type /proc/self/mountinfo gives the mount `mount` ("fuse.fusefat", "fuseblk",
/// "ext4"); "" when it is not listed.
std::string mountedType(uint64_t mount) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        uint64_t id = 0;
        if (!(fields >> id) || id != mount) continue;
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos) return "";
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return "";
}

/// `name` with the case of each ASCII letter turned; "" when it holds none.
std::string otherCase(const std::string& name) {
    std::string turned = name;
    bool any = false;
    for (char& c : turned) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            any = true;
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            any = true;
        }
    }
    return any ? turned : std::string();
}

/// Whether the drive of the open folder `folderFd` takes a name it holds in the folder also in
/// another case, where no entry has that other name: asked of the drive. None when the folder
/// holds no name to ask with, or cannot be listed.
std::optional<bool> askCaseBlind(int folderFd) {
    FolderListing listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen()) return std::nullopt;
    std::map<std::string, bool> names;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) names.emplace(entry->d_name, true);
    if (failed) return std::nullopt;
    for (const auto& [name, ignored] : names) {
        const std::string turned = otherCase(name);
        if (turned.empty() || names.count(turned) != 0) continue;
        struct stat status {};
        if (::fstatat(folderFd, turned.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (errno == ENOENT) return false;
    }
    return std::nullopt;
}

DriveTraits byKind(const struct statfs& fileSystem, const std::string& type) {
    DriveTraits traits;
    const bool fuse = fileSystem.f_type == FUSE_SUPER_MAGIC;
    const bool fat = fileSystem.f_type == MSDOS_SUPER_MAGIC || type == "fuse.fusefat";
    const bool exfat = fileSystem.f_type == EXFAT_SUPER_MAGIC;
    traits.inodeMayChange = fuse || fat || exfat;
    traits.folderInodeMayChange = traits.inodeMayChange;
    traits.renameRestamps = type == "fuse.fusefat";
    traits.caseBlind = fat || exfat;
    traits.windowsNames = fat || exfat;
    if (fat) traits.largestFile = kLargestFatFile;
    return traits;
}

class LearntTraits {
public:
    std::optional<DriveTraits> find(const Drive& drive) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto known = traits_.find(drive);
        if (known == traits_.end()) return std::nullopt;
        return known->second;
    }
    void learn(const Drive& drive, const DriveTraits& traits) {
        std::lock_guard<std::mutex> hold(mutex_);
        traits_.emplace(drive, traits);
    }

private:
    std::mutex mutex_;
    std::map<Drive, DriveTraits> traits_;
};

LearntTraits& learnt() {
    static LearntTraits traits;
    return traits;
}

}  // namespace

DriveTraits driveTraitsOf(int folderFd) {
    Drive drive;
    struct statfs fileSystem {};
    if (!driveOf(folderFd, drive) || ::fstatfs(folderFd, &fileSystem) != 0) {
        DriveTraits cautious;
        cautious.inodeMayChange = true;
        cautious.folderInodeMayChange = true;
        return cautious;
    }
    if (const std::optional<DriveTraits> known = learnt().find(drive)) return *known;
    const std::string type = fileSystem.f_type == FUSE_SUPER_MAGIC ? mountedType(drive.second) : std::string();
    DriveTraits traits = byKind(fileSystem, type);
    const std::optional<bool> blind = askCaseBlind(folderFd);
    if (blind) {
        traits.caseBlind = *blind;
        // A drive that tells no case apart is a FAT or an exFAT one, through whichever program.
        traits.windowsNames = traits.windowsNames || *blind;
    }
    // Only an answer the drive gave is kept: an empty folder asks nothing.
    if (blind || fileSystem.f_type != FUSE_SUPER_MAGIC) learnt().learn(drive, traits);
    return traits;
}

}  // namespace varnu::assets
