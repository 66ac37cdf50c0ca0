/*
 * Checks WOCLoader's save, load and exists against bytes built by WocBuilder: a 40-byte header,
 * then 37 bytes per triangle. save creates missing folders, logs an INFO line and replaces an
 * existing file only with a whole new one. load repairs what it can: out-of-range tiles become 32,
 * NaN and infinite values become 0, degenerate triangles are dropped and a cut-short tail is
 * trimmed to whole triangles. Otherwise it returns an empty mesh. LogCapture checks which INFO,
 * WARN and ERROR lines each step logs.
 */
#include "openformats/woc_loader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/woc_builder.h"

using namespace varnu;
using varnu::test::LogCapture;
using varnu::test::TempDir;
using varnu::test::WocBuilder;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A right triangle with unit legs starting at x, which stays non-degenerate; flags pass through as
// given.
CollisionTriangle triangleAt(float x, uint8_t flags) { return {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, flags}; }

// The state of a default CollisionMesh, with zero tiles and inverted ±1e30 bounds, which load
// returns for a missing file.
void expectEmpty(const CollisionMesh& mesh) {
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(mesh.tileX, 0u);
    EXPECT_EQ(mesh.tileY, 0u);
    EXPECT_EQ(mesh.boundMin, (CollisionVertex{1e30f, 1e30f, 1e30f}));
    EXPECT_EQ(mesh.boundMax, (CollisionVertex{-1e30f, -1e30f, -1e30f}));
}

}  // namespace

// With no triangles the file is only the 40-byte header, and the default inverted bounds are
// written unchanged.
TEST(WOCLoader, AnEmptyMeshIsFortyBytes) {
    TempDir dir;
    CollisionMesh mesh;
    mesh.tileX = 38;
    mesh.tileY = 46;
    const std::string path = dir / "a/b/empty.woc";
    LogCapture log;
    ASSERT_TRUE(WOCLoader::save(mesh, path));
    EXPECT_EQ(readFileBytes(path), WocBuilder().tile(38, 46).bounds({1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}).bytes());
    EXPECT_EQ(readFileBytes(path).size(), 40u);
    EXPECT_TRUE(log.has("INFO", "WOC saved: " + path + " (0 triangles)"));
    // exists takes the path without the .woc extension.
    EXPECT_TRUE(WOCLoader::exists(dir / "a/b/empty"));
    EXPECT_FALSE(WOCLoader::exists(dir / "a/b/other"));
}

TEST(WOCLoader, WritesWhatTheFormatHoldsAndReadsItBack) {
    TempDir dir;
    CollisionMesh mesh;
    mesh.tileX = 70;
    mesh.tileY = 5;
    // 0x80 is a bit with no known meaning; the third triangle mixes NaN and infinities to exercise
    // repair.
    mesh.triangles = {triangleAt(0, 1), triangleAt(5, 2 | 0x80), {{kNan, 0, 0}, {1, kInf, 0}, {0, 1, -kInf}, 4}};
    mesh.boundMin = {0, kNan, 0};
    mesh.boundMax = {6, 1, kInf};
    const std::string path = dir / "tile.woc";
    ASSERT_TRUE(WOCLoader::save(mesh, path));
    // Three 37-byte triangles make 111 bytes after the 40-byte header, 151 in all.
    EXPECT_EQ(readFileBytes(path).size(), 40u + 3 * 37);

    LogCapture log;
    const CollisionMesh back = WOCLoader::load(path);
    EXPECT_EQ(back.tileX, 32u);  // 70 is no tile number
    EXPECT_EQ(back.tileY, 5u);
    // NaN and infinite bounds and coordinates come back as 0; triangle 2 is still non-degenerate
    // afterwards and is kept.
    EXPECT_EQ(back.boundMin, (CollisionVertex{0, 0, 0}));
    EXPECT_EQ(back.boundMax, (CollisionVertex{6, 1, 0}));
    ASSERT_EQ(back.triangles.size(), 3u);
    EXPECT_EQ(back.triangles[1].v1, (CollisionVertex{6, 0, 0}));
    EXPECT_EQ(back.triangles[1].flags, 0x82);  // unknown bits come back as they were
    EXPECT_EQ(back.triangles[2].v0, (CollisionVertex{0, 0, 0}));
    EXPECT_EQ(back.triangles[2].v1, (CollisionVertex{1, 0, 0}));
    EXPECT_EQ(back.triangles[2].v2, (CollisionVertex{0, 1, 0}));
    // This load logs no WARN, unlike loading a file that holds tile 64, so the file saved for tile
    // 70 already holds 32.
    EXPECT_TRUE(log.messagesAt("WARN").empty());
    EXPECT_TRUE(log.has("INFO", "WOC loaded: " + path + " (3/3 triangles, 0 degenerate skipped)"));

    // A tile number from -1 is large as unsigned.
    mesh.tileX = static_cast<uint32_t>(-1);
    ASSERT_TRUE(WOCLoader::save(mesh, path));
    EXPECT_EQ(WOCLoader::load(path).tileX, 32u);
}

