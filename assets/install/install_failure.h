#pragma once

// The one wording of an install that cannot write somewhere: the place and the system's reason,
// so the user can tell a full disk from a read-only one or a name too long.

#include <cstring>
#include <string>

namespace varnu::assets {

/// "Cannot write " + path + ": " + reason.
inline std::string cannotWriteMessage(const std::string& path, const std::string& reason) {
    return "Cannot write " + path + ": " + reason;
}

/// The same, with the system's words for the error number `error`.
inline std::string cannotWriteMessage(const std::string& path, int error) {
    return cannotWriteMessage(path, std::strerror(error));
}

/// Puts that message into `error` and returns false, for a step's one-line failure path.
template <typename Reason>
bool cannotWrite(std::string& error, const std::string& path, const Reason& reason) {
    error = cannotWriteMessage(path, reason);
    return false;
}

}  // namespace varnu::assets
