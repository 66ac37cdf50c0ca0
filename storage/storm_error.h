#pragma once

// StormLib reports why a call failed through its own last-error code: on Linux an errno value
// for what the system refused, or one of a few codes of its own from 1000 up for what it found
// wrong in an archive. Messages name that reason in words.

#include <cstdint>
#include <string>

namespace varnu {

/// The reason behind StormLib's error `code` in words: the system's text for an errno value
/// ("Permission denied"), a short sentence for StormLib's own codes ("the archive is damaged").
std::string stormLibErrorText(uint32_t code);

/// The text of StormLib's last error. Its last-error value is one for the whole process, so
/// this is only meaningful right after the failed call, on the thread that made it.
std::string lastStormLibErrorText();

}  // namespace varnu
