/*
 * Implements TextField's editing over byte offsets. Every change goes through eraseSelection or
 * eraseRange, then puts caret and anchor together at one offset. clampToCodePoint, prevCodePoint
 * and nextCodePoint step over continuation bytes, and the word operations chain those steps with
 * classAt. insert filters out control bytes, erases the selection, and then cuts the input to the
 * room left, using trimIncompleteUtf8Tail so that no half code point is stored.
 */
#include "ui/text_field.h"

#include <algorithm>

namespace varnu::ui {

namespace {

// For example, 0xA9 & 0xC0 is 0x80, so it is a continuation byte; 0xC3 & 0xC0 is 0xC0, so it is a
// lead byte.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

TextField::CharClass classOf(unsigned char byte) {
    // Only a code point's first byte is classified. Every non-ASCII lead byte is 0x80 or above, so
    // any non-ASCII character counts as Word.
    if (byte == 32 || (byte >= 9 && byte <= 13)) return TextField::CharClass::Space;
    if (byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z') || byte == '_') {
        return TextField::CharClass::Word;
    }
    return TextField::CharClass::Punctuation;
}

/// Standard UTF-8 of a code point the callers have already checked; returns the byte count.
int encodeUtf8(uint32_t c, char out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    // For example, U+00E9 gives 0xC0 | 0x03 = C3 and 0x80 | 0x29 = A9, two bytes.
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    // Reached for 0x10000 and above. Callers have refused values beyond 0x10FFFF, so c >> 18 fits
    // in the lead byte's three low bits.
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

bool isSurrogateOrBeyond(uint32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF; }

}  // namespace

void trimIncompleteUtf8Tail(std::string& text) {
    if (text.empty()) return;
    size_t lead = text.size() - 1;
    // Walks back over trailing continuation bytes to the last lead byte. For example, "a" E2 82
    // stops at index 1.
    while (isContinuation(static_cast<unsigned char>(text[lead]))) {
        if (lead == 0) {
            text.clear();
            return;
        }
        --lead;
    }
    const unsigned char byte = static_cast<unsigned char>(text[lead]);
    size_t expected = 1;  // ASCII, and the leads F8-FF that start no valid sequence
    if ((byte & 0xE0) == 0xC0) expected = 2;
    else if ((byte & 0xF0) == 0xE0) expected = 3;
    else if ((byte & 0xF8) == 0xF0) expected = 4;
    // In the example above, E2 expects 3 bytes and 1 + 3 > 3, so the text is cut to "a". C3 A9 A9
    // keeps all its bytes, because 0 + 2 <= 3.
    if (lead + expected > text.size()) text.resize(lead);
}

void appendUtf8(std::string& text, uint32_t codePoint) {
    // Such values are dropped silently, with no error.
    if (isSurrogateOrBeyond(codePoint)) return;
    char bytes[4];
    text.append(bytes, static_cast<size_t>(encodeUtf8(codePoint, bytes)));
}

void TextField::setText(std::string_view value) {
    text.assign(value.data(), value.size());
    // For example, with maxBytes 255 and a two-byte character starting at byte 254, cutting to 255
    // leaves that character's lead byte alone at the end. The trim then removes it, leaving 254
    // bytes.
    if (text.size() > maxBytes) {
        text.resize(static_cast<size_t>(maxBytes));
        trimIncompleteUtf8Tail(text);
    }
    caret = anchor = text.size();
}

bool TextField::insert(std::string_view value) {
    std::string filtered;
    filtered.reserve(value.size());
    for (char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Only ASCII control bytes are dropped; bytes from 0x80 up pass, so multi-byte sequences
        // stay whole.
        if (byte >= 32 && byte != 127) filtered.push_back(c);
    }
    // The selection is erased before the room is measured, so a replacement can reuse the selected
    // bytes.
    const bool changed = eraseSelection();
    if (filtered.empty() || text.size() >= maxBytes) return changed;
    const uint64_t room = maxBytes - text.size();
    // For example, with room 1 and input C3 A9, the input is cut to C3, and the trim then empties
    // it. Only the selection erase is reported.
    if (filtered.size() > room) {
        filtered.resize(static_cast<size_t>(room));
        trimIncompleteUtf8Tail(filtered);
        if (filtered.empty()) return changed;
    }
    // Clamped because `text` may have been replaced without setText.
    const uint64_t at = clampToCodePoint(caret);
    text.insert(static_cast<size_t>(at), filtered);
    caret = anchor = at + filtered.size();
    return true;
}

bool TextField::insertCodePoint(uint32_t codePoint) {
    if (codePoint < 32 || codePoint == 127 || isSurrogateOrBeyond(codePoint)) return false;
    char bytes[4];
    // Goes through insert, so the room limit and selection replacement apply to the encoded bytes
    // as well.
    return insert(std::string_view(bytes, static_cast<size_t>(encodeUtf8(codePoint, bytes))));
}

void TextField::eraseRange(uint64_t from, uint64_t to) {
    text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

void TextField::selectionBounds(uint64_t& from, uint64_t& to) const {
    // The window may have replaced `text` without setText; never reach past its end.
    from = std::min<uint64_t>(std::min(caret, anchor), text.size());
    to = std::min<uint64_t>(std::max(caret, anchor), text.size());
}

bool TextField::eraseSelection() {
    if (caret == anchor) return false;
    uint64_t from = 0;
    uint64_t to = 0;
    // The bounds are cut to the text's size, so the erase stays inside the string.
    selectionBounds(from, to);
    eraseRange(from, to);
    caret = anchor = from;
    return true;
}

std::string TextField::selectedText() const {
    uint64_t from = 0;
    uint64_t to = 0;
    selectionBounds(from, to);
    return text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

bool TextField::backspace(bool word) {
    // A selection takes precedence: it is erased whatever `word` says.
    if (caret != anchor) return eraseSelection();
    // A caret sitting on a continuation byte first moves back to its code point's start.
    const uint64_t end = clampToCodePoint(caret);
    if (end == 0) return false;
    const uint64_t start = word ? prevWordStart(end) : prevCodePoint(end);
    eraseRange(start, end);
    caret = anchor = start;
    return true;
}

bool TextField::deleteForward(bool word) {
    if (caret != anchor) return eraseSelection();
    // Nothing follows the caret, so there is nothing to delete.
    if (caret >= text.size()) return false;
    const uint64_t start = clampToCodePoint(caret);
    const uint64_t end = word ? nextWordStart(start) : nextCodePoint(start);
    eraseRange(start, end);
    caret = anchor = start;
    return true;
}

void TextField::setCaret(uint64_t position, bool extend) {
    // Positions from the caller, such as a mouse hit, land on code-point starts.
    caret = clampToCodePoint(position);
    if (!extend) anchor = caret;
}

void TextField::selectAll() {
    anchor = 0;
    caret = text.size();
}

void TextField::selectWordAt(uint64_t position) {
    if (text.empty()) {
        caret = anchor = 0;
        return;
    }
    // A position at or past the end selects the run holding the last code point.
    const uint64_t p = position >= text.size() ? prevCodePoint(text.size()) : clampToCodePoint(position);
    const CharClass kind = classAt(p);
    uint64_t start = p;
    // For example, "ab cd" at position 4 gives Word. The start moves back to 3 and stops at the
    // blank; the end runs on to 5, selecting "cd".
    while (start > 0) {
        const uint64_t before = prevCodePoint(start);
        if (classAt(before) != kind) break;
        start = before;
    }
    uint64_t end = p;
    while (end < text.size() && classAt(end) == kind) end = nextCodePoint(end);
    anchor = start;
    caret = end;
}

void TextField::moveLeft(bool extend, bool word) {
    // Without `extend` or `word`, a selection collapses onto its left end and the caret moves no
    // further.
    if (!extend && caret != anchor && !word) {
        caret = anchor = std::min(caret, anchor);
        return;
    }
    caret = clampToCodePoint(word ? prevWordStart(caret) : prevCodePoint(caret));
    if (!extend) anchor = caret;
}

void TextField::moveRight(bool extend, bool word) {
    // The same rule as moveLeft: a selection collapses onto its right end.
    if (!extend && caret != anchor && !word) {
        caret = anchor = std::max(caret, anchor);
        return;
    }
    caret = clampToCodePoint(word ? nextWordStart(caret) : nextCodePoint(caret));
    if (!extend) anchor = caret;
}

void TextField::moveHome(bool extend) {
    caret = 0;
    if (!extend) anchor = 0;
}

void TextField::moveEnd(bool extend) {
    caret = text.size();
    if (!extend) anchor = caret;
}

uint64_t TextField::prevCodePoint(uint64_t position) const {
    // For example, in 61 C3 A9, position 3 steps back to 2 and then 1, the lead byte C3.
    uint64_t p = std::min<uint64_t>(position, text.size());
    if (p == 0) return 0;
    --p;
    while (p > 0 && isContinuation(static_cast<unsigned char>(text[p]))) --p;
    return p;
}

uint64_t TextField::nextCodePoint(uint64_t position) const {
    if (position >= text.size()) return text.size();
    uint64_t p = position + 1;
    while (p < text.size() && isContinuation(static_cast<unsigned char>(text[p]))) ++p;
    return p;
}

uint64_t TextField::clampToCodePoint(uint64_t position) const {
    uint64_t p = std::min<uint64_t>(position, text.size());
    while (p > 0 && p < text.size() && isContinuation(static_cast<unsigned char>(text[p]))) --p;
    return p;
}

TextField::CharClass TextField::classAt(uint64_t position) const {
    // Callers pass a position below the text's size.
    return classOf(static_cast<unsigned char>(text[position]));
}

uint64_t TextField::prevWordStart(uint64_t position) const {
    uint64_t p = clampToCodePoint(position);
    while (p > 0 && classAt(prevCodePoint(p)) == CharClass::Space) p = prevCodePoint(p);
    if (p == 0) return 0;
    const CharClass kind = classAt(prevCodePoint(p));
    while (p > 0 && classAt(prevCodePoint(p)) == kind) p = prevCodePoint(p);
    return p;
}

uint64_t TextField::nextWordStart(uint64_t position) const {
    uint64_t p = clampToCodePoint(position);
    if (p >= text.size()) return text.size();
    // For example, in "foo  bar" from 0, "foo" is skipped to 3, then the blanks to 5.
    const CharClass kind = classAt(p);
    if (kind != CharClass::Space) {
        while (p < text.size() && classAt(p) == kind) p = nextCodePoint(p);
    }
    while (p < text.size() && classAt(p) == CharClass::Space) p = nextCodePoint(p);
    return p;
}

uint64_t TextField::codePointCount() const {
    // Counts lead bytes only. "aé" gives 2, and stray continuation bytes are not counted.
    return static_cast<uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return !isContinuation(static_cast<unsigned char>(c));
    }));
}

}  // namespace varnu::ui
