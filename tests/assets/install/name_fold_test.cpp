// Names folded as broadly as any drive that tells no case apart may fold them, and their shapes.

#include "assets/install/name_fold.h"

#include <string>

#include <gtest/gtest.h>

using namespace varnu::assets;

TEST(DriveFoldedName, NamesAnyDriveMayTakeForOneFoldAlike) {
    struct Case {
        const char* a;
        const char* b;
        bool one;
    };
    const Case cases[] = {
        {"Readme.txt", "README.TXT", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},      // été, ÉTÉ
        {"\xC3\xBF", "\xC5\xB8", true},                        // ÿ, Ÿ: from Latin-1 into Latin Extended-A
        {"\xC4\x81", "\xC4\x80", true},                        // ā, Ā: a pair
        {"\xD1\x8F", "\xD0\xAF", true},                        // я, Я
        {"\xD1\x91", "\xD0\x81", true},                        // ё, Ё
        {"\xCF\x82", "\xCF\x83", true},                        // final and other small sigma: both Σ
        {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},                // fullwidth a, A
        {"a.", "a", true},                                     // the kernel's FAT drops a last dot
        {"a ", "a", true},
        {"\xC3\xA9", "e", false},                              // é is no e
        {"\xC3\x9F", "SS", false},                             // ß folds to no two letters
        // Letters of every script, and every form a case mapping joins: a drive keeps many of these
        // apart, which only it can tell.
        {"\xC6\x80", "\xC9\x83", true},                        // ƀ, Ƀ: Latin Extended-B
        {"\xC6\xA1", "\xC6\xA0", true},                        // ơ, Ơ
        {"\xE1\xBC\x80", "\xE1\xBC\x88", true},                // ἀ, Ἀ: Greek Extended
        {"\xE2\xB2\x81", "\xE2\xB2\x80", true},                // ⲁ, Ⲁ: Coptic
        {"\xE2\xB0\xB0", "\xE2\xB0\x80", true},                // ⰰ, Ⰰ: Glagolitic
        {"\xE2\xB4\x80", "\xE1\x82\xA0", true},                // ⴀ, Ⴀ: Georgian Nuskhuri
        {"\xC2\xB5", "\xCE\xBC", true},                        // micro sign, mu
        {"\xC4\xB1", "I", true},                               // dotless i
        {"\xC4\xB0", "i", true},                               // capital I with a dot
        {"\xC5\xBF", "s", true},                               // long s
        {"\xE2\x84\xAA", "k", true},                           // Kelvin sign
        {"\xC7\x85", "\xC7\x86", true},                        // ǅ, ǆ: a title form
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},        // 𐐀, 𐐨: Deseret, past 16 bits
        {"\xE2\x86\x92", "\xE2\x86\x93", false},               // arrows: no letters
        {"a\xFF", "A\xFF", true},                              // bytes that are no UTF-8 stay
        {"a\xFF", "a\xFE", false},
        {"\xC3", "\xC3\x83", false},                           // a sequence cut short is no letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(driveFoldedName(c.a) == driveFoldedName(c.b), c.one);
        // Names any drive may take for one share a shape, and so the lock their moves take.
        if (c.one) {
            EXPECT_EQ(driveNameShape(c.a), driveNameShape(c.b));
        }
    }
}

TEST(DriveNameShape, JoinsWhatAnyFoldMayJoinAndKeepsDigitsApart) {
    EXPECT_EQ(driveNameShape("e\xCC\x81t\xC3\xA9.txt"), driveNameShape("\xC3\xA9t\xC3\xA9.TXT"));  // composed or not
    EXPECT_EQ(driveNameShape("dir. ."), driveNameShape("DIR"));
    EXPECT_EQ(driveNameShape("f00001.txt"), "*00001.*");
    EXPECT_NE(driveNameShape("f00001.txt"), driveNameShape("f00002.txt"));
}
