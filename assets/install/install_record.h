#pragma once

// What an install keeps on the disk in its target's staging folder, read back as outside input
// (every count checked against the bytes left, every place it names checked to lie below the
// target by resolveJournal):
//
// The record: the journal (install_journal.h), rewritten whole at each change of phase (under a
// temporary name, synced, renamed, and its folder synced), so that the next install reads either
// the old phase or the new one. Layout, little-endian; a text is a u32 length and that many
// bytes, at most kMaxRecordText; an identity is u64 inode, u8 type (FileType), u8 stamp kind
// (IdentityStamp), u64 stamp, u32 stamp fraction:
//   8 bytes  "VNINSTRC"
//   u8       version, 3
//   u8       phase (InstallPhase)
//   u32 n    then n areas: a text: the host, relative to the target (the first is ""); a text: the
//            staging folder's name; the staging folder's identity (type None until it is made)
//   u32 l    then l texts: the links below the target the install follows
//   u32 m    then m texts: the folders the install makes, relative to the target, parents first
//   u32 k    then k moves: u32 area, a text: the path relative to the target, the staged file's
//            identity (type None while staging), the identity of the file it replaces (None
//            when nothing stood there)
//   u32      CRC-32 of every byte before it
//
// The staging logs: while files are staged, each staging thread t notes every file it staged in
// "staged.<t>" before giving it its name, so that an install cut off while staging removes only
// files it can prove are its own. A log is a run of entries: u32 move, an identity (as above);
// a last entry cut short is no entry.
//
// The list: "files.txt", a plain text for a person putting files back by hand: which path below
// the target each waiting file belongs to, a line each, the waiting file named from the list's
// own folder (from the staging folder's path on another file system).

#include <array>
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
/// The names in the target's staging folder.
inline constexpr const char* kInstallRecordName = "record";
inline constexpr const char* kInstallRecordTemporaryName = "record.new";
inline constexpr const char* kInstallListName = "files.txt";
/// The staging log of thread `thread`.
std::string stagingLogName(unsigned thread);
/// One entry of a staging log, in bytes.
inline constexpr size_t kStagingLogEntryBytes = 4 + 22;

/// The recorded part of `journal`: places relative to the target, no plan-only values.
std::vector<uint8_t> encodeInstallRecord(const InstallJournal& journal);

/// The journal recorded in `bytes`, its places not yet resolved; false, with `journal`
/// untouched, when they are not one whole record.
bool decodeInstallRecord(const std::vector<uint8_t>& bytes, InstallJournal& journal);

/// Writes `journal` into the staging folder open at `folderFd` and waits until it is on the disk.
/// False, with "Cannot write " + path + ": " + the system's reason.
bool writeInstallRecord(const InstallJournal& journal, int folderFd, InstallSteps& steps, std::string& error);

enum class RecordRead { Missing, Whole, Damaged };

/// Reads the record in the staging folder open at `folderFd`: Missing when there is none, Damaged
/// when it cannot be read or is not one whole.
RecordRead readInstallRecord(int folderFd, InstallJournal& journal);

/// The whole regular file `name` (never through a link) in `folderFd`, of at most kMaxRecordBytes;
/// false when it is none or cannot be read.
bool readInstallFile(int folderFd, const std::string& name, std::vector<uint8_t>& bytes);

/// One staging log entry, made on the stack: one is written for every file staged.
using StagingLogEntry = std::array<uint8_t, kStagingLogEntryBytes>;
StagingLogEntry encodeStagingLogEntry(uint32_t move, const FileIdentity& identity);

/// Sets, for every entry of the log `bytes` that names one of `journal`'s moves, that move's
/// staged identity; false when an entry is not one (a type past the known ones).
bool decodeStagingLog(const std::vector<uint8_t>& bytes, InstallJournal& journal);

/// The list's text for `journal`, resolved.
std::string installListText(const InstallJournal& journal);

/// Writes `list` (installListText of `journal`) into the staging folder open at `folderFd`, on the
/// disk before it returns; the same failures as writeInstallRecord.
bool writeInstallList(const InstallJournal& journal, const std::string& list, int folderFd, InstallSteps& steps,
                      std::string& error);

}  // namespace varnu::assets
