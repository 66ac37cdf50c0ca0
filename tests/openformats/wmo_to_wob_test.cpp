/*
 * Checks toWOBBuilding, which turns a loaded WMOModel into a WOBBuilding. It covers the building
 * name and bound radius, group geometry and the outdoor bit, the material list each group
 * receives, portals with their group references, and doodads with resolved paths, Euler rotations
 * and scale. It also checks quaternionToEulerDegrees by itself. Models come from buildingWith,
 * which fills textureIndexByOffset the way a MOTX block lays out names. The last test converts a
 * real building, saves it with WOBLoader and reads it back.
 */
#include "openformats/wmo_to_wob.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "formats/wmo/wmo_loader.h"
#include "openformats/wob_loader.h"
#include "tests/support/capture.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"

using namespace varnu;
using varnu::test::LogCapture;
using varnu::test::TempDir;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

WMOVertex vertexAt(float x, float y, float z) {
    WMOVertex v;
    v.position = {x, y, z};
    return v;
}

/// A building with `groups` empty groups and the given texture names laid out as a MOTX block.
WMOModel buildingWith(size_t groups, const std::vector<std::string>& textures = {}) {
    WMOModel model;
    model.nGroups = static_cast<uint32_t>(groups);
    model.groups.resize(groups);
    // Each name starts one byte past the previous one's end, for its terminating NUL.
    // "WORLD\WMO\WALL.BLP" is 18 characters, so the next name sits at 19, and "NOEXT" puts the
    // third at 25.
    uint32_t offset = 0;
    for (const std::string& name : textures) {
        model.textureIndexByOffset[offset] = static_cast<uint32_t>(model.textures.size());
        model.textures.push_back(name);
        offset += static_cast<uint32_t>(name.size()) + 1;
    }
    return model;
}

// Flags and shader are fixed so the tests can check that they are copied unchanged.
WMOMaterial materialWithTexture(uint32_t offset, uint32_t blendMode = 0) {
    WMOMaterial m;
    m.texture1 = offset;
    m.flags = 0x40;
    m.shader = 6;
    m.blendMode = blendMode;
    return m;
}

// EXPECT_EQ treats 0 and -0 as equal, so the sign bit is compared on its own.
void expectSameBits(const std::array<float, 3>& actual, const std::array<float, 3>& expected) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i], expected[i]);
        EXPECT_EQ(std::signbit(actual[i]), std::signbit(expected[i]));
    }
}

}  // namespace

