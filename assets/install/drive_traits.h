#pragma once

// What a drive (one mounted file system) does that an install must know before it writes there,
// learnt once per drive and kept in this one place, for the identities, the plan, the lock and the
// moves alike:
//
//   inodeMayChange        a file's inode number may change while it stands: through FUSE it is the
//                         program's id for the file (ntfs-3g keeps numbers of its own, exfat-fuse
//                         and fusefat do not, which cannot be told), and the kernel's FAT and exFAT
//                         drivers make one up (iunique) each time they read the file in; so a file
//                         the kernel forgets comes back under another number
//   folderInodeMayChange  the same for folders; also on an overlay whose layers lie on two file
//                         systems, which numbers its folders from a counter of its own, afresh at
//                         each mount and each time the kernel forgets one (its files keep their
//                         layer's numbers). A folder's birth time there is its layer's: it survives
//                         both, and changes only when the overlay copies the folder up
//   renameRestamps        a rename gives the file the time of the rename as its modification time
//                         (fusefat, whose program answers with the time before it for a second
//                         more): the moves give each file they rename its own back
//                         (InstallSteps::moveNew)
//   caseBlind             names that differ only by case may name one file (FAT, exFAT; a folder
//                         of ext4, f2fs or tmpfs made case-folding): asked of the drive itself where
//                         its kind does not tell, with names a folder holds, else (an empty root)
//                         with a name made for the question. Which two names it takes for one is
//                         the drive's own table: each pair is asked of it (name_questions.h), and
//                         its answers kept with the rest
//   windowsNames          a name may not hold " * : < > ? \ | nor a control character (FAT, exFAT;
//                         any drive that tells no case apart is taken for one of them)
//   asciiNames            a name may hold nothing past ASCII (fusefat, which writes no other long
//                         name)
//   nameForm              how it keeps names, and so which it holds and how long one may be:
//                         in UTF-16 (FAT's long names, exFAT, NTFS) a name must be UTF-8 to be
//                         turned into it, and may be 255 UTF-16 units long, whatever the system
//                         says in bytes; elsewhere as bytes, as long as the system says. Through
//                         FUSE a program its mount does not name is asked: ntfs-3g answers for the
//                         attributes NTFS keeps, and a drive that tells no case apart is taken
//                         for FAT or exFAT, as for windowsNames
//   largestFile           the largest file it holds, in bytes (FAT: 4 GiB less one; through
//                         fusefat, which writes none of 2 GiB or more, 2 GiB less one)
//   overlay               an overlay: a file there may lie in a lower layer, which the overlay
//                         copies up, a new file of the upper one, at the first change to it
//   refusedMoves          which of the moves that keep what stands at the new name it refuses,
//                         as learnt so far by trying them (InstallSteps::moveNew)
//
// A drive is known by its device and its mount's id. Where the system gives mount ids that it
// never gives another mount (Linux 6.8), what was learnt is kept for the process; where it may
// give one again, a drive unplugged and another plugged in can come back under the same numbers,
// and what was learnt is kept only until the next install begins (forgetDrivesOfReusableMounts).
// Only what a drive answered is kept: where it could not be asked (an empty folder to ask about
// case and no name to make, an overlay without a file to tell its layers by), the cautious answer
// is given and asked again the next time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace varnu::assets {

/// The ways to move a file that never replace one another program may just have saved at the new
/// name, and which of them a drive refuses: a rename told to keep what stands there (most FUSE
/// drives refuse it), and a second name made there, the first then removed (exFAT and FAT have
/// no second names). Where it refuses both, a move looks first and then renames.
struct MoveRefusals {
    bool keepingRename = false;
    bool secondName = false;
};

/// How a drive keeps names (see above).
enum class NameForm : uint8_t {
    Bytes,  // any bytes, as long as the system says
    Utf8,   // only UTF-8, as long as the system says: the cautious answer where the drive cannot be told
    Utf16,  // only UTF-8, at most kLongestUtf16Name UTF-16 units
};

/// The longest name a drive that keeps names in UTF-16 holds, in UTF-16 units.
inline constexpr size_t kLongestUtf16Name = 255;

struct DriveTraits {
    bool inodeMayChange = false;
    bool folderInodeMayChange = false;
    bool renameRestamps = false;
    bool caseBlind = false;
    bool windowsNames = false;
    bool asciiNames = false;
    NameForm nameForm = NameForm::Bytes;
    uint64_t largestFile = std::numeric_limits<uint64_t>::max();
    bool overlay = false;
    MoveRefusals refusedMoves;
};

