#pragma once

// Whole-file reads and writes of raw bytes: every reader of the game's formats takes a file's
// content as one byte buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

/// The whole content of the file at `path`; empty when it cannot be opened or is empty.
std::vector<uint8_t> readFileBytes(const std::string& path);

/// Replaces `out` with the whole content of the regular file at `path` (following a link) and
/// returns true; false when it is no regular file or cannot be opened or read to its end, which an
/// empty result alone cannot tell from an empty file.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& out);

/// Replaces `out` with the whole content of the regular file open at `fd`, read from its start,
/// and returns true; false when it is no regular file, is larger than `limit` bytes, or cannot be
/// read to its end.
bool readSmallFile(int fd, uint64_t limit, std::vector<uint8_t>& out);

/// Writes all `size` bytes from `data` to the open descriptor `fd`, going on after short and
/// interrupted writes; false, with errno set, when a write failed.
bool writeAllTo(int fd, const void* data, size_t size);

/// Creates the missing parent folders of `path` (a failure there is ignored), replaces the file
/// with `size` bytes from `data`, and returns true when the file opened and every byte went out.
bool writeFileBytes(const std::string& path, const void* data, size_t size);

}  // namespace varnu
