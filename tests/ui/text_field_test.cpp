/*
 * Tests TextField, a byte-limited UTF-8 edit buffer whose caret and anchor are byte offsets, and
 * its free UTF-8 helpers. fieldWith and selected build starting fields, and a table of edit cases
 * runs each edit on a copy, then checks the returned changed flag, the text and the selection.
 * Further tests pin down the code-point and word-boundary helpers on multi-byte text, the tail
 * trimming and the encoder. A seeded random run then mixes every kind of edit and checks the size,
 * UTF-8 and boundary invariants after each step.
 */
#include "ui/text_field.h"

#include <functional>
#include <random>

#include <gtest/gtest.h>

using varnu::ui::appendUtf8;
using varnu::ui::TextField;
using varnu::ui::trimIncompleteUtf8Tail;

namespace {

// maxBytes is set before setText so the text is cut to that limit; setText leaves caret and anchor
// both at the end, as the "delete at the end" case shows with 3, 3.
TextField fieldWith(const std::string& text, uint64_t maxBytes = TextField::kDefaultMaxBytes) {
    TextField field;
    field.maxBytes = maxBytes;
    field.setText(text);
    return field;
}

// Caret and anchor are written directly without clamping, so callers must pass code-point starts
// within the text. The default limit of 255 matches a new field's.
TextField selected(const std::string& text, uint64_t anchor, uint64_t caret, uint64_t maxBytes = 255) {
    TextField field = fieldWith(text, maxBytes);
    field.anchor = anchor;
    field.caret = caret;
    return field;
}

/// One edit and the field it must leave.
struct EditCase {
    // Shown by SCOPED_TRACE, so a failing case names itself.
    const char* name;
    TextField before;
    // Returns the edit's changed result; the movement lambdas return false because the moves
    // report nothing.
    std::function<bool(TextField&)> edit;
    // Expected return of edit; text, anchor and caret below are the field that must remain.
    bool changed;
    std::string text;
    uint64_t anchor;
    uint64_t caret;
};

}  // namespace

TEST(TextField, NewFieldIsEmpty) {
    const TextField field;
    EXPECT_TRUE(field.text.empty());
    EXPECT_EQ(field.caret, 0u);
    EXPECT_EQ(field.anchor, 0u);
    // The default limit is 255 bytes, the same value the setText cut test relies on.
    EXPECT_EQ(field.maxBytes, 255u);
}