/// How a drive's kind answers whether it tells case apart.
enum class CaseByKind : uint8_t {
    Apart,      // always
    Blind,      // never
    PerFolder,  // each folder by its own flag (FS_CASEFOLD_FL), as ext4, f2fs and tmpfs can be told
    Asked,      // the kind does not tell: the drive is asked, by looking a name up in another case
};

/// What a drive's kind tells of it, and how it is asked the rest.
struct DriveKind {
    DriveTraits traits;  // caseBlind as the kind tells it (false where it does not); on an overlay,
                         // folderInodeMayChange the cautious answer, until its files tell its layers
    CaseByKind caseBy = CaseByKind::Asked;
    bool nameFormAsked = false;  // a FUSE drive whose program is not named: asked whether it keeps NTFS
};

/// What the kind of a drive tells: by its file system's magic number (statfs's f_type) and, for a
/// drive through FUSE, whose number is one for all of them, by the type its mount is listed under
/// in /proc/self/mountinfo ("fuse.fusefat"; "fuseblk" or "fuse" tell no program).
DriveKind driveKindOf(uint64_t magic, const std::string& mountType);

/// Asks a drive whether it tells case apart by making a name there (name_questions.h); none when
/// it cannot be told.
using CaseQuestion = std::function<std::optional<bool>()>;

/// The traits of the drive that holds the open folder `folderFd`, learnt at the first question
/// about that drive and kept (see above); whether it tells case apart is asked of that folder
/// where the drive may tell it per folder. Where no folder there holds a name to ask about case
/// with (an empty root), `ask` is asked, when given, and what it answers kept as the drive's
/// answer. Where the drive cannot be told, or nothing answered about case, the cautious answer:
/// inode numbers that may change, case not told apart, and the names Windows refuses refused.
DriveTraits driveTraitsOf(int folderFd, const CaseQuestion& ask = {});

/// Whether the open folder `folderFd` folds case by its own flag (FS_CASEFOLD_FL); none where its
/// drive keeps no such flag.
std::optional<bool> folderFoldsCase(int folderFd);

/// Gives the open folder `folderFd`, which must be empty, that flag, or takes it away; false
/// where it cannot.
bool setFolderFoldsCase(int folderFd, bool folds);

/// One mounted file system, as statx told it of something on it: its device, and its mount's id
/// (0 where the system does not tell one), which `lasting` says it never gives another mount.
struct DriveId {
    uint64_t device = 0;
    uint64_t mount = 0;
    bool lasting = false;
};

/// The drive statx told of, given its stx_dev_major, stx_dev_minor, stx_mnt_id and stx_mask.
DriveId driveIdOf(uint32_t deviceMajor, uint32_t deviceMinor, uint64_t mountId, uint32_t mask);

/// The drive of the open file or folder `fd`, as the system already knows it (a FUSE drive's
/// program is not asked); false when it cannot be told.
bool driveOfOpen(int fd, DriveId& drive);

/// Whether the inode number of what stands at `name` in the open folder `folderFd` (the folder
/// itself when `name` is empty), of type folder when `isFolder`, read by statx on `drive`, may
/// change while it stands: the identities' question, asked for every file read, so only the first
/// on each drive asks the drive anything (never about case). Where the drive cannot be told
/// (what stood there went, and its folder lies elsewhere), true.
bool inodeMayChangeOn(const DriveId& drive, int folderFd, const std::string& name, bool isFolder);

/// The traits of `drive`, which holds the open folder `folderFd`, as learnt so far, without asking
/// the drive anything past its kind (caseBlind as its kind tells it; an overlay's folders taken to
/// be renumbered until its files told otherwise): for the moves, which know the drive already.
DriveTraits driveTraitsOn(const DriveId& drive, int folderFd);

/// What `drive` answered when asked whether it takes the names `a` and `b` for one (asked either
/// way round: name_questions.h), kept as the drive's other answers are; none before it answered.
std::optional<bool> learntOneName(const DriveId& drive, const std::string& a, const std::string& b);

/// Keeps the answer of `drive` for `a` and `b`.
void learnOneName(const DriveId& drive, const std::string& a, const std::string& b, bool one);

/// Notes that a move on `drive` found it refusing `refused` (added to what it refused before).
void learnRefusedMoves(const DriveId& drive, const MoveRefusals& refused);

/// Forgets what was learnt of drives known by a mount id the system may give another mount: an
/// install calls it as it begins, so that one drive taken for another is never believed longer
/// than an install.
void forgetDrivesOfReusableMounts();

}  // namespace varnu::assets