// An empty name becomes "Converted WMO", and a building with no vertices has radius 0.
TEST(WmoToWob, NameRadiusAndInfoLine) {
    LogCapture log;
    WMOModel model = buildingWith(2);
    EXPECT_EQ(toWOBBuilding(model, "").name, "Converted WMO");
    EXPECT_TRUE(log.has("INFO", "WOB from WMO: Converted WMO (2 groups, 0 doodads)"));
    const WOBBuilding noVertices = toWOBBuilding(model, "keep");
    EXPECT_EQ(noVertices.name, "keep");
    EXPECT_EQ(noVertices.boundRadius, 0.0f);
    EXPECT_TRUE(log.has("INFO", "WOB from WMO: keep (2 groups, 0 doodads)"));

    // A non-finite position component becomes 0 on its own, so (NaN, 1, 1) reads back as (0, 1,
    // 1). A normal with non-finite parts is replaced whole by (0, 0, 1). The radius of 5 comes
    // from (3, 4, 0), the farthest of the cleaned positions.
    model.groups[0].vertices = {vertexAt(3, 4, 0), vertexAt(kNaN, 1, 1), vertexAt(kInf, 2, 0)};
    model.groups[0].vertices[0].normal = {kNaN, 0, kNaN};
    model.groups[1].vertices = {vertexAt(1, 1, 1)};
    const WOBBuilding building = toWOBBuilding(model, "keep");
    EXPECT_EQ(building.boundRadius, 5.0f);
    EXPECT_EQ(building.groups[0].vertices[0].normal, (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(building.groups[0].vertices[1].position, (std::array<float, 3>{0, 1, 1}));
}

TEST(WmoToWob, GroupsKeepTheirGeometryAndOutdoorBit) {
    struct Case {
        uint32_t flags;
        uint8_t outdoor;
    };
    // Only bit 0x8 sets outdoor, and 0x2000 alone leaves it 0.
    const Case cases[] = {{0x8, 1}, {0x2008, 1}, {0x2000, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        WMOModel model = buildingWith(1);
        WMOGroup& group = model.groups[0];
        group.flags = c.flags;
        group.name = "hall";
        group.boundsMin = {kNaN, -1, -2};
        group.boundsMax = {1, 2, 3};
        group.vertices = {vertexAt(0, 0, 0), vertexAt(1, 0, 0)};
        group.indices = {0, 1, 65535};
        const WOBGroup out = toWOBBuilding(model, "b").groups.at(0);
        EXPECT_EQ(out.outdoor, c.outdoor);
        EXPECT_EQ(out.name, "hall");
        EXPECT_TRUE(std::isnan(out.boundMin[0]));  // copied as they are
        EXPECT_EQ(out.boundMax, group.boundsMax);
        EXPECT_EQ(out.indices, (std::vector<uint32_t>{0, 1, 65535}));  // not checked
        EXPECT_EQ(out.vertices.size(), 2u);
    }
}

// Every group gets all five materials. texturePaths has one entry per material that names a
// texture, so offset 7, which starts no name, is left out, and WALL appears twice. ".BLP" becomes
// ".png", a name without a dot stays as it is, and "A.B\C" is cut at its last dot even though that
// dot is in the folder part.
TEST(WmoToWob, EveryGroupGetsTheWholeMaterialList) {
    // Names "WORLD\WMO\WALL.BLP" at 0, "NOEXT" at 19, "A.B\C" at 25.
    WMOModel model = buildingWith(3, {"WORLD\\WMO\\WALL.BLP", "NOEXT", "A.B\\C"});
    model.materials = {materialWithTexture(0), materialWithTexture(19, 1), materialWithTexture(0, 2),
                       materialWithTexture(7), materialWithTexture(25)};
    const WOBBuilding building = toWOBBuilding(model, "b");
    ASSERT_EQ(building.groups.size(), 3u);
    for (const WOBGroup& group : building.groups) {
        ASSERT_EQ(group.materials.size(), 5u);
        EXPECT_EQ(group.texturePaths, (std::vector<std::string>{"WORLD\\WMO\\WALL.png", "NOEXT", "WORLD\\WMO\\WALL.png",
                                                                "A.png"}));
        EXPECT_EQ(group.materials[0].texturePath, "WORLD\\WMO\\WALL.png");
        EXPECT_EQ(group.materials[0].flags, 0x40u);
        EXPECT_EQ(group.materials[0].shader, 6u);
        EXPECT_EQ(group.materials[1].blendMode, 1u);
        EXPECT_EQ(group.materials[3].texturePath, "");  // offset 7 names nothing
        EXPECT_EQ(group.materials[4].texturePath, "A.png");
    }
    // An index past the names' list resolves to nothing either.
    model.textureIndexByOffset[30] = 9;
    model.materials = {materialWithTexture(30)};
    // With only this unresolvable material, the path list is empty.
    EXPECT_TRUE(toWOBBuilding(model, "b").groups[0].texturePaths.empty());
}

TEST(WmoToWob, PortalsTakeTheirFirstTwoReferencesAndCornersInRange) {
    WMOModel model = buildingWith(3);
    model.portalVertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, kNaN}};
    // Each portal here is a start corner and a count. Each ref is a portal index followed by a
    // group. Portal 0 has three refs, but only groups 2 and 1 are taken. Portal 1 has none, so
    // both groups are -1. Portal 3's ref gives groupA 1.
    model.portals = {{0, 3}, {2, 4}, {10, 2}, {3, 1}};
    model.portalRefs = {{0, 2, 1, 0}, {3, 1, -1, 0}, {0, 1, -1, 0}, {0, 0, 1, 0}};
    const WOBBuilding building = toWOBBuilding(model, "b");
    // Portal {10, 2} has no corner inside the four, so it is dropped rather than kept empty.
    ASSERT_EQ(building.portals.size(), 3u);  // the third lies wholly beyond the corners
    EXPECT_EQ(building.portals[0].groupA, 2);
    EXPECT_EQ(building.portals[0].groupB, 1);
    EXPECT_EQ(building.portals[0].vertices.size(), 3u);
    EXPECT_EQ(building.portals[1].groupA, -1);
    EXPECT_EQ(building.portals[1].groupB, -1);
    // Portal {2, 4} covers corners 2 to 5, and only 2 and 3 exist.
    EXPECT_EQ(building.portals[1].vertices.size(), 2u);  // corners 2 and 3; 4 and 5 are skipped
    EXPECT_EQ(building.portals[2].groupA, 1);            // the fourth portal moved up
    EXPECT_TRUE(std::isnan(building.portals[2].vertices[0][2]));  // not sanitised
}

// A doodad whose nameOffset matches no entry in doodadNames is dropped, and the log counts only
// the doodads kept. The model extension becomes ".wom". Non-finite position parts become 0, and a
// scale of 0 or below becomes 1.
TEST(WmoToWob, DoodadsResolveTheirNamesAndRotations) {
    WMOModel model = buildingWith(1);
    model.doodadNames = {{0, "DOODADS\\LAMP.MDX"}, {18, "tree.m2"}};
    WMODoodad lamp;
    lamp.nameOffset = 0;
    lamp.position = {kNaN, 2, kInf};
    lamp.rotation = {0, 0, 0.70710677f, 0.70710677f};
    lamp.scale = 0;
    WMODoodad lost = lamp;
    lost.nameOffset = 5;
    WMODoodad tree = lamp;
    tree.nameOffset = 18;
    tree.scale = -1;
    WMODoodad half = tree;
    half.scale = 0.5f;
    model.doodads = {lamp, lost, tree, half};
    LogCapture log;
    const WOBBuilding building = toWOBBuilding(model, "b");
    ASSERT_EQ(building.doodads.size(), 3u);
    EXPECT_TRUE(log.has("INFO", "WOB from WMO: b (1 groups, 3 doodads)"));
    EXPECT_EQ(building.doodads[0].modelPath, "DOODADS\\LAMP.wom");
    EXPECT_EQ(building.doodads[1].modelPath, "tree.wom");
    EXPECT_EQ(building.doodads[0].position, (std::array<float, 3>{0, 2, 0}));
    expectSameBits(building.doodads[0].rotation, {0, -0.0f, 90});
    EXPECT_EQ(building.doodads[0].scale, 1.0f);
    EXPECT_EQ(building.doodads[1].scale, 1.0f);
    EXPECT_EQ(building.doodads[2].scale, 0.5f);
}

// In each case y comes out as -0. A non-finite component gives the identity result rather than
// NaN.
TEST(WmoToWob, QuaternionToEulerDegrees) {
    struct Case {
        const char* name;
        std::array<float, 4> q;
        std::array<float, 3> degrees;
    };
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, {0, -0.0f, 0}},
        {"NaN component", {kNaN, 0, 0, 1}, {0, -0.0f, 0}},
        {"infinite component", {0, 0, kInf, 1}, {0, -0.0f, 0}},
        {"90 about z", {0, 0, 0.70710677f, 0.70710677f}, {0, -0.0f, 90}},
        {"90 about x", {0.70710677f, 0, 0, 0.70710677f}, {90, -0.0f, 0}},
        {"180 about z", {0, 0, 1, 0}, {0, -0.0f, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<float, 3> degrees = quaternionToEulerDegrees(c.q);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(degrees[i], c.degrees[i], 1e-4f);
            EXPECT_EQ(std::signbit(degrees[i]), std::signbit(c.degrees[i]));
        }
    }
    // 90 about y meets the pole: both terms of x vanish, so x comes from x and w alone, and y
    // comes out just below 90 in 32-bit arithmetic.
    const std::array<float, 3> pole = quaternionToEulerDegrees({0, 0.70710677f, 0, 0.70710677f});
    EXPECT_EQ(pole[0], 0.0f);
    EXPECT_LT(pole[1], 90.0f);
    EXPECT_GT(pole[1], 89.9f);
}

