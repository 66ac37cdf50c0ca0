#pragma once

// TextField: the editing model of a single-line text input. It holds UTF-8 text, a caret and a
// selection anchor as byte offsets, and a byte limit; it draws nothing and knows no keys (the
// PaperUI text input maps mouse, keys, clipboard and typed characters onto these operations).
//
// Positions are byte offsets, but every move and every deletion works on whole code points or
// whole words. UTF-8 is read only as far as editing needs: a byte whose two top bits are 10 is a
// continuation byte, any other byte (or the end of the text) starts a code point. Overlong
// forms, bytes F8-FF and stray continuation bytes are carried as they are; a stray continuation
// byte belongs to the code point before it. Every operation keeps caret and anchor within the
// text and on code-point starts.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnu::ui {

struct TextField {
    /// What the word operations see in a code point, decided by its first byte.
    enum class CharClass : int {
        Space = 0,        // 9-13 and 32
        Word = 1,         // 0-9, A-Z, a-z, '_' and every byte from 0x80 up (all non-ASCII)
        Punctuation = 2,  // every other byte
    };

    /// The limit of the window's folder fields.
    static constexpr uint64_t kDefaultMaxBytes = 255;

    std::string text;    // meant as UTF-8; setText does not validate it
    uint64_t caret = 0;  // where typing goes; the end of the selection that moves
    uint64_t anchor = 0; // the fixed end of the selection
    uint64_t maxBytes = kDefaultMaxBytes;  // the most bytes setText and insert let `text` hold

    /// Replaces the text with every given byte, cut to maxBytes without leaving half a code
    /// point; caret and anchor go to the end.
    void setText(std::string_view value);
    /// Replaces the selection with `value` minus its control bytes (below 32, and 127), cut to the
    /// room left under maxBytes. True when the text changed (an erased selection counts).
    bool insert(std::string_view value);
    /// Inserts one code point as UTF-8; false, changing nothing, for controls (below 32 and
    /// 127), surrogates and values above U+10FFFF, or when the whole sequence does not fit.
    bool insertCodePoint(uint32_t codePoint);
    /// Erases the selection, else the code point (or word) before the caret.
    bool backspace(bool word);
    /// Erases the selection, else the code point (or word) after the caret.
    bool deleteForward(bool word);
    /// Erases the selected bytes; false when nothing is selected.
    bool eraseSelection();
    /// The selected bytes (empty when nothing is selected).
    std::string selectedText() const;

    void setCaret(uint64_t position, bool extend);
    void selectAll();
    /// Selects the run of one character class around `position` (a run of blanks included).
    void selectWordAt(uint64_t position);
    void moveLeft(bool extend, bool word);
    void moveRight(bool extend, bool word);
    void moveHome(bool extend);
    void moveEnd(bool extend);

    /// Start of the code point before min(position, size); 0 for 0.
    uint64_t prevCodePoint(uint64_t position) const;
    /// Size when position >= size, else the next code-point start after position.
    uint64_t nextCodePoint(uint64_t position) const;
    /// min(position, size), moved back to a code-point start.
    uint64_t clampToCodePoint(uint64_t position) const;
    /// Backwards: blanks first, then the word (or the run of punctuation) before them.
    uint64_t prevWordStart(uint64_t position) const;
    /// Forwards: the word (or run of punctuation) first, then the blanks after it.
    uint64_t nextWordStart(uint64_t position) const;
    /// Number of bytes that are not continuation bytes.
    uint64_t codePointCount() const;

private:
    CharClass classAt(uint64_t position) const;
    /// The selection's ends in order, each cut to the text's size.
    void selectionBounds(uint64_t& from, uint64_t& to) const;
    void eraseRange(uint64_t from, uint64_t to);
};

/// Removes an incomplete UTF-8 sequence from the end of `text`: the last lead byte whose
/// sequence runs past the end is cut off with what follows it. A text of continuation bytes
/// only becomes empty; extra continuation bytes after a complete sequence stay.
void trimIncompleteUtf8Tail(std::string& text);

/// Appends the UTF-8 form of `codePoint`; a surrogate or a value above U+10FFFF appends nothing.
/// Control characters are not refused here.
void appendUtf8(std::string& text, uint32_t codePoint);

}  // namespace varnu::ui
