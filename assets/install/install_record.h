#pragma once

// The install's record on the disk: the journal (install_journal.h) in the target's staging
// folder, rewritten whole at each change of phase (under a temporary name, synced, renamed, and
// its folder synced), so that the next install reads either the old phase or the new one. Read
// back as outside input: every count is checked against the bytes left, the whole against its
// CRC-32, and every place it names must lie below the target (resolveJournal).
//
// Layout, little-endian; a text is a u32 length and that many bytes, at most kMaxRecordText; an
// identity is u64 device, u64 inode, u8 type (FileType):
//   8 bytes  "VNINSTRC"
//   u8       version, 2
//   u8       phase (InstallPhase)
//   u32 n    then n texts: the areas' hosts, relative to the target; the first is ""
//   u32 m    then m texts: the folders the install makes, relative to the target, parents first
//   u32 k    then k moves: u32 area, a text: the path relative to the target, the staged file's
//            identity (type None while staging), the identity of the file it replaces (None
//            when nothing stood there)
//   u32      CRC-32 of every byte before it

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
/// The record's name in the target's staging folder, and the name it is written under first.
inline constexpr const char* kInstallRecordName = "record";
inline constexpr const char* kInstallRecordTemporaryName = "record.new";

/// The recorded part of `journal`: places relative to the target, no plan-only values.
std::vector<uint8_t> encodeInstallRecord(const InstallJournal& journal);

/// The journal recorded in `bytes`, its places not yet resolved; false, with `journal`
/// untouched, when they are not one whole record.
bool decodeInstallRecord(const std::vector<uint8_t>& bytes, InstallJournal& journal);

/// Writes `journal` into the target's staging folder (its first area's) and waits until it is
/// on the disk. False, with "Cannot write " + path + ": " + the system's reason.
bool writeInstallRecord(const InstallJournal& journal, InstallSteps& steps, std::string& error);

enum class RecordRead { Missing, Whole, Damaged };

/// Reads the record in `stagingFolder`: Missing when there is none, Damaged when it cannot be
/// read or is not one whole.
RecordRead readInstallRecord(const std::string& stagingFolder, InstallJournal& journal);

}  // namespace varnu::assets
