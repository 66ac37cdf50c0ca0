#pragma once

// Text from archives in messages and in manifest.json. A member name may hold control
// characters (which would break manifest.json as JSON and could drive the terminal when
// printed) or bytes that are not UTF-8 (which no JSON reader takes).

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnu::tools {

/// The length of the whole, shortest UTF-8 sequence at `text[at]` (not a surrogate, not past
/// U+10FFFF), with its code point in `code`; 0 when the byte there does not start one.
size_t utf8SequenceAt(const std::string& text, size_t at, uint32_t& code);

/// True when `text` is valid UTF-8 (control characters allowed).
bool isUtf8(const std::string& text);

/// True when `text` is valid UTF-8 without control characters (below 0x20, 0x7F, and the C1
/// controls U+0080 to U+009F): text that manifest.json can hold and a terminal can show.
bool isPlainText(const std::string& text);

/// `text` for a message: valid UTF-8 that is not a control character stays as it is; every
/// other byte is written as \xNN, so a name can neither move the cursor nor fake a line.
std::string printableName(const std::string& text);

/// `text` between double quotes for a message, with a backslash put before every double quote
/// and backslash, and every byte printableName would escape written as \xNN.
std::string printableQuoted(const std::string& text);

}  // namespace varnu::tools
