#pragma once

// What an install is about to do, and how far it got: the plan it made before writing anything,
// and the record it keeps on the disk while it works, in one model. An install cut off at any
// point (the process killed, the machine stopped) is settled by the next install into the same
// target, which reads the record back and follows its phase.
//
// The phases, and the only changes between them that a record takes (recordPhase refuses any
// other):
//
//   (none)   -> Staged    the staging areas are made, the record first
//   Staged   -> Moving    every file is staged whole, every folder to be made is made empty in a
//                         bucket, each with its identity, and all of it is on the disk
//   Moving   -> Finished  every file and folder is in place, and on the disk
//   Moving   -> Undone    everything the moves changed is back, and on the disk
//   Moving   -> Moving    the same phase again, marked failed: the install met a failure it could
//                         not undo, or could not make sure of its record
//   Finished -> Moving    only by the install that wrote Finished, when it cannot make sure that
//                         Finished reached the disk, before it undoes anything
//
// What each phase means to the install that settles one that was cut off, or failed
// (install_settle.h):
//
//   Staged    nothing of the target changed: the staging is cleared away
//   Moving    moves into place may have begun: they are undone. Only an install that recorded
//             Finished ever counts as done
//   Finished  proved first: every staged file must stand at its path as the record says; then
//             what is left is clean-up
//   Undone    what is left is clean-up
//
// Within Moving, how far each move got is read off the identities (file_identity.h) the record
// holds, never off which names exist: the staged file is either in its staging folder or at its
// path, and the file it replaces either at its path or moved aside beside the staged one. So is
// each folder the install makes: it waits in its bucket until the moves put it in place, and only
// a folder that is proved to be it is ever removed again. Places are kept relative to the target
// and checked under the path rules when read back.
//
// Staging areas (staging_area.h), one on each file system the install writes to, so that putting
// a file in place needs no copy: the target's own, "<target>/.varnu-install", which holds the
// record; and on every other one "<host>/.varnu-install-<random>", which the random token in it
// proves the install's own. Move i waits in the bucket folder i % kStagingBuckets of its area's
// staging folder, as "<i>.new"; the file it replaces is moved aside to "<i>.old" there. Folder k
// of the folders to make waits as "<k>.dir" in bucket k % kStagingBuckets of the area of the moves
// below it. Buckets spread the staged files over a few folders, so that files staged side by side
// do not all wait for one folder. Whatever lies in an install's own buckets under those names is
// the install's: it is cleared away without proof once the phase says it is no longer needed.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/file_identity.h"

