/*
 * Checks WOBLoader's save, load, find and exists. save writes base + ".wob". It caps counts and
 * string lengths, and replaces non-finite values and out-of-range indices in what it writes,
 * without changing the building passed in. A failed save leaves the earlier file as it was. load
 * rejects counts and lengths over the limits and files cut short. In those cases it returns the
 * empty building and logs an ERROR naming the reason and the base path. A file without the WOB1
 * magic yields the empty building silently. Unsafe paths become empty entries with a WARN. find
 * looks under each root and then under fixed folders, passing over buildings with no groups.
 */
#include "openformats/wob_loader.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wob_builder.h"

namespace fs = std::filesystem;
using namespace varnu;
using varnu::test::LogCapture;
using varnu::test::TempDir;
using varnu::test::WobFileBuilder;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The bytes are read before the TempDir goes out of scope.
std::vector<uint8_t> savedBytes(const WOBBuilding& building) {
    TempDir dir;
    const std::string base = dir / "b";
    EXPECT_TRUE(WOBLoader::save(building, base));
    return readFileBytes(base + ".wob");
}

WOBBuilding loadBytes(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    const std::string base = dir / "b";
    EXPECT_TRUE(writeFileBytes(base + ".wob", bytes.data(), bytes.size()));
    return WOBLoader::load(base);
}

// This is what load returns when it refuses a file: everything empty and radius 1.
bool isEmptyBuilding(const WOBBuilding& b) {
    return b.name.empty() && b.groups.empty() && b.portals.empty() && b.doodads.empty() && b.boundRadius == 1.0f;
}

