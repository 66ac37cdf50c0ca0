#pragma once

// Which file stands somewhere, told apart from any other that could take its name: its device,
// its inode and its type, as lstat sees them (a link is itself, not what it leads to). An
// install tells its own files and the user's by these, never by a name alone: a name can be
// taken by another file, or a folder, between two looks.

#include <cstdint>
#include <string>

struct stat;

namespace varnu::assets {

enum class FileType : uint8_t { None = 0, File = 1, Link = 2, Folder = 3, Other = 4 };

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    FileType type = FileType::None;  // None: nothing stands there

    bool exists() const { return type != FileType::None; }
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode && type == o.type; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

/// The identity `status` describes.
FileIdentity identityOf(const struct stat& status);

/// What stands at `path` itself into `identity` (type None when nothing does). False, with errno
/// set, when it cannot be told (no permission to look, an input/output error).
bool identityAt(const std::string& path, FileIdentity& identity);

}  // namespace varnu::assets
