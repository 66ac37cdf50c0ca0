/*
 * Tests the output path helpers: lower-cased slash paths, containment within the output folder,
 * validity checks that keep the manifest and its temporary names safe, and path quoting. It also
 * checks crc32Of against the standard check value.
 */
#include "tools/output_paths.h"

#include <optional>

#include <gtest/gtest.h>

#include "tools/crc32.h"

using varnu::tools::containedPath;
using varnu::tools::crc32Of;
using varnu::tools::isValidOutputPath;
using varnu::tools::outputRelativePath;
using varnu::tools::quotedPath;

TEST(OutputPaths, RelativePathIsLowerCaseWithSlashes) {
    EXPECT_EQ(outputRelativePath("World\\Maps\\Azeroth\\Azeroth_32_48.adt"), "world/maps/azeroth/azeroth_32_48.adt");
    EXPECT_EQ(outputRelativePath("Sound/Music\\ZONE.MP3"), "sound/music/zone.mp3");
    EXPECT_EQ(outputRelativePath("\xC3\x84Z"), "\xC3\x84z");  // only ASCII letters fold
}

// Empty and "." parts drop out. A ".." part, an absolute path, or a path that reduces to the
// folder itself gives nullopt. "..." and "a..b" count as ordinary names.
TEST(OutputPaths, TargetsStayInsideTheFolder) {
    struct Case {
        const char* relative;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"world/maps/x.adt", "/out/world/maps/x.adt"},
        {"a/./b//c", "/out/a/b/c"},
        {"...", "/out/..."},
        {"a..b/..c", "/out/a..b/..c"},
        {"c:/windows/x.txt", "/out/c:/windows/x.txt"},  // only a name on this platform
        {"../x", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {".//./", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(containedPath("/out", c.relative), c.target);
    }
}

// A top-level manifest.json, anything inside it, and its temporary names are rejected, while a
// nested manifest.json is fine. An embedded NUL and a lone non-UTF-8 byte also fail.
TEST(OutputPaths, ValidOutputPathsAreTextInsideTheFolderAndNotTheManifest) {
    struct Case {
        std::string relative;
        bool valid;
    };
    const Case cases[] = {
        {"world/maps/x.adt", true},
        {"sub/manifest.json", true},
        {"manifest.jsonx/a.txt", true},
        {"manifest.json", false},
        {"manifest.json/inner.txt", false},
        {"manifest.json.tmp-1-0", false},
        {"manifest.json.tmp/a.txt", false},
        {"../../../etc/passwd", false},
        {"/etc/passwd", false},
        {"", false},
        {std::string("nul\0.txt", 8), false},
        {"latin\xe9.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(isValidOutputPath(c.relative), c.valid);
    }
}

TEST(OutputPaths, QuotesLikeAPathObject) {
    // Wraps the path in double quotes and escapes quotes and backslashes, so x"y\z becomes
    // "x\"y\\z".
    EXPECT_EQ(quotedPath("/a b/c.txt"), "\"/a b/c.txt\"");
    EXPECT_EQ(quotedPath("x\"y\\z"), "\"x\\\"y\\\\z\"");
}

TEST(Crc32, MatchesTheStandardCheckValue) {
    const std::string check = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for "123456789". Empty input gives 0.
    EXPECT_EQ(crc32Of(reinterpret_cast<const uint8_t*>(check.data()), 9), 0xCBF43926u);
    EXPECT_EQ(crc32Of(nullptr, 0), 0u);
}