TEST(TextField, EditsLeaveTheTextAndSelectionExpected) {
    // euro is three bytes and eAcute two, so the cases below can hit limits in the middle of a
    // code point.
    const std::string euro = "\xE2\x82\xAC";
    const std::string eAcute = "\xC3\xA9";
    // Worked examples: typing "WXYZ" over bytes 1 to 4 of a full six-byte field frees 3 bytes, so
    // only "WXY" goes in and the caret lands at 4; "ab" plus euro is 5 bytes against a limit of 4,
    // and the cut backs off to the code point's start, leaving "ab"; setCaret(2) falls inside
    // euro's bytes 0 to 3 and clamps back to 0; word backspace from 9 in "foo bar  " removes the
    // two blanks and "bar", stopping at 4.
    const std::vector<EditCase> cases = {
        {"setText keeps control bytes", TextField{}, [](TextField& f) { f.setText("a\tb\n"); return true; },
         true, "a\tb\n", 4, 4},
        {"insert drops control bytes", TextField{}, [](TextField& f) { return f.insert("a\tb\n"); },
         true, "ab", 2, 2},
        {"insert into a full field changes nothing", fieldWith("abc", 3),
         [](TextField& f) { return f.insert("x"); }, false, "abc", 3, 3},
        {"typing over a selection in a full field uses its room", selected("abcdef", 1, 4, 6),
         [](TextField& f) { return f.insert("WXYZ"); }, true, "aWXYef", 4, 4},
        {"controls alone over a selection erase it", selected("abcdef", 1, 4),
         [](TextField& f) { return f.insert("\t\n"); }, true, "aef", 1, 1},
        {"a two-byte character does not fit in one byte", fieldWith("ab", 3),
         [eAcute](TextField& f) { return f.insert(eAcute); }, false, "ab", 2, 2},
        {"a fitting text is inserted whole, an open sequence included", fieldWith("ab"),
         [](TextField& f) { return f.insert("\xC3"); }, true, "ab\xC3", 3, 3},
        {"a long paste is cut at a code point", fieldWith("", 4),
         [euro](TextField& f) { return f.insert("ab" + euro); }, true, "ab", 2, 2},
        {"line feed refused", TextField{}, [](TextField& f) { return f.insertCodePoint(10); }, false, "", 0, 0},
        {"DEL refused", TextField{}, [](TextField& f) { return f.insertCodePoint(127); }, false, "", 0, 0},
        {"low surrogate refused", selected("ab", 0, 2), [](TextField& f) { return f.insertCodePoint(0xD800); },
         false, "ab", 0, 2},
        {"high surrogate refused", TextField{}, [](TextField& f) { return f.insertCodePoint(0xDFFF); },
         false, "", 0, 0},
        {"beyond U+10FFFF refused", TextField{}, [](TextField& f) { return f.insertCodePoint(0x110000); },
         false, "", 0, 0},
        {"U+0080 accepted", TextField{}, [](TextField& f) { return f.insertCodePoint(0x80); }, true,
         "\xC2\x80", 2, 2},
        {"euro sign encoded", TextField{}, [](TextField& f) { return f.insertCodePoint(0x20AC); }, true,
         euro, 3, 3},
        {"four-byte code point", TextField{}, [](TextField& f) { return f.insertCodePoint(0x1F600); }, true,
         "\xF0\x9F\x98\x80", 4, 4},
        {"backspace at 0", selected("abc", 0, 0), [](TextField& f) { return f.backspace(false); }, false,
         "abc", 0, 0},
        {"backspace erases a whole code point", fieldWith("a" + euro),
         [](TextField& f) { return f.backspace(false); }, true, "a", 1, 1},
        {"backspace erases the selection", selected("abcdef", 4, 1),
         [](TextField& f) { return f.backspace(true); }, true, "aef", 1, 1},
        {"word backspace takes the blanks and the word", fieldWith("foo bar  "),
         [](TextField& f) { return f.backspace(true); }, true, "foo ", 4, 4},
        {"word delete takes the word and the blanks", selected("foo  bar", 0, 0),
         [](TextField& f) { return f.deleteForward(true); }, true, "bar", 0, 0},
        {"delete at the end", fieldWith("abc"), [](TextField& f) { return f.deleteForward(false); }, false,
         "abc", 3, 3},
        {"delete a whole code point", selected(euro + "b", 0, 0),
         [](TextField& f) { return f.deleteForward(false); }, true, "b", 0, 0},
        {"erase without a selection", fieldWith("abc"), [](TextField& f) { return f.eraseSelection(); },
         false, "abc", 3, 3},
        {"moveLeft collapses to the selection's start", selected("abcdef", 2, 5),
         [](TextField& f) { f.moveLeft(false, false); return false; }, false, "abcdef", 2, 2},
        {"moveRight collapses to the selection's end", selected("abcdef", 5, 2),
         [](TextField& f) { f.moveRight(false, false); return false; }, false, "abcdef", 5, 5},
        {"word moveLeft goes on from the caret", selected("foo bar baz", 2, 9),
         [](TextField& f) { f.moveLeft(false, true); return false; }, false, "foo bar baz", 8, 8},
        {"word moveRight goes on from the caret", selected("foo bar baz", 9, 2),
         [](TextField& f) { f.moveRight(false, true); return false; }, false, "foo bar baz", 4, 4},
        {"moveLeft with extend keeps the anchor", selected("a" + euro + "b", 5, 5),
         [](TextField& f) { f.moveLeft(true, false); f.moveLeft(true, false); return false; }, false,
         "a" + euro + "b", 5, 1},
        {"moveRight stays at the end", fieldWith("ab"),
         [](TextField& f) { f.moveRight(false, false); return false; }, false, "ab", 2, 2},
        {"moveHome with extend", fieldWith("abc"), [](TextField& f) { f.moveHome(true); return false; },
         false, "abc", 3, 0},
        {"moveEnd", selected("abc", 0, 0), [](TextField& f) { f.moveEnd(false); return false; }, false,
         "abc", 3, 3},
        {"setCaret clamps into a code point", fieldWith(euro + "x"),
         [](TextField& f) { f.setCaret(2, false); return false; }, false, euro + "x", 0, 0},
        {"setCaret beyond the end", selected("abc", 1, 1),
         [](TextField& f) { f.setCaret(99, true); return false; }, false, "abc", 1, 3},
        {"selectWordAt on blanks selects the blanks", fieldWith("a   b"),
         [](TextField& f) { f.selectWordAt(2); return false; }, false, "a   b", 1, 4},
        {"selectWordAt at the end selects the last word", fieldWith("one two"),
         [](TextField& f) { f.selectWordAt(7); return false; }, false, "one two", 4, 7},
        {"selectWordAt past the end", fieldWith("one two"),
         [](TextField& f) { f.selectWordAt(100); return false; }, false, "one two", 4, 7},
        {"selectWordAt in punctuation", fieldWith("ab...cd"),
         [](TextField& f) { f.selectWordAt(3); return false; }, false, "ab...cd", 2, 5},
        {"selectWordAt in an empty field", TextField{}, [](TextField& f) { f.selectWordAt(3); return false; },
         false, "", 0, 0},
        {"selectAll", selected("abc", 1, 1), [](TextField& f) { f.selectAll(); return false; }, false, "abc",
         0, 3},
    };
    // Each case edits its own copy of before, so no case depends on another's result.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextField field = c.before;
        EXPECT_EQ(c.edit(field), c.changed);
        EXPECT_EQ(field.text, c.text);
        EXPECT_EQ(field.anchor, c.anchor);
        EXPECT_EQ(field.caret, c.caret);
    }
}

