// The names FAT and exFAT refuse, and how long a name is on a drive that keeps names in UTF-16.

#include "assets/install/drive_names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace varnu::assets;

TEST(WindowsNameProblem, NamesTheFirstCharacterFatAndExfatRefuse) {
    EXPECT_EQ(windowsNameProblem("plain name.txt"), "");
    EXPECT_EQ(windowsNameProblem("\xC3\xA9t\xC3\xA9"), "");
    EXPECT_EQ(windowsNameProblem("a*b?c"), "that drive takes no name with * in it");
    EXPECT_EQ(windowsNameProblem("tab\there"), "that drive takes no name with a control character in it");
    for (const char c : std::string("\"*:<>?\\|")) {
        EXPECT_EQ(windowsNameProblem(std::string("x") + c), std::string("that drive takes no name with ") + c + " in it");
    }
}

TEST(Utf16Length, CountsAsADriveThatKeepsNamesInUtf16Does) {
    struct Case {
        std::string name;
        std::optional<size_t> units;
    };
    const Case cases[] = {
        {"plain.txt", 9},
        {"\xC3\xA9t\xC3\xA9", 3},           // été: two bytes a letter, one unit
        {"\xE2\x82\xAC", 1},                // €: three bytes, one unit
        {"\xF0\x9F\x98\x80x", 3},           // an emoji past U+FFFF takes two units
        {"bad\xFF.txt", std::nullopt},      // no UTF-8
        {"\xED\xA0\x80", std::nullopt},     // a surrogate written as UTF-8
        {"\xC0\xAF", std::nullopt},         // an overlong "/"
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16Length(c.name), c.units);
    }
}
