#pragma once

// The one wording of an install that cannot write somewhere: the place and the system's reason,
// so the user can tell a full disk from a read-only one or a name too long. The place holds names
// a pack chose, so its control characters are escaped: a name can neither move the cursor nor
// fake a line.

#include <cstring>
#include <string>

#include "tools/plain_text.h"

namespace varnu::assets {

/// Why a place cannot be reached, beyond the system's error numbers: a link the install follows
/// now leads to another folder than it did, or (read back from a record, on a file system that
/// gives no stamps) it cannot be told whether it still does; a link on the way was made by a user
/// whose links the install does not follow (trusted_path.h).
inline constexpr int kLinkMoved = 0x10001;
inline constexpr int kLinkUnproved = 0x10002;
inline constexpr int kLinkNotFollowed = 0x10003;
/// A folder the install has just made for its own use is not found there as it made it: another
/// user or program has put something in its place (made_folder.h).
inline constexpr int kNotTheMadeFolder = 0x10004;

/// "Cannot write " + path (as printableName shows it) + ": " + reason.
inline std::string cannotWriteMessage(const std::string& path, const std::string& reason) {
    return "Cannot write " + tools::printableName(path) + ": " + reason;
}

/// The same, with the system's words for the error number `error` (or ours, for the three above).
inline std::string cannotWriteMessage(const std::string& path, int error) {
    if (error == kLinkMoved) return cannotWriteMessage(path, "a link on its way now leads to another folder");
    if (error == kLinkUnproved) return cannotWriteMessage(path, "a link on its way cannot be proved to lead where it did");
    if (error == kLinkNotFollowed) {
        return cannotWriteMessage(path,
                                  "a link on its way was made by a user whose links this install does not follow");
    }
    if (error == kNotTheMadeFolder) {
        return cannotWriteMessage(path, "what stands there now is not the private folder the install just made, so "
                                        "nothing was written into it");
    }
    return cannotWriteMessage(path, std::strerror(error));
}

/// Puts that message into `error` and returns false, for a step's one-line failure path.
template <typename Reason>
bool cannotWrite(std::string& error, const std::string& path, const Reason& reason) {
    error = cannotWriteMessage(path, reason);
    return false;
}

}  // namespace varnu::assets
