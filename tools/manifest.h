#pragma once

// manifest.json: one entry per extracted file with its archive key, its path below the
// manifest's folder, its size and its CRC-32. Both sides work on text lines, so the layout is
// fixed down to the line breaks (a line feed after every line, no byte order mark):
//
//   {
//     "version": 1,
//     "basePath": "<base path>",
//     "expansion": "<expansion>",          <- only when the expansion is not empty
//     "fileCount": <entries>,
//     "entries": {
//       "<key>": {"p": "<path>", "s": <size>, "h": "<crc>"},   <- one line each; no comma on the last
//     }
//   }
//
// Key and path escape "\" as "\\" and a double quote as \"; every other byte is copied. The size
// is decimal, the CRC exactly 8 lower-case hexadecimal digits. Base path and expansion are
// copied unescaped. The reader scans lines for the fixed tokens instead of parsing JSON: it needs
// one entry per line with the key as its first quoted token, and takes a line starting with "}"
// (after blanks or tabs) as the end of the entries.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnu::tools {

/// The manifest's name at the top of an extraction folder. It is replaced through a temporary
/// file beside it whose name begins with kManifestTemporaryPrefix.
constexpr char kManifestFileName[] = "manifest.json";
constexpr char kManifestTemporaryPrefix[] = "manifest.json.tmp";

struct ManifestEntry {
    std::string key;     // archive key: "\" separators, lower case
    std::string path;    // relative to the manifest's folder: "/" separators, lower case ("p")
    uint64_t size = 0;   // bytes written ("s")
    uint32_t crc32 = 0;  // CRC-32 of those bytes ("h")
};

/// Key -> entry; each entry's own key equals its map key.
using ManifestMap = std::unordered_map<std::string, ManifestEntry>;

/// Replaces the file at `path` with the manifest of `entries` in the order given, written whole
/// under a temporary name beside it and then renamed. True when the new file is in place; false,
/// with the old file untouched and the system's reason in `*error` when given, when it could not
/// be written. Prints nothing.
bool writeManifest(const std::string& path, const std::string& basePath, const std::string& expansion,
                   const std::vector<ManifestEntry>& entries, std::string* error = nullptr);

/// The entries of the manifest at `path`; empty when it cannot be opened or holds no entry the
/// reader recognises. A later line with the same key replaces an earlier one. Prints nothing.
ManifestMap loadManifest(const std::string& path);

/// The text of the quoted token whose opening double quote lies just before `position` in
/// `line`, with "\x" read as "x" for every byte x; `position` ends past the closing quote, or at
/// the line's end when the token is not closed.
std::string readQuotedString(const std::string& line, size_t& position);

}  // namespace varnu::tools