// Converts a real building and writes it with WOBLoader. The radius must survive the save and load
// bit for bit.
TEST(WmoToWob, RealBuildingConvertsSavesAndReadsBack) {
    VARNU_REQUIRE_REALDATA(rootPath, "wmo/blizzardry_trolltent.wmo");
    VARNU_REQUIRE_REALDATA(groupPath, "wmo/blizzardry_trolltent_000.wmo");
    WMOModel model = WMOLoader::load(readFileBytes(rootPath));
    ASSERT_EQ(model.nGroups, 1u);
    ASSERT_TRUE(WMOLoader::loadGroup(readFileBytes(groupPath), model, 0));
    const WOBBuilding building = toWOBBuilding(model, "trolltent");
    TempDir dir;
    ASSERT_TRUE(WOBLoader::save(building, dir / "trolltent"));
    const WOBBuilding back = WOBLoader::load(dir / "trolltent");
    EXPECT_EQ(back.name, "trolltent");
    ASSERT_EQ(back.groups.size(), 1u);
    EXPECT_EQ(back.groups[0].vertices.size(), 1268u);
    EXPECT_EQ(back.groups[0].indices.size(), 1228u * 3);
    EXPECT_EQ(back.groups[0].materials.size(), 3u);
    EXPECT_GT(back.boundRadius, 0.0f);
    EXPECT_EQ(back.boundRadius, building.boundRadius);
}