namespace varnu::assets {

inline constexpr uint32_t kStagingBuckets = 16;

enum class InstallPhase : uint8_t { Staged = 1, Moving = 2, Finished = 4, Undone = 5 };

/// A file system the install writes to, and the staging folder it has there.
struct StagingArea {
    std::string host;   // the folder holding the staging folder, relative to the target; "" for the target
    std::string name;   // the staging folder's name in it
    std::string token;  // (past the first) random, also written inside the staging folder: proves it this install's
    // Not recorded:
    // (past the first) whether it holds a token: not when read back from a record of version 4,
    // whose areas held none and were proved the install's by their random name alone
    bool hasToken = true;
    bool marked = false;  // (past the first) its marker stands: it holds files and must be reached
    FileSystemId fileSystem;
    std::string hostPath;      // the host's path, for messages
    uint64_t foldersMade = 0;  // folders the install makes on this file system
};

/// One file put into place.
struct InstallMove {
    uint32_t area = 0;     // index into InstallJournal::areas
    std::string relative;  // its path relative to the target, "/"-joined
    std::string path;      // its path below the resolved target, for messages
    FileIdentity staged;   // the staged file, once it is whole
    FileIdentity aside;    // what the plan found at its path, which it replaces; None when nothing
    size_t entry = 0;      // known to the plan only: its member's position in the pack's directory
};

/// A folder the install makes, and once made, which folder it made: only a folder proved to be
/// that one is ever removed again.
struct MadeFolder {
    std::string relative;  // relative to the target, "/"-joined
    FileIdentity made;     // None until it is made
    // Not recorded:
    uint32_t area = 0;  // the area of the moves below it, where it waits to be put in place
};

/// How far a link is known to lead where it did.
enum class LinkProof : uint8_t {
    ThisRun,     // where it leads was read by this process: it must still lead there
    FromRecord,  // read back from a record: proved (or not) at its first follow
    Unproved,    // cannot be told (no stamps): followed only to reach a staging area
    Moved,       // it leads elsewhere now
};

/// A link below the target that the install follows, and the folder it led to when the plan
/// looked: each time it is followed, it must still lead there.
struct InstallLink {
    std::string relative;
    FileIdentity leadsTo;
    LinkProof proof = LinkProof::ThisRun;  // not recorded
};

struct InstallJournal {
    InstallPhase phase = InstallPhase::Staged;
    bool failed = false;  // it failed (and is undone, or waits to be), rather than being cut off
    std::vector<StagingArea> areas;  // the target's own first
    std::vector<InstallLink> links;  // the links below the target that the install follows
    std::vector<MadeFolder> folders;  // the folders the install makes, parents first
    std::vector<InstallMove> moves;  // directory order
    // Not recorded:
    std::string target;     // the target's resolved path
    bool thisRun = false;   // the identities were read by this process, not read back from a record
    // What a record of version 4 lacks, read back from one: its identities hold no size nor change
    // time (a record is told by stamps alone, so nothing compares them), and the list beside it
    // marks no file as added.
    bool identitiesHoldContent = true;
    bool listMarksAdded = true;
    // Read back from a record: what the paths resolveJournal gives its places, its index of the
    // folders to make, and what a settle holds open for its areas, may still take
    // (install_record.h); a journal planned by this run is not limited.
    uint64_t pathMemoryLeft = UINT64_MAX;
    // By area, once its places are resolved (noteBuckets): the bucket folders its moves and folders
    // use, bucket b as bit b, found in one pass over them all rather than one pass an area.
    std::vector<uint16_t> bucketMasks;
};

/// The longest target a journal's places are resolved below: the longest path the system opens.
inline constexpr size_t kMostTargetBytes = 4096;

/// What a text takes on the heap beyond its bytes, at most: its terminating NUL, the allocator's
/// header, and the rounding of its block up to 16 bytes. Charged for every text a journal read
/// back from a record holds, so that its memory is told as it is, not as its bytes.
inline constexpr uint64_t kTextOverheadBytes = 24;

/// What an install holds open for each staging area of its journal (OpenArea, install_site.h), at
/// most. A settle opens every area a record names: a record is charged it for each area past the
/// target's own, which every settle opens.
inline constexpr uint64_t kOpenAreaBytes = 72;
/// How many copies of each staging folder's path a message that names every one (where the files
/// of an install that did not finish wait) may hold at once: it names each twice, and puts its
/// parts together apart before joining them. A record is charged them for each area past the
/// target's own, all but the target's path in each.
inline constexpr uint64_t kAreaPathCopiesInMessages = 6;

/// Fills in the paths of `journal`'s places below the resolved `target`, and the area of each
/// folder it makes; false when one would not lie below it under the path rules (installPathBelow),
/// the first area is not the target's own, another area's folder is not named as a staging
/// folder, a move names no area, no move lies below a folder to make, a folder is named twice,
/// `target` is longer than kMostTargetBytes, or the paths (but for the target's own path, which
/// each repeats), the folders' index (four bytes a folder) and what a settle holds for each area
/// past the target's own (kOpenAreaBytes, and kAreaPathCopiesInMessages of its path) would take
/// more memory than `journal.pathMemoryLeft`.
bool resolveJournal(InstallJournal& journal, const std::string& target);

/// Whether a record that says `from` may come to say `to` (the table above).
bool phaseMayFollow(InstallPhase from, InstallPhase to);
/// The phase in a word, for messages.
const char* phaseName(InstallPhase phase);

/// The path of a place below the target of `journal`, relative to it ("" for the target), for
/// messages.
std::string pathBelow(const InstallJournal& journal, const std::string& relative);
/// The path of `name` in the folder `folder` (which may be the root).
std::string pathIn(const std::string& folder, const std::string& name);
/// The path of area `area`'s staging folder, and of the file `name` (install_buckets.h) waiting
/// for move `i` in its bucket, for messages.
std::string stagingFolderPath(const InstallJournal& journal, size_t area);
std::string waitingPathOf(const InstallJournal& journal, size_t i, const std::string& name);
/// The same for folder `k` of those to make.
std::string waitingFolderPathOf(const InstallJournal& journal, size_t k);

/// Notes in `journal.bucketMasks` which bucket folders each area's moves and folders use; for once
/// the areas of its moves and folders are set (resolveJournal does it), and again should they
/// change.
void noteBuckets(InstallJournal& journal);

/// The bucket folders the moves and the folders to make use in `area`, by number: as noted, or
/// looked for when nothing is noted for the journal's areas.
std::vector<uint32_t> bucketsIn(const InstallJournal& journal, size_t area);

}  // namespace varnu::assets
