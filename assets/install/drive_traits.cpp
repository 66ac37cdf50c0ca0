// Learns what each drive does (drive_traits.h): by its kind where the kind tells, by asking it where
// only the drive can tell, and by what the moves found it refusing.

#include "assets/install/drive_traits.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>
#include <unordered_set>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/folder_listing.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif
#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif
// A mount's id that no later mount is given (Linux 6.8), where the system's headers are older.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

#ifndef NTFS_SB_MAGIC
#define NTFS_SB_MAGIC 0x5346544E
#endif

// FAT keeps a file's size in 32 bits; fusefat writes no file of 2 GiB or more, failing the write
// that would pass it ("Operation not permitted").
constexpr uint64_t kLargestFatFile = 0xFFFFFFFFull;
constexpr uint64_t kLargestFusefatFile = 0x7FFFFFFFull;
// An attribute ntfs-3g (and the kernel's NTFS) gives every file and folder; no other drive has it.
constexpr const char* kNtfsAttribute = "system.ntfs_attrib";
// How many folders, the one asked about and those above it on its drive, are listed for a name to
// ask the drive about case with.
constexpr int kMostFoldersAskedAboutCase = 8;
// How many entries of a folder on an overlay are looked at for a file that tells its layers.
constexpr int kMostEntriesForLayers = 64;

/// A drive as what is learnt of it is kept: its device, its mount's id, and (for an id the system
/// may give another mount) the installs' epoch it was learnt in.
using Key = std::tuple<uint64_t, uint64_t, uint64_t>;

std::atomic<uint64_t> epoch{1};

Key keyOf(const DriveId& drive) { return {drive.device, drive.mount, drive.lasting ? 0 : epoch.load()}; }

/// Two names a drive was asked about, the smaller first: it answers alike both ways round.
using NamePair = std::pair<std::string, std::string>;

NamePair pairOf(const std::string& a, const std::string& b) { return a < b ? NamePair{a, b} : NamePair{b, a}; }

/// What was learnt of one drive.
struct Learnt {
    DriveKind kind;
    std::optional<bool> caseBlind;          // asked of the drive (CaseByKind::Asked), once it answered
    std::optional<bool> foldersRenumbered;  // an overlay's, once a file told its layers
    std::optional<bool> ntfs;               // asked of the drive (nameFormAsked), once it answered
    MoveRefusals refused;
};

/// What every drive answered so far. Identities are read and moves made on several threads.
class LearntDrives {
public:
    std::optional<Learnt> find(const DriveId& drive) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto known = drives_.find(keyOf(drive));
        if (known == drives_.end()) return std::nullopt;
        return known->second;
    }
    /// Keeps `learnt` for `drive` where nothing was learnt of it yet; what is kept now.
    Learnt learn(const DriveId& drive, const Learnt& learnt) {
        std::lock_guard<std::mutex> hold(mutex_);
        return drives_.emplace(keyOf(drive), learnt).first->second;
    }
    template <typename Change>
    void change(const DriveId& drive, Change&& change) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto known = drives_.find(keyOf(drive));
        if (known != drives_.end()) change(known->second);
    }
    void forgetReusable() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto it = drives_.begin(); it != drives_.end();) {
            it = std::get<2>(it->first) != 0 ? drives_.erase(it) : std::next(it);
        }
        for (auto it = names_.begin(); it != names_.end();) {
            it = std::get<2>(it->first) != 0 ? names_.erase(it) : std::next(it);
        }
    }
    /// Whether `drive` took the names of `pair` for one, as it answered; none before it did.
    std::optional<bool> oneName(const DriveId& drive, const NamePair& pair) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto known = names_.find(keyOf(drive));
        if (known == names_.end()) return std::nullopt;
        const auto answer = known->second.find(pair);
        if (answer == known->second.end()) return std::nullopt;
        return answer->second;
    }
    void learnOneName(const DriveId& drive, const NamePair& pair, bool one) {
        std::lock_guard<std::mutex> hold(mutex_);
        names_[keyOf(drive)][pair] = one;
    }

private:
    std::mutex mutex_;
    std::map<Key, Learnt> drives_;
    // Kept apart from the rest, which is copied out at every question: only the plan asks these.
    std::map<Key, std::map<NamePair, bool>> names_;
};

LearntDrives& learnt() {
    static LearntDrives drives;
    return drives;
}

uint64_t deviceOf(const struct stat& status) { return (uint64_t(major(status.st_dev)) << 32) | minor(status.st_dev); }


