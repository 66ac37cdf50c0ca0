#pragma once

// A pack is a ZIP archive that carries a finished asset tree from one output folder to another:
//
//   "pack.json"        first member, at offset 0: the description (below)
//   "Data/<path>"      one member per asset file, <path> relative to the saved folder, "/"-joined
//
// Every member is deflated. Only the top-level "pack.json" is the description; a pack without one
// may have its description as "Data/pack.json" instead, but beside a top-level one that name is
// an asset file like any other (a saved tree may hold a file pack.json). The installer and the
// inspector skip members whose names end with "/" (folders) and take every other member as an
// asset file. The description is five lines, each ended by a line feed:
//
//   {
//     "pack_format": 1,
//     "name": "<pack name, byte for byte, unescaped>",
//     "file_count": <asset members, decimal>
//   }

#include <cstdint>
#include <string>
#include <vector>

#include "assets/zip_format.h"
#include "core/unique_fd.h"

namespace varnu::assets {

inline constexpr const char* kPackDescriptionName = "pack.json";
inline constexpr const char* kPackDataDescriptionName = "Data/pack.json";
inline constexpr const char* kPackDataPrefix = "Data/";
/// A description is a few dozen bytes; one that claims more is not inflated (the inspector runs
/// on the UI thread, and a tiny member could otherwise claim gigabytes).
inline constexpr uint64_t kMaxPackDescriptionBytes = 64 * 1024;

/// The name of the description member among `entries`: "pack.json" when the pack has one at
/// its top, else "Data/pack.json" (case as written).
std::string packDescriptionName(const std::vector<ZipEntry>& entries);
/// True for a member that installs as a file: not a folder (name ending with "/") and not the
/// description named `descriptionName` (see packDescriptionName). An empty name is an asset
/// member (and refused when installing).
bool isAssetMember(const std::string& memberName, const std::string& descriptionName);

/// The description text for a pack called `name` with `fileCount` asset members.
std::string packDescription(const std::string& name, uint64_t fileCount);

/// The text between the first two double quotes after the first `"name":` in `description`;
/// false (and `name` untouched) when the key or either quote is missing.
bool packNameFromDescription(const std::string& description, std::string& name);

inline constexpr const char* kCannotOpenPack = "Cannot open that file.";

/// A pack file open for reading, closed when it goes. Read it through a PreadStream of its own
/// (core/pread_stream.h) on each thread that reads it.
class OpenedPack {
public:
    /// Opens the pack at `path` without waiting and keeps it only when it is a regular file: a
    /// named pipe that another user put where a pack lay would hold the open, or the first read,
    /// for ever, and a device or a folder is no pack. isOpen() is false otherwise.
    explicit OpenedPack(const std::string& path);

    bool isOpen() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    /// Why it is not open: kCannotOpenPack when it will not open, else what the path names in
    /// place of a file ("That is a folder, not a file.", a named pipe, a device, a socket); empty
    /// when it is open.
    const std::string& error() const { return error_; }

private:
    UniqueFd fd_;
    std::string error_;
};

}  // namespace varnu::assets
