#pragma once

// Letter case the way game files need it: no locale is ever set, and only the ASCII letters
// "A" to "Z" fold; bytes from 0x80 up are parts of UTF-8 names and stay as they are.

#include <string>

namespace varnu {

/// `c` as its small letter when it is an ASCII capital letter, else as it is.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `text` with every ASCII capital letter turned into its small letter.
std::string toLower(std::string text);

}  // namespace varnu
