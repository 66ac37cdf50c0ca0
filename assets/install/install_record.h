#pragma once

// What an install keeps on the disk in its target's staging folder, read back as outside input
// (every count checked against the bytes left, what it allocates charged against the bytes read,
// every place it names checked to lie below the target by resolveJournal):
//
// The record: the journal (install_journal.h), rewritten whole at each change of phase (under a
// temporary name, synced, renamed, and its folder synced), so that the next install reads either
// the old phase or the new one. Layout, little-endian; a text is a u32 length and that many
// bytes, at least one and at most kMaxRecordText (only the first area's host and token are empty);
// an identity is u64 inode, u8 type (FileType), u8 stamp kind (IdentityStamp), u64 stamp, u32 stamp
// fraction, u64 size, u64 modified seconds, u32 modified nanoseconds:
//   8 bytes  "VNINSTRC"
//   u8       version, 5
//   u8       phase (InstallPhase)
//   u8       1 when the install ended in a failure it could not undo, else 0
//   u32 n    then n areas: a text: the host, relative to the target (the first is ""); a text: the
//            staging folder's name; a text: its token (the first's is "")
//   u32 l    then l links below the target that the install follows: a text, and the identity of
//            the folder it leads to
//   u32 m    then m folders the install makes, relative to the target, parents first: a text, and
//            the identity of the folder it made (type None until it is made)
//   u32 k    then k moves: u32 area, a text: the path relative to the target, the staged file's
//            identity (type None while staging), the identity of the file it replaces (None
//            when nothing stood there)
//   u32      CRC-32 of every byte before it
//
// A record of the version before, 4, which an install of the build before this one may have left
// when it was cut off, is read too, and settled as that build would have settled it: the one
// decoder maps what either version holds into the current journal, marking what version 4 lacks.
// Version 4 differs from 5 in this: no byte for a failure; an area is two texts, the host and the
// name, and holds no token (it is proved the install's by its random name alone); an identity
// ends after its stamp fraction (no size nor change time); a folder the install makes is a text
// alone (made in place, never named in a bucket); and its list marks no file as added.
//
// The list: "files.txt", a plain text for a person putting files back by hand: which path below
// the target each waiting file belongs to, a line each, the waiting file named from the list's
// own folder (by the staging folder's path on another file system). A backslash, a tab, a
// carriage return or a line break in a path is written as \\, \t, \r or \n, so that every line
// holds one file. A file the pack adds where none stood is marked ", added": undoing the install
// by hand removes it.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/install_journal.h"
#include "assets/install/install_steps.h"

namespace varnu::assets {

/// No place is longer than the longest path the system takes.
inline constexpr uint32_t kMaxRecordText = 4096;
/// A record names every file of a pack once; a file larger than this is no record of ours.
inline constexpr uint64_t kMaxRecordBytes = uint64_t(256) << 20;
/// What reading a record may take in memory, as a multiple of its size, its own bytes (held while
/// it is read) included: the journal holds a record's texts and identities in a few times their
/// bytes (a move of a short name, the largest share, in about three; in a record of version 4,
/// whose identities are smaller, in about four, and its folders, which it keeps none of, in
/// nothing), so only a record made to cost far more memory than its size is refused. Every text is
/// charged what it takes on the heap (kTextOverheadBytes), every list what its items take. The
/// paths its places are given below the target, the index of its folders, and what a settle holds
/// for each area past the target's own, are charged to what is left (resolveJournal), all but the
/// target's own path that each place repeats: that is the caller's, as deep as any the system takes
/// (kMostTargetBytes), and no real record is refused for the depth of its target. So reading a
/// record takes at most this many times its size and kRecordMemoryAllowance, and the target's path
/// once for each of its places and moves (a few times for an area); and so does settling it, which
/// builds nothing more per item than is charged here or fits in the record's own bytes, let go
/// once it is read.
inline constexpr uint64_t kRecordMemoryPerByte = 6;
/// What reading a record may take beside kRecordMemoryPerByte times its size: an area past the
/// target's own is charged about a kilobyte, so the few hundred bytes of a real install of a few
/// files onto two or three disks would cost more than six times their size. This much covers a
/// few dozen areas, and is nothing beside the process that reads them.
inline constexpr uint64_t kRecordMemoryAllowance = 64 << 10;
/// The names in the target's staging folder.
inline constexpr const char* kInstallRecordName = "record";
inline constexpr const char* kInstallRecordTemporaryName = "record.new";
inline constexpr const char* kInstallListName = "files.txt";

/// The recorded part of `journal`: places relative to the target, no plan-only values.
std::vector<uint8_t> encodeInstallRecord(const InstallJournal& journal);

/// The journal recorded in `bytes` (of this version or the one before), its places not yet
/// resolved, with what its paths may still take in `journal.pathMemoryLeft`; false, with
/// `journal` untouched, when they are not one whole record (or would cost more memory than
/// kRecordMemoryPerByte times their size).
bool decodeInstallRecord(const std::vector<uint8_t>& bytes, InstallJournal& journal);

/// Writes `journal` into the staging folder open at `folderFd` and waits until it is on the disk.
/// False, with "Cannot write " + path + ": " + the system's reason; `renamed` (may be null) then
/// tells whether the new record had already taken the old one's name (only its folder could not
/// be synced), so that the disk may hold either.
bool writeInstallRecord(const InstallJournal& journal, int folderFd, InstallSteps& steps, std::string& error,
                        bool* renamed = nullptr);

/// Reads the record open at `fileFd` (a file judged followed: own_staging.h) whole and decodes it;
/// false, with `journal` untouched, when it is no regular file, larger than kMaxRecordBytes, cannot
/// be read, or is not one whole record.
bool readInstallRecord(int fileFd, InstallJournal& journal);

/// The list's text for `journal`, resolved.
std::string installListText(const InstallJournal& journal);

/// Writes `list` (installListText of `journal`) into the staging folder open at `folderFd`, on the
/// disk before it returns; the same failures as writeInstallRecord.
bool writeInstallList(const InstallJournal& journal, const std::string& list, int folderFd, InstallSteps& steps,
                      std::string& error);

}  // namespace varnu::assets