/// The file system of what stands at `name` in the open folder `folderFd` (of the folder when
/// `name` is empty), never following a link, when it lies on `device`: asked of the file itself,
/// else (it went meanwhile) of its folder. False when neither lies there any more. `mountId` gets
/// the id /proc/self/mountinfo lists its mount under.
bool fileSystemOf(int folderFd, const std::string& name, uint64_t device, struct statfs& fileSystem,
                  uint64_t& mountId) {
    const auto ask = [&](int fd) {
        struct statx status {};
        if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0) return false;
        if (((uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor) != device) return false;
        mountId = (status.stx_mask & STATX_MNT_ID) ? status.stx_mnt_id : 0;
        return ::fstatfs(fd, &fileSystem) == 0;
    };
    if (!name.empty()) {
        const UniqueFd file(::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (file.valid() && ask(file.get())) return true;
    }
    return ask(folderFd);
}

/// The type /proc/self/mountinfo gives the mount listed as `mountId` ("fuse.fusefat", "fuseblk",
/// "ext4"); "" when it is not listed.
std::string mountedType(uint64_t mountId) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        uint64_t id = 0;
        if (!(fields >> id) || id != mountId) continue;
        // Past the optional fields: " - " type source options. Spaces in paths are escaped.
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos) return "";
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return "";
}

