/*
 * Checks and rewrites archive text so it can go into JSON and onto a terminal. utf8SequenceAt
 * decodes a single sequence, rejecting truncated, overlong, surrogate and out-of-range forms.
 * plainSequenceLength adds the control-character test on top of it. isUtf8 and isPlainText walk a
 * string sequence by sequence and stop at the first 0. appendPrintable walks the same way, but
 * writes each rejected byte as \xNN and moves on by one byte.
 */
#include "tools/plain_text.h"

#include <cstdint>
#include <cstdio>

namespace varnu::tools {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

size_t utf8SequenceAt(const std::string& text, size_t at, uint32_t& code) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    code = lead;
    // ASCII is a whole sequence, and `code` already holds it.
    if (lead < 0x80) return 1;
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF (F5..FF)
    }
    // Needs at < text.size(). A sequence cut short by the end of the text gives 0 instead of
    // reading past it.
    if (length > text.size() - at) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte)) return 0;
        // Six payload bits per continuation byte. For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte & 0x3F);
    }
    // Two-byte overlongs never get here, because the C0 and C1 leads are refused above. E0 80 80,
    // for example, decodes to 0, which is below 0x800.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return 0;
    return length;
}

namespace {

// The length of the valid UTF-8 sequence at `at` that is not a control character; 0 when the
// byte there does not start one.
size_t plainSequenceLength(const std::string& text, size_t at) {
    uint32_t code = 0;
    const size_t length = utf8SequenceAt(text, at, code);
    // When decoding fails, length is 0, so the result is 0 whatever `code` holds. The C1 controls
    // arrive as C2 80 to C2 9F.
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    return control ? 0 : length;
}

void appendEscaped(std::string& out, unsigned char byte) {
    // Holds a backslash, x, two hex digits and the terminating NUL.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

// Appends `text` with every byte outside plain text escaped, and, when `quoting`, a backslash
// before every double quote and backslash.
void appendPrintable(std::string& out, const std::string& text, bool quoting) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = plainSequenceLength(text, at);
        if (length == 0) {
            // Only one byte is escaped per step, so each byte of a broken sequence is escaped on
            // its own turn. A lone 0xFF, for example, becomes \xff.
            appendEscaped(out, static_cast<unsigned char>(text[at++]));
            continue;
        }
        // Both characters are single bytes, so looking at the lead byte is enough.
        if (quoting && (text[at] == '"' || text[at] == '\\')) out += '\\';
        out.append(text, at, length);
        at += length;
    }
}

}  // namespace

bool isUtf8(const std::string& text) {
    uint32_t code = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceAt(text, at, code);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

bool isPlainText(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = plainSequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string printableName(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    appendPrintable(shown, text, false);
    return shown;
}

std::string printableQuoted(const std::string& text) {
    std::string quoted = "\"";
    quoted.reserve(text.size() + 2);
    appendPrintable(quoted, text, true);
    quoted += '"';
    return quoted;
}

}  // namespace varnu::tools