TEST(WOCLoader, RepairsAndRefusesWhatItReads) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t triangles;
        uint32_t tileX, tileY;
        std::string level, message;  // the one Warn or Error line, if any
    };
    // Of five triangles, the second (three equal points) and fourth (three NaN points) are
    // degenerate, leaving three; tile 64 is out of range.
    const WocBuilder five = WocBuilder()
                                .tile(64, 10)
                                .triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1)
                                .triangle({2, 2, 2}, {2, 2, 2}, {2, 2, 2}, 1)
                                .triangle({0, 0, 0}, {0, 0, 5}, {0, 5, 0}, 4)
                                .triangle({kNan, 0, 0}, {kNan, 0, 0}, {kNan, 0, 0}, 1)
                                .triangle({0, 0, 0}, {1, 1, 1}, {1, 0, 1}, 3);
    // Dropping one byte cuts the last triangle, which is valid, so only two survive.
    std::vector<uint8_t> cut = five.bytes();
    cut.resize(cut.size() - 1);
    // 39 bytes is one byte short of a whole header.
    std::vector<uint8_t> header = five.bytes();
    header.resize(39);
    std::vector<uint8_t> otherMagic = five.bytes();
    // Changing one byte of the leading magic makes load return an empty mesh without any log line.
    otherMagic[3] = '2';
    // A count of 2000000 is accepted with no triangle data behind it, keeping tile 5,5 with a
    // warning; 2000001 is refused with an ERROR and an empty mesh at tile 0,0.
    const Case cases[] = {
        {"repaired tiles and degenerate triangles", five.bytes(), 3, 32, 10, "WARN",
         "WOC tile coord out of range (64,10) - clamping"},
        {"count over the limit", WocBuilder().tile(5, 5).count(2000001).bytes(), 0, 0, 0, "ERROR",
         "WOC triCount rejected (2000001): "},
        {"count at the limit, file cut", WocBuilder().tile(5, 5).count(2000000).bytes(), 0, 5, 5, "WARN",
         "WOC file cut short: "},
        {"last triangle cut", cut, 2, 32, 10, "WARN", "WOC file cut short: "},
        {"header cut", header, 0, 0, 0, "ERROR",
         "WOC header cut short (39 bytes): "},
        {"other magic", otherMagic, 0, 0, 0, "", ""},
        {"empty file", {}, 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("case.woc", c.bytes);
        LogCapture log;
        const CollisionMesh mesh = WOCLoader::load(path);
        EXPECT_EQ(mesh.triangles.size(), c.triangles);
        EXPECT_EQ(mesh.tileX, c.tileX);
        EXPECT_EQ(mesh.tileY, c.tileY);
        std::vector<std::string> problems = log.messagesAt("WARN");
        for (const std::string& e : log.messagesAt("ERROR")) problems.push_back(e);
        if (c.level.empty()) {
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        const std::vector<std::string> atLevel = log.messagesAt(c.level);
        // Exactly one message at the expected level must start with the expected prefix; other
        // lines at that level, such as the tile warning beside a cut, are allowed.
        EXPECT_EQ(std::count_if(atLevel.begin(), atLevel.end(),
                                [&](const std::string& m) { return m.rfind(c.message, 0) == 0; }),
                  1);
        // An ERROR must be the only WARN or ERROR line.
        if (c.level == "ERROR") {
            EXPECT_EQ(problems.size(), 1u);
        }
    }

    LogCapture log;
    const std::string path = dir.write("five.woc", five.bytes());
    WOCLoader::load(path);
    EXPECT_TRUE(log.has("INFO", "WOC loaded: " + path + " (3/5 triangles, 2 degenerate skipped)"));
    expectEmpty(WOCLoader::load(dir / "missing.woc"));
}

TEST(WOCLoader, EveryPrefixKeepsOnlyWholeTriangles) {
    TempDir dir;
    const std::vector<uint8_t> whole = WocBuilder()
                                           .tile(1, 2)
                                           .triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1)
                                           .triangle({3, 0, 0}, {4, 0, 0}, {3, 1, 0}, 1)
                                           .bytes();
    // Tries every prefix length up to the full 114 bytes: below 40 nothing is read, after that
    // only whole 37-byte triangles count, so 76 bytes give 0, 77 give 1 and 114 give 2.
    for (size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string path = dir.write("prefix.woc", std::vector<uint8_t>(whole.begin(), whole.begin() + n));
        const CollisionMesh mesh = WOCLoader::load(path);
        const size_t expected = n < 40 ? 0 : (n - 40) / 37;
        EXPECT_EQ(mesh.triangles.size(), expected);
        EXPECT_EQ(mesh.tileX, n < 40 ? 0u : 1u);
    }
}

TEST(WOCLoader, AFailedWriteLeavesNothing) {
    TempDir dir;
    // A file named blocker sits where save would need a folder, so writing blocker/tile.woc fails.
    dir.write("blocker", std::string("a file where a folder should be"));
    CollisionMesh mesh;
    mesh.triangles = {triangleAt(0, 1)};
    LogCapture log;
    EXPECT_FALSE(WOCLoader::save(mesh, dir / "blocker/tile.woc"));
    // The failed save returns false and logs nothing.
    EXPECT_TRUE(log.lines().empty());

    // An old file is replaced only by a whole new one.
    const std::string path = dir.write("tile.woc", WocBuilder().tile(7, 7).bytes());
    std::filesystem::create_directory(dir / "tile.woc.d");  // harmless neighbour
    ASSERT_TRUE(WOCLoader::save(mesh, path));
    EXPECT_EQ(readFileBytes(path).size(), 40u + 37);
    // Only the three expected names remain, so the write leaves no extra file behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "blocker" || name == "tile.woc" || name == "tile.woc.d") << name;
    }
}