/// The FUSE program a mount type names ("fuse.fusefat", "fuseblk.exfat"); "" where it names none.
std::string fuseProgramOf(const std::string& mountType) {
    for (const char* prefix : {"fuse.", "fuseblk."}) {
        const std::string p(prefix);
        if (mountType.compare(0, p.size(), p) == 0) return mountType.substr(p.size());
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

/// Whether the drive finds a name the open folder `folderFd` holds also in another case, where
/// the folder holds no entry of that other name. None when it holds no name to ask with, or
/// cannot be listed.
std::optional<bool> askByNamesIn(int folderFd) {
    FolderListing listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen()) return std::nullopt;
    std::unordered_set<std::string> names;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) names.insert(entry->d_name);
    if (failed) return std::nullopt;
    for (const std::string& name : names) {
        const std::string turned = otherCase(name);
        if (turned.empty() || names.count(turned) != 0) continue;
        struct stat status {};
        if (::fstatat(folderFd, turned.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (errno == ENOENT) return false;
    }
    return std::nullopt;
}

/// Asks the drive of the open folder `folderFd` whether it tells case apart, with a name in that
/// folder or, where it holds none, in the folders above it on the same drive (where the folder's
/// own name is one). None when no folder there holds a name to ask with.
std::optional<bool> askCaseBlind(int folderFd, const DriveId& drive) {
    UniqueFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int asked = 0; folder.valid() && asked < kMostFoldersAskedAboutCase; ++asked) {
        if (const std::optional<bool> blind = askByNamesIn(folder.get())) return blind;
        UniqueFd parent(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DriveId above;
        if (!parent.valid() || !driveOfOpen(parent.get(), above) || above.device != drive.device ||
            above.mount != drive.mount) {
            break;
        }
        folder = std::move(parent);
    }
    return std::nullopt;
}

/// Whether an overlay numbers its folders anew at each mount and eviction: where its layers lie on
/// two file systems (and it does not map their numbers into one, xino), its files report their
/// layer's device and its folders the overlay's. Told by the first file among the first entries of
/// the open folder `folderFd`, on the overlay, whose device is `folderDevice`; none where it holds
/// none.
std::optional<bool> foldersRenumberedBy(int folderFd, uint64_t folderDevice) {
    FolderListing listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen()) return std::nullopt;
    bool failed = false;
    int looked = 0;
    while (const dirent* entry = listing.next(failed)) {
        if (++looked > kMostEntriesForLayers) break;
        if (entry->d_type == DT_DIR) continue;
        struct stat status {};
        if (::fstatat(listing.fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) {
            continue;
        }
        return deviceOf(status) != folderDevice;
    }
    return std::nullopt;
}

/// Whether the open folder `folderFd` lies on NTFS, by the attribute only NTFS gives; none where
/// the drive does not answer either way.
std::optional<bool> askNtfs(int folderFd) {
    if (::fgetxattr(folderFd, kNtfsAttribute, nullptr, 0) >= 0) return true;
    if (errno == ENODATA || errno == ENOTSUP || errno == ENOSYS) return false;
    return std::nullopt;
}

/// Whether `drive`, as learnt in `known`, lies on NTFS, asked through its open folder `folderFd`
/// where its kind does not tell, and learnt.
bool ntfsOf(const DriveId& drive, const Learnt& known, int folderFd) {
    if (!known.kind.nameFormAsked) return false;
    if (known.ntfs) return *known.ntfs;
    const std::optional<bool> ntfs = askNtfs(folderFd);
    if (ntfs) learnt().change(drive, [&](Learnt& l) { l.ntfs = ntfs; });
    return ntfs.value_or(false);
}

/// Learns what the kind of `drive` tells, through what stands at `name` in `folderFd` (the
/// folder when empty); none where its file system cannot be told.
std::optional<Learnt> learnKind(const DriveId& drive, int folderFd, const std::string& name) {
    struct statfs fileSystem {};
    uint64_t mountId = 0;
    if (!fileSystemOf(folderFd, name, drive.device, fileSystem, mountId)) return std::nullopt;
    const uint64_t magic = static_cast<uint64_t>(fileSystem.f_type) & 0xFFFFFFFFull;
    Learnt found;
    found.kind = driveKindOf(magic, magic == FUSE_SUPER_MAGIC ? mountedType(mountId) : std::string());
    return found;
}

/// What was learnt of `drive`, learnt now through `name` in `folderFd` where nothing was yet.
std::optional<Learnt> learntOf(const DriveId& drive, int folderFd, const std::string& name) {
    if (std::optional<Learnt> known = learnt().find(drive)) return known;
    const std::optional<Learnt> found = learnKind(drive, folderFd, name);
    if (!found) return std::nullopt;
    return learnt().learn(drive, *found);
}

/// Whether the overlay `drive` numbers its folders anew, as the files of its open folder
/// `folderFd` tell it, and learnt; none where they tell nothing.
std::optional<bool> learnFoldersRenumbered(const DriveId& drive, int folderFd) {
    const std::optional<bool> told = foldersRenumberedBy(folderFd, drive.device);
    if (told) learnt().change(drive, [&](Learnt& l) { l.foldersRenumbered = told; });
    return told;
}

DriveTraits traitsOf(const Learnt& known) {
    DriveTraits traits = known.kind.traits;
    if (known.foldersRenumbered) traits.folderInodeMayChange = *known.foldersRenumbered;
    traits.refusedMoves = known.refused;
    return traits;
}

/// The traits where the drive cannot be told.
DriveTraits cautious() {
    DriveTraits traits;
    traits.inodeMayChange = true;
    traits.folderInodeMayChange = true;
    traits.caseBlind = true;
    traits.windowsNames = true;
    traits.nameForm = NameForm::Utf8;
    return traits;
}

/// Whether the open folder `folderFd` on `drive`, as learnt in `known`, tells case apart, asked as
/// its kind says; only the drive's own answers are kept.
std::optional<bool> caseBlindOf(const DriveId& drive, const Learnt& known, int folderFd) {
    switch (known.kind.caseBy) {
        case CaseByKind::Apart: return false;
        case CaseByKind::Blind: return true;
        case CaseByKind::PerFolder:
            // A folder of a drive that may fold case tells it by its own flag.
            if (const std::optional<bool> folded = folderFoldsCase(folderFd)) return folded;
            return askCaseBlind(folderFd, drive);
        case CaseByKind::Asked: break;
    }
    if (known.caseBlind) return known.caseBlind;
    const std::optional<bool> blind = askCaseBlind(folderFd, drive);
    if (blind) learnt().change(drive, [&](Learnt& l) { l.caseBlind = blind; });
    return blind;
}

}  // namespace

DriveKind driveKindOf(uint64_t magic, const std::string& mountType) {
    DriveKind kind;
    DriveTraits& traits = kind.traits;
    const std::string program = magic == FUSE_SUPER_MAGIC ? fuseProgramOf(mountType) : std::string();
    const bool fat = magic == MSDOS_SUPER_MAGIC || program == "fusefat";
    const bool exfat = magic == EXFAT_SUPER_MAGIC || program == "exfat" || program == "exfat-fuse";
    const bool ntfs = magic == NTFS_SB_MAGIC || program == "ntfs-3g" || program == "lowntfs-3g" || program == "ntfs";
    kind.nameFormAsked = magic == FUSE_SUPER_MAGIC && program.empty();
    if (fat || exfat || ntfs) traits.nameForm = NameForm::Utf16;
    traits.inodeMayChange = magic == FUSE_SUPER_MAGIC || fat || exfat;
    traits.folderInodeMayChange = traits.inodeMayChange || magic == OVERLAYFS_SUPER_MAGIC;
    traits.overlay = magic == OVERLAYFS_SUPER_MAGIC;
    traits.renameRestamps = program == "fusefat";
    traits.asciiNames = program == "fusefat";
    if (fat || exfat) {
        kind.caseBy = CaseByKind::Blind;
        traits.caseBlind = true;
        traits.windowsNames = true;
    }
    if (fat) traits.largestFile = program == "fusefat" ? kLargestFusefatFile : kLargestFatFile;
    switch (magic) {
        case EXT4_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC: kind.caseBy = CaseByKind::PerFolder; break;
        case BTRFS_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case RAMFS_MAGIC: kind.caseBy = CaseByKind::Apart; break;
        default: break;
    }
    return kind;
}

DriveId driveIdOf(uint32_t deviceMajor, uint32_t deviceMinor, uint64_t mountId, uint32_t mask) {
    DriveId drive;
    drive.device = (uint64_t(deviceMajor) << 32) | deviceMinor;
    drive.mount = (mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) ? mountId : 0;
    drive.lasting = (mask & STATX_MNT_ID_UNIQUE) != 0;
    return drive;
}

bool driveOfOpen(int fd, DriveId& drive) {
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &status) != 0) {
        return false;
    }
    drive = driveIdOf(status.stx_dev_major, status.stx_dev_minor, status.stx_mnt_id, status.stx_mask);
    return true;
}

