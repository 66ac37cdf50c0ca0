/*
 * Tests parseBuildConfig, which maps each "key = tokens" line to its whitespace-split tokens, and
 * findBuildConfig, which picks out a config file that has both root and encoding lines. Made-up
 * text covers comments, blank lines, lines without " = ", repeated keys and CRLF endings. A real
 * build config checks long tokens and hex-key parsing.
 */
#include "storage/casc_build_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "storage/casc_key.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"

using namespace varnu;
using varnu::test::TempDir;
using Tokens = std::vector<std::string>;

TEST(BuildConfig, SplitsLinesIntoKeysAndTokens) {
    const std::string text =
        "# Build Configuration\n"
        "\n"
        "root = aa\n"
        "encoding = bb  cc \n"
        "# commented = out\n"
        "no equals sign here\n"
        "x=y\n"
        " = empty key\n"
        "empty = \n"
        "root = dd\n"
        "last = ee";
    // "x=y" has no spaces around '=' and is not taken, while " = empty key" gives the empty key;
    // five keys remain: root, encoding, "", empty and last.
    const CascBuildConfig config = parseBuildConfig(text);
    EXPECT_EQ(config.at("root"), Tokens{"dd"});  // the later line replaces the earlier one
    EXPECT_EQ(config.at("encoding"), (Tokens{"bb", "cc"}));
    EXPECT_EQ(config.at(""), (Tokens{"empty", "key"}));
    EXPECT_TRUE(config.at("empty").empty());
    EXPECT_EQ(config.at("last"), Tokens{"ee"});
    EXPECT_EQ(config.count("# commented"), 0u);
    EXPECT_EQ(config.count("x"), 0u);
    EXPECT_EQ(config.size(), 5u);
}

TEST(BuildConfig, CarriageReturnLineEndsParseLikeLineFeeds) {
    const std::string lf = "root = aa\nencoding = bb cc\nempty = \nbuild-name = x\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Each '\n' becomes "\r\n", so a '\r' left on a key or token would make the two maps differ.
    EXPECT_EQ(parseBuildConfig(crlf), parseBuildConfig(lf));
}

TEST(BuildConfig, FindsTheFileNamingBothTables) {
    TempDir dir;
    dir.write("config/aa/bb/aabb01", "archives = 0123\n");          // a CDN config
    dir.write("config/cc/dd/ccdd01", "root = 0123\n");              // only one of the two
    dir.write("config/ee/ff/._eeff01", "root = 1\nencoding = 2\n");  // a resource-fork copy
    dir.write("config/12/34/123401", "root = 3\nencoding = 4 5\n");
    std::string text;
    // Only 12/34/123401 has both lines; the "._" copy is skipped, and the file's text comes back
    // unparsed.
    ASSERT_TRUE(findBuildConfig(dir / "config", text));
    EXPECT_EQ(text, "root = 3\nencoding = 4 5\n");

    std::string untouched = "old";
    // A missing folder returns false and leaves the output text as it was.
    EXPECT_FALSE(findBuildConfig(dir / "missing", untouched));
    EXPECT_EQ(untouched, "old");
}

TEST(BuildConfig, RealBuildConfigParses) {
    VARNU_REQUIRE_REALDATA(path, "casc/config/wow_classic_era_build_config.txt");
    const std::vector<uint8_t> bytes = readFileBytes(path);
    const CascBuildConfig config = parseBuildConfig(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(config.at("root"), Tokens{"9fe5e665742d1ac017e14ec5280521dc"});
    EXPECT_EQ(config.at("encoding"), (Tokens{"e058fa32dfe994c5e143bd0fcd0994dd", "25c87b6ce82551dc8d62c2800aad6e8f"}));
    EXPECT_EQ(config.at("build-name"), Tokens{"WOW-65989patch1.15.8_ClassicRetail"});
    EXPECT_EQ(config.at("vfs-239-size"), (Tokens{"2942", "2446"}));
    CascKey key{};
    // The second encoding token parses to 16 bytes; its first and last bytes match the token's
    // first and last two hex digits.
    EXPECT_TRUE(parseHexKey(config.at("encoding")[1], key.data()));
    EXPECT_EQ(key[0], 0x25);
    EXPECT_EQ(key[15], 0x8f);
}
