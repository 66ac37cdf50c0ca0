/*
 * Checks how a TrueType font's line height becomes a ratio to its em: (ascender − descender) /
 * unitsPerEm, read from the head and hhea tables. A collection is read through its first font.
 * Missing tables, a zero em, a height of zero or less, offsets beyond the data, short input and
 * ratios outside 0.5 to 3.0 all give 1.0. readFontLineRatio applies the same rule to a whole file,
 * and an unreadable file also gives 1.0. Test fonts come from TtfBuilder, with single fields
 * overwritten to break them.
 */
#include "ui/font_line_ratio.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ttf_builder.h"

using varnu::test::TempDir;
using varnu::test::TtfBuilder;
using varnu::ui::readFontLineRatio;
using varnu::ui::ttfLineRatio;

namespace {

float ratioOf(const std::vector<uint8_t>& bytes) { return ttfLineRatio(bytes.data(), bytes.size()); }

// Returns a copy with the 4 bytes at `at` replaced by `value` in big-endian order.
std::vector<uint8_t> withU32be(const std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    varnu::test::ByteWriter writer;
    writer.bytes(bytes).patchU32be(at, value);
    return writer.take();
}

}  // namespace

TEST(FontLineRatio, FromSyntheticTables) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        float ratio;
    };
    const TtfBuilder plain = TtfBuilder().unitsPerEm(1000).ascender(900).descender(-300);
    const std::vector<uint8_t> valid = plain.bytes();
    const std::vector<Case> cases = {
        {"900 / -300 per 1000", valid, 1.2f},
        {"1800 / -600 per 1000", TtfBuilder().unitsPerEm(1000).ascender(1800).descender(-600).bytes(), 2.4f},
        {"ratio 4.1 is out of range", TtfBuilder().unitsPerEm(1000).ascender(3500).descender(-600).bytes(), 1.0f},
        {"ratio 0.3 is out of range", TtfBuilder().unitsPerEm(1000).ascender(200).descender(-100).bytes(), 1.0f},
        {"ratio 3.0 is taken", TtfBuilder().unitsPerEm(1000).ascender(2500).descender(-500).bytes(), 3.0f},
        {"ratio 0.5 is taken", TtfBuilder().unitsPerEm(1000).ascender(400).descender(-100).bytes(), 0.5f},
        {"unitsPerEm 0", TtfBuilder().unitsPerEm(0).bytes(), 1.0f},
        {"height not above 0", TtfBuilder().unitsPerEm(1000).ascender(-100).descender(0).bytes(), 1.0f},
        {"no hhea", TtfBuilder().withoutHhea().bytes(), 1.0f},
        {"no head", TtfBuilder().withoutHead().bytes(), 1.0f},
        {"a collection is read through its first font", plain.collection(), 1.2f},
        {"no tables", withU32be(valid, 4, 0), 1.0f},
        {"head at offset 0", withU32be(valid, 12 + 8, 0), 1.0f},
        {"collection's first font beyond the end", withU32be(plain.collection(), 12, 0xFFFFFFF0u), 1.0f},
        {"11 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 11), 1.0f},
        {"empty", {}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(ratioOf(c.bytes), c.ratio);
    }
}

TEST(FontLineRatio, DescenderOutsideTheDataCountsAsZero) {
    // The file ends right after the hhea ascender.
    std::vector<uint8_t> bytes = TtfBuilder().unitsPerEm(1000).ascender(1500).descender(-300).bytes();
    // hhea is 36 bytes and its ascender takes bytes 4 and 5, so keeping 6 bytes of it leaves 1500
    // / 1000 = 1.5.
    bytes.resize(bytes.size() - 36 + 6);
    EXPECT_FLOAT_EQ(ratioOf(bytes), 1.5f);
    // Without a whole ascender, the table is not used at all.
    bytes.resize(bytes.size() - 1);  // the ascender cut too
    EXPECT_FLOAT_EQ(ratioOf(bytes), 1.0f);
}

TEST(FontLineRatio, EveryPrefixOfAFontIsReadSafely) {
    for (const std::vector<uint8_t>& whole : {TtfBuilder().bytes(), TtfBuilder().collection()}) {
        // Every length from empty up to the whole font, including the complete font.
        for (size_t n = 0; n <= whole.size(); ++n) {
            const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + n);
            const float ratio = ratioOf(prefix);
            EXPECT_TRUE(ratio == 1.0f || (ratio >= 0.5f && ratio <= 3.0f)) << n;
        }
        EXPECT_FLOAT_EQ(ratioOf(whole), 2384.0f / 2048.0f);
    }
}

TEST(FontLineRatio, ReadsAFileWholeAndTakesAMissingOneAsOne) {
    TempDir dir;
    const std::string path = dir.write("f.ttf", TtfBuilder().unitsPerEm(1000).ascender(900).descender(-300).bytes());
    EXPECT_FLOAT_EQ(readFontLineRatio(path), 1.2f);
    // An empty file, a missing path and a directory all give the default.
    EXPECT_FLOAT_EQ(readFontLineRatio(dir.write("empty.ttf", std::string())), 1.0f);
    EXPECT_FLOAT_EQ(readFontLineRatio(dir / "missing.ttf"), 1.0f);
    EXPECT_FLOAT_EQ(readFontLineRatio(dir.path()), 1.0f);
}

// DejaVu Sans declares ascender 1901 and descender -483 on an em of 2048 units.
TEST(FontLineRatio, RealSystemFont) {
    const std::string path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Skips rather than fails where that font package is absent.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    EXPECT_FLOAT_EQ(readFontLineRatio(path), (1901.0f + 483.0f) / 2048.0f);
}