// A 300-byte ASCII text is cut to 255 bytes, and caret and anchor follow to the new end.
TEST(TextField, SetTextCutsAtTheLimitWithoutSplittingACodePoint) {
    std::string path(300, 'a');
    TextField field;
    field.setText(path);
    EXPECT_EQ(field.text, std::string(255, 'a'));
    EXPECT_EQ(field.caret, 255u);
    EXPECT_EQ(field.anchor, 255u);

    // A cut at 255 would fall between these two bytes, so the whole sequence is dropped and the
    // text ends at 254.
    path.replace(254, 2, "\xC3\xA9");  // byte 254 starts a two-byte sequence
    field.setText(path);
    EXPECT_EQ(field.text, std::string(254, 'a'));
    EXPECT_EQ(field.caret, 254u);
}

// A run of punctuation counts as its own word: in "foo.bar" going back from 7 stops at 4, from 4
// at the dot's 3, and from 3 at 0; nextWordStart clamps 99 to the size 7.
TEST(TextField, WordBoundaries) {
    const TextField dotted = fieldWith("foo.bar");
    EXPECT_EQ(dotted.prevWordStart(7), 4u);
    EXPECT_EQ(dotted.prevWordStart(4), 3u);
    EXPECT_EQ(dotted.prevWordStart(3), 0u);
    EXPECT_EQ(dotted.nextWordStart(0), 3u);
    EXPECT_EQ(dotted.nextWordStart(3), 4u);
    EXPECT_EQ(dotted.nextWordStart(99), 7u);

    // Every non-ASCII code point is a word character, an em dash too.
    const TextField french = fieldWith("na\xC3\xAFve caf\xC3\xA9");
    // The first word takes bytes 0 to 5 and the blank is byte 6, so the next word starts at 7;
    // from 7 nothing follows but the end.
    EXPECT_EQ(french.nextWordStart(0), 7u);
    EXPECT_EQ(french.nextWordStart(7), french.text.size());
    EXPECT_EQ(french.prevWordStart(french.text.size()), 7u);
    const TextField dashed = fieldWith("one\xE2\x80\x94two");
    // The three-byte sequence between the words counts as a word character, so the whole text is
    // one word in both directions.
    EXPECT_EQ(dashed.nextWordStart(0), dashed.text.size());
    EXPECT_EQ(dashed.prevWordStart(dashed.text.size()), 0u);
}

TEST(TextField, CodePointSteps) {
    // Bytes: "a" at 0, euro at 1 to 3, "b" at 4, size 5.
    const TextField field = fieldWith("a\xE2\x82\xAC" "b");
    EXPECT_EQ(field.nextCodePoint(0), 1u);
    EXPECT_EQ(field.nextCodePoint(1), 4u);
    // Starting inside euro's bytes still steps to the next code point's start, 4.
    EXPECT_EQ(field.nextCodePoint(2), 4u);
    EXPECT_EQ(field.nextCodePoint(5), 5u);
    EXPECT_EQ(field.prevCodePoint(4), 1u);
    EXPECT_EQ(field.prevCodePoint(0), 0u);
    // 99 is first clamped to the end, 5, then steps back over "b" to 4.
    EXPECT_EQ(field.prevCodePoint(99), 4u);
    EXPECT_EQ(field.clampToCodePoint(3), 1u);
    EXPECT_EQ(field.clampToCodePoint(99), 5u);
    EXPECT_EQ(field.codePointCount(), 3u);
    // fieldWith leaves anchor and caret both at 5, an empty selection; moving the anchor to 1
    // selects bytes 1 to 5.
    EXPECT_EQ(field.selectedText(), "");
    TextField selection = field;
    selection.anchor = 1;
    EXPECT_EQ(selection.selectedText(), "\xE2\x82\xAC" "b");
}

