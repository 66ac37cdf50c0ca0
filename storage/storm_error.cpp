/*
 * Turns StormLib's last-error codes into words for messages.
 */
#include "storage/storm_error.h"

#include <cstring>

#include <StormLib.h>

namespace varnu {

std::string stormLibErrorText(uint32_t code) {
    switch (code) {
    // A failed call that left no code behind still gets a reason.
    case ERROR_SUCCESS: return "unknown error";
    case ERROR_BAD_FORMAT: return "not an MPQ archive, or a damaged one";
    case ERROR_NO_MORE_FILES: return "no more files";
    case ERROR_HANDLE_EOF: return "the data ends early";
    case ERROR_CAN_NOT_COMPLETE: return "the archive cannot be read to the end";
    case ERROR_FILE_CORRUPT: return "the archive is damaged";
    // Any other code is taken as an errno value.
    default: return std::strerror(static_cast<int>(code));
    }
}

std::string lastStormLibErrorText() { return stormLibErrorText(GetLastError()); }

}  // namespace varnu