bool inodeMayChangeOn(const DriveId& drive, int folderFd, const std::string& name, bool isFolder) {
    const std::optional<Learnt> known = learntOf(drive, folderFd, name);
    if (!known) return true;
    if (!isFolder) return known->kind.traits.inodeMayChange;
    if (!known->kind.traits.overlay || known->foldersRenumbered) return traitsOf(*known).folderInodeMayChange;
    if (name.empty()) return learnFoldersRenumbered(drive, folderFd).value_or(true);
    // The folder's own files tell, else those of the folder it stands in (a folder an install made
    // waits empty among the files it staged).
    std::optional<bool> told;
    const UniqueFd folder(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid()) told = learnFoldersRenumbered(drive, folder.get());
    struct stat status {};
    if (!told && ::fstat(folderFd, &status) == 0 && deviceOf(status) == drive.device) {
        told = learnFoldersRenumbered(drive, folderFd);
    }
    return told.value_or(true);
}

DriveTraits driveTraitsOn(const DriveId& drive, int folderFd) {
    const std::optional<Learnt> known = learntOf(drive, folderFd, "");
    return known ? traitsOf(*known) : cautious();
}

DriveTraits driveTraitsOf(int folderFd, const CaseQuestion& ask) {
    DriveId drive;
    if (!driveOfOpen(folderFd, drive)) return cautious();
    const std::optional<Learnt> known = learntOf(drive, folderFd, "");
    if (!known) return cautious();
    DriveTraits traits = traitsOf(*known);
    if (known->kind.traits.overlay && !known->foldersRenumbered) {
        traits.folderInodeMayChange = learnFoldersRenumbered(drive, folderFd).value_or(true);
    }
    std::optional<bool> blind = caseBlindOf(drive, *known, folderFd);
    if (!blind && ask) {
        blind = ask();
        if (blind && known->kind.caseBy == CaseByKind::Asked) {
            learnt().change(drive, [&](Learnt& l) { l.caseBlind = blind; });
        }
    }
    // No folder there to ask with, nor a name to make: the cautious answer, asked again next time.
    traits.caseBlind = blind.value_or(true);
    if (ntfsOf(drive, *known, folderFd)) traits.nameForm = NameForm::Utf16;
    // A drive that tells no case apart is a FAT or an exFAT one, whichever program it goes through;
    // a folder folding case on a drive that may is not. Not told, the names made there are those
    // any drive keeps, as long as the system says.
    if (known->kind.caseBy == CaseByKind::Asked && traits.caseBlind) {
        traits.windowsNames = true;
        if (traits.nameForm == NameForm::Bytes) traits.nameForm = blind ? NameForm::Utf16 : NameForm::Utf8;
    }
    return traits;
}

std::optional<bool> folderFoldsCase(int folderFd) {
    const UniqueFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Declared with a long; the file systems that have the flag write an int into its low half.
    long flags = 0;
    if (!folder.valid() || ::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
    return (static_cast<unsigned long>(flags) & FS_CASEFOLD_FL) != 0;
}

bool setFolderFoldsCase(int folderFd, bool folds) {
    const UniqueFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    long flags = 0;
    if (!folder.valid() || ::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = folds ? (flags | FS_CASEFOLD_FL) : (flags & ~static_cast<long>(FS_CASEFOLD_FL));
    return ::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags) == 0 && folderFoldsCase(folderFd) == folds;
}

std::optional<bool> learntOneName(const DriveId& drive, const std::string& a, const std::string& b) {
    return learnt().oneName(drive, pairOf(a, b));
}

void learnOneName(const DriveId& drive, const std::string& a, const std::string& b, bool one) {
    learnt().learnOneName(drive, pairOf(a, b), one);
}

void learnRefusedMoves(const DriveId& drive, const MoveRefusals& refused) {
    learnt().change(drive, [&](Learnt& l) {
        l.refused.keepingRename = l.refused.keepingRename || refused.keepingRename;
        l.refused.secondName = l.refused.secondName || refused.secondName;
    });
}

void forgetDrivesOfReusableMounts() {
    epoch.fetch_add(1);
    learnt().forgetReusable();
}

}  // namespace varnu::assets