WOBVertex vertexAt(float x, float y, float z) {
    WOBVertex v;
    v.position = {x, y, z};
    v.normal = {0, 0, 1};
    v.color = {1, 1, 1, 1};
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

TEST(WobSave, RecordSizes) {
    // The magic, three zero u32 counts, the radius 1.0f in little-endian at offset 16 and a u16
    // name length of 0 make a 22-byte header.
    const std::vector<uint8_t> empty = savedBytes(WOBBuilding());
    const std::vector<uint8_t> expected = {'W', 'O', 'B', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0x80, 0x3F, 0, 0};
    EXPECT_EQ(empty, expected);

    struct Case {
        const char* name;
        WOBBuilding building;
        size_t size;
    };
    WOBBuilding group, portal, doodad;
    group.groups.emplace_back();
    portal.portals.emplace_back();
    doodad.doodads.emplace_back();
    // An empty group takes 43 bytes. A portal takes two i32 groups and a u32 corner count. A
    // doodad takes a u16 path length, position, rotation and scale, 2 + 12 + 12 + 4 = 30.
    const Case cases[] = {{"empty group", group, 22 + 43}, {"portal without corners", portal, 22 + 12},
                          {"doodad with an empty path", doodad, 22 + 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(savedBytes(c.building).size(), c.size);
    }
}

// Only the first 4096 groups are written, and the header count at offset 4 says so. That is the
// largest count the reader accepts, so the file still loads.
TEST(WobSave, CapsTheGroupCountAndSaysSo) {
    WOBBuilding building;
    building.groups.resize(5000);
    TempDir dir;
    const std::string base = dir / "many";
    LogCapture log;
    ASSERT_TRUE(WOBLoader::save(building, base));
    const std::vector<uint8_t> bytes = readFileBytes(base + ".wob");
    EXPECT_EQ(loadU32LE(bytes.data() + 4), 4096u);
    EXPECT_EQ(bytes.size(), 22u + 4096u * 43u);
    EXPECT_TRUE(log.has("INFO", "WOB saved: " + base + ".wob (4096 groups)"));
    EXPECT_EQ(WOBLoader::load(base).groups.size(), 4096u);
}

TEST(WobSave, ReplacesWhatIsNotFiniteAndLeavesTheBuildingAlone) {
    WOBBuilding building;
    building.name = std::string(1500, 'n');
    WOBGroup group;
    group.vertices = {vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(0, 1, 0)};
    group.vertices[1].normal[2] = kNaN;
    group.vertices[2].color[3] = kInf;
    group.indices = {0, 1, 7};
    group.boundMin = {kNaN, 1, 2};
    building.groups.push_back(group);
    WOBGroup noVertices;
    noVertices.indices = {0, 5};
    building.groups.push_back(noVertices);
    // Scales at or below 0.0001 are replaced by 1, while 0.00011 is kept, as are negative and NaN
    // scales, which also become 1.
    for (float scale : {0.0001f, 0.00011f, -2.0f, kNaN}) {
        WOBDoodad d;
        d.scale = scale;
        d.position = {kInf, 1, 2};
        building.doodads.push_back(d);
    }
    WOBPortal portal;
    portal.vertices = {{kNaN, 1, 2}};
    building.portals.push_back(portal);
    // The copy lets the test check, after saving, that the building passed in still holds its
    // original indices.
    const WOBBuilding before = building;

    const WOBBuilding back = loadBytes(savedBytes(building));
    EXPECT_EQ(back.name, std::string(1024, 'n'));
    ASSERT_EQ(back.groups.size(), 2u);
    // Index 7 lies past the three vertices and is written as 0. In a group with no vertices, every
    // index becomes 0.
    EXPECT_EQ(back.groups[0].indices, (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(back.groups[1].indices, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(back.groups[0].vertices[1].normal[2], 1.0f);
    EXPECT_EQ(back.groups[0].vertices[2].color[3], 1.0f);
    // The writer puts 0 in place of non-finite bounds, although the reader keeps bounds as they
    // are read.
    EXPECT_EQ(back.groups[0].boundMin[0], 0.0f);
    ASSERT_EQ(back.doodads.size(), 4u);
    EXPECT_EQ(back.doodads[0].scale, 1.0f);
    EXPECT_EQ(back.doodads[1].scale, 0.00011f);
    EXPECT_EQ(back.doodads[2].scale, 1.0f);
    EXPECT_EQ(back.doodads[3].scale, 1.0f);
    EXPECT_EQ(back.doodads[0].position[0], 0.0f);
    EXPECT_EQ(back.portals[0].vertices[0][0], 0.0f);

    // The building passed in keeps its values.
    EXPECT_TRUE(std::isnan(building.groups[0].vertices[1].normal[2]));
    EXPECT_TRUE(std::isinf(building.groups[0].vertices[2].color[3]));
    EXPECT_EQ(building.groups[0].indices, before.groups[0].indices);
    EXPECT_EQ(building.doodads[0].scale, 0.0001f);
}

TEST(WobSave, RadiusRule) {
    struct Case {
        float radius;
        float written;
    };
    // NaN, negative and infinite radii become 1.0. Zero of either sign and positive values are
    // kept bit for bit.
    const Case cases[] = {{kNaN, 1.0f}, {-2.5f, 1.0f}, {kInf, 1.0f}, {-0.0f, -0.0f}, {0.0f, 0.0f}, {7.5f, 7.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        WOBBuilding building;
        building.boundRadius = c.radius;
        const std::vector<uint8_t> bytes = savedBytes(building);
        const float written = loadF32LE(bytes.data() + 16);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(std::signbit(written), std::signbit(c.written));
        // The reader applies the same rule to what a file holds.
        WobFileBuilder file;
        // The header arguments are groups, portals, doodads and radius.
        file.header(0, 0, 0, c.radius);
        const float read = loadBytes(file.bytes()).boundRadius;
        EXPECT_EQ(read, c.written);
        EXPECT_EQ(std::signbit(read), std::signbit(c.written));
    }
}

TEST(WobSave, RoundTrip) {
    WOBBuilding building;
    building.name = "keep";
    building.boundRadius = 12.5f;
    WOBGroup group;
    group.name = "hall";
    group.vertices = {vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(0, 1, 0)};
    group.vertices[2].texCoord = {0.25f, 0.75f};
    group.vertices[2].color = {0.5f, 0.25f, 0.125f, 1};
    group.indices = {0, 1, 2};
    group.texturePaths = {"world\\wall.png", ""};
    group.materials = {{"world\\wall.png", 1, 2, 3}, {"", 4, 5, 6}};
    group.boundMin = {-1, -2, -3};
    group.boundMax = {1, 2, 3};
    group.outdoor = 1;
    building.groups = {group, WOBGroup()};
    building.portals = {{0, 1, {{1, 2, 3}, {4, 5, 6}}}, {-3, -1, {}}};
    building.doodads = {{"world\\lamp.wom", {1, 2, 3}, {0, -0.0f, 90}, 2.0f}};

    TempDir dir;
    ASSERT_TRUE(WOBLoader::save(building, dir / "keep"));
    LogCapture log;
    // load takes the base path without ".wob".
    const WOBBuilding back = WOBLoader::load(dir / "keep");
    EXPECT_TRUE(log.has("INFO", "WOB loaded: " + (dir / "keep") + " (2 groups, 2 portals, 1 doodads)"));
    EXPECT_EQ(back.name, "keep");
    EXPECT_EQ(back.boundRadius, 12.5f);
    ASSERT_EQ(back.groups.size(), 2u);
    const WOBGroup& g = back.groups[0];
    EXPECT_EQ(g.name, "hall");
    ASSERT_EQ(g.vertices.size(), 3u);
    // Positions, normals, texture coordinates and colours must come back byte for byte.
    EXPECT_EQ(std::memcmp(g.vertices.data(), group.vertices.data(), 3 * sizeof(WOBVertex)), 0);
    EXPECT_EQ(g.indices, group.indices);
    EXPECT_EQ(g.texturePaths, group.texturePaths);
    ASSERT_EQ(g.materials.size(), 2u);
    EXPECT_EQ(g.materials[0].texturePath, "world\\wall.png");
    // The material fields are path, flags, shader and blendMode, so 6 is the fourth value of {"",
    // 4, 5, 6}.
    EXPECT_EQ(g.materials[1].blendMode, 6u);
    EXPECT_EQ(g.boundMax, group.boundMax);
    EXPECT_EQ(g.outdoor, 1);
    ASSERT_EQ(back.portals.size(), 2u);
    EXPECT_EQ(back.portals[0].groupB, 1);
    EXPECT_EQ(back.portals[0].vertices, building.portals[0].vertices);
    EXPECT_EQ(back.portals[1].groupA, -3);
    ASSERT_EQ(back.doodads.size(), 1u);
    EXPECT_EQ(back.doodads[0].modelPath, "world\\lamp.wom");
    EXPECT_EQ(back.doodads[0].rotation, building.doodads[0].rotation);
    EXPECT_EQ(back.doodads[0].scale, 2.0f);
}

TEST(WobSave, FailsWholeAndKeepsTheEarlierFile) {
    TempDir dir;
    WOBBuilding building;
    building.groups.emplace_back();
    // A folder that cannot be made: a file stands where it would go.
    dir.write("blocked", std::string("x"));
    // The file "blocked" stands where the folder must be made, so the save fails.
    EXPECT_FALSE(WOBLoader::save(building, dir / "blocked/keep"));

    // A folder the writer may not write to: the earlier file stays as it was, and nothing else
    // appears beside it.
    const std::string sealed = dir.mkdir("sealed");
    ASSERT_TRUE(WOBLoader::save(WOBBuilding(), sealed + "/keep"));
    const std::vector<uint8_t> earlier = readFileBytes(sealed + "/keep.wob");
    dir.openToEveryone();
    fs::permissions(sealed, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The second save runs through runAsOtherUser against the folder without write permission, and
    // its result returns as the exit code, where 0 means the save failed.
    const int code = varnu::test::runAsOtherUser([&] { return WOBLoader::save(building, sealed + "/keep") ? 1 : 0; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFileBytes(sealed + "/keep.wob"), earlier);
    size_t entries = 0;
    // A single entry means the failed save left no temporary file beside the earlier one.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sealed)) ++entries;
    EXPECT_EQ(entries, 1u);
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(WobLoad, RefusesCountsAndLengthsBeyondTheLimits) {
    struct Case {
        const char* name;
        std::function<void(WobFileBuilder&)> build;
        std::string error;  // without ": " and the base path
    };
    const auto oneGroup = [](WobFileBuilder& f) { f.header(1, 0, 0); };
    // The limits are 4096 groups, 8192 portals, 65536 doodads, 1024 bytes per string, 1000000
    // vertices, 4000000 indices, 1024 texture paths and 256 materials per group, and 4096 corners
    // per portal. Each case is one past a limit.
    const Case cases[] = {
        {"groups", [](WobFileBuilder& f) { f.header(4097, 0, 0); },
         "WOB header rejected (groups=4097 portals=0 doodads=0)"},
        {"portals", [](WobFileBuilder& f) { f.header(0, 8193, 0); },
         "WOB header rejected (groups=0 portals=8193 doodads=0)"},
        {"doodads", [](WobFileBuilder& f) { f.header(1, 2, 65537); },
         "WOB header rejected (groups=1 portals=2 doodads=65537)"},
        {"name", [](WobFileBuilder& f) { f.header(0, 0, 0, 1.0f).stringLength(1025); },
         "WOB name length rejected (1025)"},
        {"group name",
         [&](WobFileBuilder& f) {
             oneGroup(f);
             f.stringLength(1025);
         },
         "WOB group 0 name length rejected (1025)"},
        {"vertex count",
         [&](WobFileBuilder& f) {
             oneGroup(f);
             f.group("", 1000001, 0, 0);
         },
         "WOB group 0 counts rejected (verts=1000001 indices=0 textures=0)"},
        {"index count",
         [&](WobFileBuilder& f) {
             oneGroup(f);
             f.group("", 0, 4000001, 7);
         },
         "WOB group 0 counts rejected (verts=0 indices=4000001 textures=7)"},
        {"texture path count",
         [&](WobFileBuilder& f) {
             oneGroup(f);
             f.group("", 0, 0, 1025);
         },
         "WOB group 0 counts rejected (verts=0 indices=0 textures=1025)"},
        {"texture path",
         [&](WobFileBuilder& f) {
             // Group 0 is complete and group 1's second texture path is too long. The error names
             // the group but not the path's place.
             f.header(2, 0, 0).group("", 0, 0, 0).materials(0).group("", 0, 0, 2).string("a.png").stringLength(1025);
         },
         "WOB group 1 texture path length rejected (1025)"},
        {"material count",
         [&](WobFileBuilder& f) {
             oneGroup(f);
             f.group("", 0, 0, 0).materials(257);
         },
         "WOB group 0 material count rejected (257)"},
        {"material path",
         [&](WobFileBuilder& f) {
             oneGroup(f);
             f.group("", 0, 0, 0).materials(2).material("a.png").stringLength(2000);
         },
         "WOB group 0 material 1 texture path length rejected (2000)"},
        {"portal corners",
         [](WobFileBuilder& f) { f.header(0, 2, 0).portal(-1, -1, {}).u32(0).u32(0).u32(4097); },
         "WOB portal 1 vertex count rejected (4097)"},
        {"doodad path", [](WobFileBuilder& f) { f.header(0, 0, 1).stringLength(1025); },
         "WOB doodad 0 model path length rejected (1025)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WobFileBuilder file;
        c.build(file);
        std::vector<uint8_t> bytes = file.bytes();
        // header() also writes an empty name's two length bytes. Removing them puts the 1025
        // length in the name's slot.
        if (std::string(c.name) == "name") bytes.erase(bytes.begin() + 20, bytes.begin() + 22);  // the empty name
        bytes.resize(bytes.size() + 64, 0);  // room, so the refusal is the limit's and not the end's
        TempDir dir;
        const std::string base = dir / "bad";
        ASSERT_TRUE(writeFileBytes(base + ".wob", bytes.data(), bytes.size()));
        LogCapture log;
        EXPECT_TRUE(isEmptyBuilding(WOBLoader::load(base)));
        EXPECT_TRUE(log.has("ERROR", c.error + ": " + base)) << ::testing::PrintToString(log.messages());
    }
}

// Counts and lengths exactly at each limit are accepted.
TEST(WobLoad, TakesTheLimitsThemselves) {
    WobFileBuilder file;
    file.header(4096, 8192, 65536, 1.0f, std::string(1024, 'n'));
    for (int g = 0; g < 4096; ++g) file.group("", 0, 0, 0).materials(0);
    for (int p = 0; p < 8192; ++p) file.portal(-1, -1, {});
    for (int d = 0; d < 65536; ++d) file.doodad("");
    const WOBBuilding building = loadBytes(file.bytes());
    EXPECT_EQ(building.groups.size(), 4096u);
    EXPECT_EQ(building.portals.size(), 8192u);
    EXPECT_EQ(building.doodads.size(), 65536u);
    EXPECT_EQ(building.name.size(), 1024u);
}

TEST(WobLoad, KeepsUnsafePathsAsEmptyEntries) {
    struct Case {
        const char* path;
        bool kept;
    };
    // A path is rejected if it has a ".." part, starts with "/" or "\", or has a drive prefix such
    // as "C:". A lone ".", an empty path and a dot inside a folder name are kept.
    const Case cases[] = {{"a/../b.png", false}, {"/a.png", false}, {"C:a.png", false}, {"\\a.png", false},
                          {"/", false},          {".", true},       {"a.png", true},    {"a.b/c.png", true},
                          {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WobFileBuilder file;
        file.header(1, 0, 1).group("", 0, 0, 2).string(c.path).string("ok.png").materials(1).material(c.path);
        file.doodad(c.path);
        LogCapture log;
        const WOBBuilding building = loadBytes(file.bytes());
        ASSERT_EQ(building.groups.size(), 1u);
        const std::string expected = c.kept ? c.path : "";
        // A rejected path becomes an empty entry instead of being dropped, so "ok.png" stays
        // second. Each of the three path kinds logs its own WARN.
        EXPECT_EQ(building.groups[0].texturePaths, (std::vector<std::string>{expected, "ok.png"}));
        EXPECT_EQ(building.groups[0].materials.at(0).texturePath, expected);
        EXPECT_EQ(building.doodads.at(0).modelPath, expected);
        const std::string path = c.path;
        EXPECT_EQ(log.has("WARN", "WOB group texture path rejected (traversal): " + path), !c.kept);
        EXPECT_EQ(log.has("WARN", "WOB material texture path rejected (traversal): " + path), !c.kept);
        EXPECT_EQ(log.has("WARN", "WOB doodad path rejected (traversal): " + path), !c.kept);
    }
}

TEST(WobLoad, ClampsWhatPointsOutside) {
    WobFileBuilder file;
    file.header(5, 3, 1);
    file.group("", 3, 4, 0, 7).vertex({0, 0, 0}).vertex({1, 0, 0}, {kNaN, 0, kInf}).vertex({0, 1, 0});
    file.index(0).index(1).index(2).index(3).materials(0);
    // These four groups have no vertices, so their index 9 can only become 0.
    for (int g = 1; g < 5; ++g) file.group("", 0, 1, 0, 0, {kNaN, 0, 0}).index(9).materials(0);
    file.portal(5, 4, {{kNaN, 1, kInf}}).portal(-7, 1000, {}).portal(4, 5, {});
    file.doodad("a.wom", {kNaN, 1, 2}, {kInf, 3, 4}, 0.0001f);
    const WOBBuilding building = loadBytes(file.bytes());
    ASSERT_EQ(building.groups.size(), 5u);
    const WOBGroup& first = building.groups[0];
    EXPECT_EQ(first.outdoor, 1);
    // Index 3 is past the three vertices and is read as 0.
    EXPECT_EQ(first.indices, (std::vector<uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(first.vertices[1].normal, (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(building.groups[1].indices, std::vector<uint32_t>{0});
    EXPECT_TRUE(std::isnan(building.groups[1].boundMin[0]));  // bounds are kept as read
    ASSERT_EQ(building.portals.size(), 3u);
    // A group index at or above the group count becomes -1, while a negative one such as -7 is
    // kept as read.
    EXPECT_EQ(building.portals[0].groupA, -1);
    EXPECT_EQ(building.portals[0].groupB, 4);
    EXPECT_EQ(building.portals[0].vertices[0], (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(building.portals[1].groupA, -7);
    EXPECT_EQ(building.portals[1].groupB, -1);
    EXPECT_EQ(building.portals[2].groupB, -1);
    // Non-finite position and rotation parts read as 0, and the tiny scale 0.0001 reads as 1.
    EXPECT_EQ(building.doodads[0].position, (std::array<float, 3>{0, 1, 2}));
    EXPECT_EQ(building.doodads[0].rotation, (std::array<float, 3>{0, 3, 4}));
    EXPECT_EQ(building.doodads[0].scale, 1.0f);
}

// The material count may be missing only for the last group. When another group still follows, the
// same end is a truncation.
TEST(WobLoad, AFileMayEndBeforeItsLastGroupsMaterials) {
    WobFileBuilder file;
    file.header(1, 0, 0).group("hall", 0, 0, 1).string("wall.png");
    const WOBBuilding building = loadBytes(file.bytes());
    ASSERT_EQ(building.groups.size(), 1u);
    EXPECT_EQ(building.groups[0].texturePaths, std::vector<std::string>{"wall.png"});
    EXPECT_TRUE(building.groups[0].materials.empty());
    // With a group still to come, the same end is a file cut short.
    WobFileBuilder cut;
    cut.header(2, 0, 0).group("hall", 0, 0, 1).string("wall.png");
    EXPECT_TRUE(isEmptyBuilding(loadBytes(cut.bytes())));
}

// Every prefix of the sample file is refused. Below 4 bytes the magic is incomplete and nothing is
// logged, and from 4 bytes on a "cut short" error names where the data ran out.
TEST(WobLoad, EveryCutIsRefusedWithoutLargeLists) {
    const std::vector<uint8_t> whole = varnu::test::sampleWobFile().bytes();
    ASSERT_EQ(loadBytes(whole).groups.size(), 2u);
    TempDir dir;
    const std::string base = dir / "cut";
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(writeFileBytes(base + ".wob", whole.data(), length));
        LogCapture log;
        EXPECT_TRUE(isEmptyBuilding(WOBLoader::load(base)));
        // Below the magic nothing is said; past it, where the file ends.
        EXPECT_EQ(log.contains("WOB file cut short in "), length >= 4);
    }
    struct Case {
        const char* name;
        WobFileBuilder file;
        std::string error;
    };
    WobFileBuilder vertices, corners;
    // The counts are within the limits but the data is absent, so the refusal comes from the
    // file's end.
    vertices.header(4000, 0, 0).group("", 1000000, 4000000, 0);
    corners.header(0, 2, 0).portal(-1, -1, {}).u32(0).u32(0).u32(4096);
    const Case cases[] = {
        {"a million vertices announced", vertices, "WOB file cut short in group 0"},
        {"corners announced", corners, "WOB file cut short in portal 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFileBytes(base + ".wob", c.file.bytes().data(), c.file.bytes().size()));
        LogCapture log;
        EXPECT_TRUE(isEmptyBuilding(WOBLoader::load(base)));
        EXPECT_TRUE(log.has("ERROR", c.error + ": " + base));
    }
    // The magic plus one byte cannot hold the header.
    const std::vector<uint8_t> magicOnly = {'W', 'O', 'B', '1', 1};
    ASSERT_TRUE(writeFileBytes(base + ".wob", magicOnly.data(), magicOnly.size()));
    LogCapture log;
    EXPECT_TRUE(isEmptyBuilding(WOBLoader::load(base)));
    EXPECT_TRUE(log.has("ERROR", "WOB file cut short in the header: " + base));
}

// A missing file, another magic or a file shorter than the magic all give the empty building with
// no log line at all.
TEST(WobLoad, NotAWobFileSaysNothing) {
    TempDir dir;
    dir.write("other.wob", std::string("WOM1 and more"));
    dir.write("short.wob", std::string("WO"));
    LogCapture log;
    EXPECT_TRUE(isEmptyBuilding(WOBLoader::load(dir / "missing")));
    EXPECT_TRUE(isEmptyBuilding(WOBLoader::load(dir / "other")));
    EXPECT_TRUE(isEmptyBuilding(WOBLoader::load(dir / "short")));
    EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------------------------------------
// Looking up

TEST(WobFind, TriesTheRootsThenTheFixedFolders) {
    TempDir dir;
    const std::string previous = fs::current_path().string();
    // Works from the temp folder so that the relative roots and fixed folders resolve inside it.
    // Restore's destructor returns to the previous folder even when an ASSERT leaves early.
    fs::current_path(dir.path());
    struct Restore {
        std::string path;
        ~Restore() { fs::current_path(path); }
    } restore{previous};

    const auto building = [](const std::string& name) {
        WOBBuilding b;
        b.name = name;
        b.groups.emplace_back();
        return b;
    };
    // Nothing yet: the empty building.
    EXPECT_TRUE(isEmptyBuilding(WOBLoader::find("Town\\Keep.wmo", {"data/"})));

    // Only the fixed output/buildings folder holds the building yet. The WMO path loses its
    // extension and its backslashes resolve as folders.
    ASSERT_TRUE(WOBLoader::save(building("fixed output"), "output/buildings/Town/Keep"));
    EXPECT_EQ(WOBLoader::find("Town\\Keep.wmo", {"data/"}).name, "fixed output");
    ASSERT_TRUE(WOBLoader::save(building("fixed custom"), "custom_zones/buildings/Town/Keep"));
    // custom_zones/buildings is tried before output/buildings.
    EXPECT_EQ(WOBLoader::find("Town\\Keep.wmo", {"data/"}).name, "fixed custom");
    // A file whose building has no groups is passed over.
    ASSERT_TRUE(WOBLoader::save(WOBBuilding(), "data/Town/Keep"));
    EXPECT_EQ(WOBLoader::find("Town\\Keep.wmo", {"data/"}).name, "fixed custom");
    ASSERT_TRUE(WOBLoader::save(building("root"), "data/Town/Keep"));
    // Roots are tried in the order given and one that holds nothing ("elsewhere/") is skipped. A
    // root with a building that has groups wins over the fixed folders.
    EXPECT_EQ(WOBLoader::find("Town\\Keep.wmo", {"elsewhere/", "data/"}).name, "root");
    // The name is cut at its last dot, even one in a folder part.
    ASSERT_TRUE(WOBLoader::save(building("cut"), "data/keep"));
    EXPECT_EQ(WOBLoader::find("keep.old/hall", {"data/"}).name, "cut");
}

TEST(WobFind, ExistsSeesAnyEntryAndReportsOtherFailures) {
    TempDir dir;
    dir.mkdir("folder.wob");
    // Any entry with the name counts, even a folder.
    EXPECT_TRUE(WOBLoader::exists(dir / "folder"));
    EXPECT_FALSE(WOBLoader::exists(dir / "missing"));
    // A 300-character name is longer than common file systems allow for one name. The resulting
    // error comes out as filesystem_error instead of false.
    EXPECT_THROW(WOBLoader::exists(dir / std::string(300, 'a')), fs::filesystem_error);
}
