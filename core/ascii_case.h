#pragma once

// Letter case the way game files need it: no locale is ever set, and only the ASCII letters
// "A" to "Z" fold; bytes from 0x80 up are parts of UTF-8 names and stay as they are.

#include <string>

namespace varnu {

/// `text` with every ASCII capital letter turned into its small letter.
std::string toLower(std::string text);

}  // namespace varnu
