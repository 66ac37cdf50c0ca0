#pragma once

// One MPQ archive of the game, opened read-only through StormLib and closed when the object
// goes away. The game installation belongs to the user: an archive opened for writing could be
// changed by StormLib (its tables rewritten on close), so nothing here asks for write access.

#include <string>

namespace varnu::tools {

class ArchiveHandle {
public:
    ArchiveHandle() = default;
    ~ArchiveHandle();
    ArchiveHandle(ArchiveHandle&& other) noexcept;
    ArchiveHandle& operator=(ArchiveHandle&& other) noexcept;
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;

    /// Opens the archive at `path` read-only and, when `listfile` is not empty, adds that
    /// external listfile to it (a listfile that cannot be added is ignored). False when the
    /// archive does not open, with the reason in words in `*reason` when it is given.
    bool open(const std::string& path, const std::string& listfile, std::string* reason = nullptr);

    /// Closes the archive now; nothing happens when none is open.
    void close();

    /// The StormLib handle; null when closed.
    void* get() const { return handle_; }

private:
    void* handle_ = nullptr;
};

}  // namespace varnu::tools