TEST(TextField, TrimIncompleteUtf8Tail) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A lone run of continuation bytes with no lead is removed entirely, while a lead whose
    // sequence is short is removed with its partial bytes.
    const std::vector<Case> cases = {
        {"", ""},
        {"\x80\x80\x80", ""},
        {"A\x80\x80", "A\x80\x80"},  // extra continuation bytes after a complete sequence stay
        {"ab\xE2\x82", "ab"},
        {"ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},
        {"ab\xF0\x9F\x98", "ab"},
        {"ab\xC3", "ab"},
        {"ab\xFF", "ab\xFF"},  // a lead F8-FF counts as complete
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        trimIncompleteUtf8Tail(text);
        EXPECT_EQ(text, c.out);
    }
}

// appendUtf8 skips surrogates and values past U+10FFFF without appending anything, but does append
// control characters; U+10FFFF becomes four bytes.
TEST(TextField, AppendUtf8RefusesOnlySurrogatesAndBeyond) {
    std::string text;
    appendUtf8(text, 'A');
    appendUtf8(text, 0x0A);  // controls are not refused here
    appendUtf8(text, 0xD800);
    appendUtf8(text, 0x110000);
    appendUtf8(text, 0x10FFFF);
    EXPECT_EQ(text, "A\n\xF4\x8F\xBF\xBF");
}

// Whatever is typed, deleted, moved over or pasted, the text stays within its limit and valid
// UTF-8 (when all that went in was), and caret and anchor stay on code-point starts.
TEST(TextField, RandomEditsKeepTheInvariants) {
    // Sequence length comes from the lead byte's high bits, for example 0xE2 >> 4 == 14 gives 3; a
    // continuation byte or a lead from F8 up gives 0 and fails.
    const auto isValidUtf8 = [](const std::string& s) {
        size_t i = 0;
        while (i < s.size()) {
            const unsigned char b = static_cast<unsigned char>(s[i]);
            const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
            if (len == 0 || i + len > s.size()) return false;
            for (size_t k = 1; k < len; ++k) {
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
            }
            i += len;
        }
        return true;
    };
    // 0x7F, 0x0A and 0xD801 are refused by insertCodePoint, so refusals are exercised alongside
    // accepted one- to four-byte values.
    const std::vector<uint32_t> codePoints = {'a', 'Z', ' ', '.', '_', 0xE9, 0x20AC, 0x1F600, 0x7F, 0x0A, 0xD801};
    // The pastes include a tab, which insert drops and setText keeps, and an empty string.
    const std::vector<std::string> pastes = {"path/to", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80!", "tab\there", ""};
    // A fixed seed makes every run repeat the same edits, so the round and step in a failure
    // message can be replayed.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        TextField field;
        // Limits of 1 to 24 bytes make multi-byte inserts and pastes meet the limit often.
        field.maxBytes = 1 + random() % 24;
        for (int step = 0; step < 60; ++step) {
            const bool extend = random() % 2;
            const bool word = random() % 3 == 0;
            // Ten of eleven outcomes are explicit cases; the default replaces the whole text via
            // setText.
            switch (random() % 11) {
                case 0: field.insertCodePoint(codePoints[random() % codePoints.size()]); break;
                case 1: field.insert(pastes[random() % pastes.size()]); break;
                case 2: field.backspace(word); break;
                case 3: field.deleteForward(word); break;
                case 4: field.moveLeft(extend, word); break;
                case 5: field.moveRight(extend, word); break;
                case 6: field.setCaret(random() % 30, extend); break;
                case 7: field.selectWordAt(random() % 30); break;
                case 8: field.eraseSelection(); break;
                case 9: field.selectAll(); break;
                default: field.setText(pastes[random() % pastes.size()]); break;
            }
            // ASSERT ends the test at the first broken step, so later steps never run on a bad
            // field.
            ASSERT_LE(field.text.size(), field.maxBytes);
            ASSERT_TRUE(isValidUtf8(field.text)) << "after round " << round << " step " << step;
            // clampToCodePoint returns its argument unchanged only for a code-point start within
            // the text, so these equalities prove both positions are valid.
            ASSERT_EQ(field.clampToCodePoint(field.caret), field.caret);
            ASSERT_EQ(field.clampToCodePoint(field.anchor), field.anchor);
        }
    }
}
