#pragma once

// The record an install keeps in the target's staging folder while it works, so that an
// install cut off half-way (the process killed, the machine stopped) is settled by the next
// install into the same target: its staging folders removed, and once files have begun to move
// into place, the moves finished or undone. It is written under a temporary name and renamed
// when whole, and read back as outside input: every count is checked against the bytes left,
// the whole is checked against its CRC-32, and every place it names must lie below the target
// under the path rules (installPathBelow).
//
// Layout, little-endian; a text is a u32 length and that many bytes, at most kMaxRecordText:
//   8 bytes  "VNINSTRC"
//   u8       version, 1
//   u8       state: 1 staging (files are being written into the staging folders; nothing of the
//            target has changed), 2 moving (every file is staged whole; moves may have begun)
//   u32 n    then n texts: the folders that hold a staging folder, relative to the target; the
//            first is "", the target itself, whose staging folder holds this record
//   u32 m    then m texts: the folders the install makes, relative to the target, parents first
//   u32 k    then k moves: u32 the index of the staging folder its file waits in, a text: the
//            file's path relative to the target
//   u32      CRC-32 of every byte before it
// Move i's file waits in <staging folder>/<i>.new; the file standing at its path is moved aside
// to <staging folder>/<i>.old and stays there until every file is in place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnu::assets {

/// No place is longer than the longest path the system takes.
inline constexpr uint32_t kMaxRecordText = 4096;
/// A record names every file of a pack once; a file larger than this is no record of ours.
inline constexpr uint64_t kMaxRecordBytes = uint64_t(256) << 20;
/// The record's name in the target's staging folder.
inline constexpr const char* kInstallRecordName = "record";

struct InstallRecord {
    enum class State : uint8_t { Staging = 1, Moving = 2 };
    struct Move {
        uint32_t staging = 0;  // index into stagingHosts
        std::string path;      // relative to the target
    };
    State state = State::Staging;
    std::vector<std::string> stagingHosts;
    std::vector<std::string> folders;
    std::vector<Move> moves;
};

std::vector<uint8_t> encodeInstallRecord(const InstallRecord& record);

/// The record in `bytes`; false, with `record` untouched, when they are not one whole.
bool decodeInstallRecord(const std::vector<uint8_t>& bytes, InstallRecord& record);

/// A record's places as paths below the target.
struct InstallPlaces {
    struct Move {
        std::string staged;  // where the file waits
        std::string aside;   // where the file it replaces waits
        std::string path;    // where it goes
    };
    std::vector<std::string> stagingFolders;  // the target's own first
    std::vector<std::string> folders;         // parents first
    std::vector<Move> moves;
};

/// The places of `record` below `target`; nothing when one would not lie below it under the path
/// rules, the first staging folder is not the target's own, or a move names no staging folder.
std::optional<InstallPlaces> installPlaces(const InstallRecord& record, const std::string& target);

/// The target's own staging folder, which holds the record.
std::string targetStagingFolder(const std::string& target);

/// Writes `record` into `stagingFolder` whole or not at all; false with "Cannot write " + path +
/// ": " + the system's reason.
bool writeInstallRecord(const std::string& stagingFolder, const InstallRecord& record, std::string& error);

enum class RecordRead { Missing, Whole, Damaged };

/// Reads the record in `stagingFolder`: Missing when there is none, Damaged when it cannot be
/// read or is not one whole.
RecordRead readInstallRecord(const std::string& stagingFolder, InstallRecord& record);

}  // namespace varnu::assets
