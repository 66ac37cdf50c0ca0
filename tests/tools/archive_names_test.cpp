/*
 * Tests three groups of name and text rules. The first folds the many spellings of an entry name
 * to one canonical relative path. The second judges text as plain or not and prints each offending
 * byte as a lower-case \xNN escape. The third recognizes the FileNNNNNNNN.ext name form. Each
 * table case runs under SCOPED_TRACE, so a failing expectation names its input.
 */
#include "tools/archive_names.h"

#include <gtest/gtest.h>

#include "tools/output_paths.h"
#include "tools/plain_text.h"

using varnu::tools::canonicalRelativePath;
using varnu::tools::hasInventedNameForm;
using varnu::tools::isPlainText;
using varnu::tools::printableName;
using varnu::tools::quotedPath;

// Either separator splits the name. Dots, empty parts and a trailing separator drop out, and ASCII
// letters fold to lower case, so every spelling of one file gives one key. Leading ".." parts and
// a leading separator survive the folding.
TEST(ArchiveNames, NamesOfOneFileShareTheirCanonicalPath) {
    struct Case {
        const char* name;
        const char* canonical;
    };
    const Case cases[] = {
        {"World\\Maps\\X.adt", "world/maps/x.adt"},
        {"world\\.\\maps\\\\x.ADT", "world/maps/x.adt"},
        {".\\World/Maps\\x.adt\\", "world/maps/x.adt"},
        {"..\\..\\x", "../../x"},               // kept, for the target check to refuse
        {"\\tmp\\x", "/tmp/x"},                 // stays rooted
        {".", ""},
        {"\xC3\x9C\\A", "\xC3\x9C/a"},  // only ASCII letters fold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalRelativePath(c.name), c.canonical);
    }
}

TEST(PlainText, RefusesControlsAndBytesThatAreNotUtf8) {
    struct Case {
        const char* text;
        bool plain;
        const char* printed;
        bool utf8;  // controls allowed
    };
    // Each string is checked three ways. Plain means valid UTF-8 with no control character.
    // Printed keeps valid text and escapes each offending byte. The utf8 check ignores controls,
    // so escapes, newlines, DEL and C1 codes are still UTF-8.
    const Case cases[] = {
        {"Interface\\Icons\\x.blp", true, "Interface\\Icons\\x.blp", true},
        {"Stra\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", true, "Stra\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"a\x1b[2Jb", false, "a\\x1b[2Jb", true},
        {"line\nfeed", false, "line\\x0afeed", true},
        {"del\x7f", false, "del\\x7f", true},
        {"c1\xC2\x9B", false, "c1\\xc2\\x9b", true},          // U+009B, a terminal's one-byte escape
        {"latin\xE9", false, "latin\\xe9", false},             // not UTF-8
        {"cut\xE2\x82", false, "cut\\xe2\\x82", false},        // a sequence cut short
        {"over\xC0\xAF", false, "over\\xc0\\xaf", false},      // an overlong "/"
        {"sur\xED\xA0\x80", false, "sur\\xed\\xa0\\x80", false},  // a surrogate
        {"big\xF4\x90\x80\x80", false, "big\\xf4\\x90\\x80\\x80", false},  // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        // The trace uses the printed form, so a failing case writes no raw control bytes to the
        // terminal.
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(isPlainText(c.text), c.plain);
        EXPECT_EQ(printableName(c.text), c.printed);
        EXPECT_EQ(varnu::tools::isUtf8(c.text), c.utf8);
    }
    // A quoted path escapes its controls the same way, and its quotes and backslashes as before.
    EXPECT_EQ(quotedPath("/out/a\x1b\"b\\c"), "\"/out/a\\x1b\\\"b\\\\c\"");
}

TEST(ArchiveNames, InventedNameForm) {
    // The prefix "File" matches in any case and must be followed by exactly eight digits, a dot
    // and an extension, with no folder in front. Seven digits, a missing dot or a leading folder
    // each fail.
    EXPECT_TRUE(hasInventedNameForm("File00000012.xxx"));
    EXPECT_TRUE(hasInventedNameForm("FILE00000000.wav"));
    EXPECT_FALSE(hasInventedNameForm("File0000012.xxx"));
    EXPECT_FALSE(hasInventedNameForm("File00000012xxx"));
    EXPECT_FALSE(hasInventedNameForm("Files\\File00000012.xxx"));
}
