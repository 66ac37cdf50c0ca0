/*
 * Checks toWMOModel, which fills a WMOModel from a WOBBuilding and returns false, changing
 * nothing, when the building has no groups. Each test builds a small building, often over
 * fullModel so that replaced and kept fields can be told apart. The tests cover groups, the merged
 * material and texture tables with their byte offsets, 16-bit index clamping, portal vertices and
 * references, and doodads with their name table and single set. The last test round-trips Euler
 * angles through eulerDegreesToQuaternion and quaternionToEulerDegrees.
 */
#include "openformats/wob_to_wmo.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "openformats/wmo_to_wob.h"
#include "tests/support/capture.h"

using namespace varnu;
using varnu::test::LogCapture;

namespace {

// Gives a group that carries only the listed materials, so the merge test can spread materials
// over several groups.
WOBGroup groupWith(const std::vector<WOBMaterial>& materials) {
    WOBGroup group;
    group.materials = materials;
    return group;
}

/// A model that already holds a building, so the test sees what is replaced and what is kept.
WMOModel fullModel() {
    WMOModel model;
    // Every count here differs from what the tests' buildings produce, so any table that is not
    // replaced shows up in an assertion.
    model.version = 17;
    model.nGroups = 9;
    model.nLights = 2;
    model.lights.resize(2);
    model.groupNames = {"old"};
    model.groups.resize(9);
    model.textures = {"old.blp"};
    model.textureIndexByOffset = {{0, 0}};
    model.materials.resize(4);
    model.portals.resize(2);
    model.portalVertices.resize(5);
    model.portalRefs.resize(3);
    model.doodads.resize(6);
    model.doodadNames = {{0, "old.m2"}};
    model.doodadSets.resize(2);
    return model;
}

}  // namespace

// Doodads and portals alone are not enough: with zero groups toWMOModel returns false and each
// checked count keeps its fullModel value.
TEST(WobToWmo, ABuildingWithoutGroupsLeavesTheModelAlone) {
    WOBBuilding building;
    building.doodads.emplace_back();
    building.portals.emplace_back();
    WMOModel model = fullModel();
    EXPECT_FALSE(toWMOModel(building, model));
    EXPECT_EQ(model.nGroups, 9u);
    EXPECT_EQ(model.groups.size(), 9u);
    EXPECT_EQ(model.doodads.size(), 6u);
    EXPECT_EQ(model.doodadSets.size(), 2u);
    EXPECT_EQ(model.portalRefs.size(), 3u);
}

TEST(WobToWmo, ReplacesItsPartsAndKeepsTheRest) {
    WOBBuilding building;
    building.groups.resize(2);
    // outdoor 3 shows up below as group flag 8, while the untouched group 0 keeps flags 0.
    building.groups[1].outdoor = 3;
    building.groups[1].name = "yard";
    building.groups[1].boundMin = {-1, -2, -3};
    WOBVertex vertex;
    vertex.position = {1, 2, 3};
    vertex.color = {0.5f, 0.5f, 0.5f, 1};
    building.groups[1].vertices = {vertex};
    WMOModel model = fullModel();
    ASSERT_TRUE(toWMOModel(building, model));
    EXPECT_EQ(model.nGroups, 2u);
    ASSERT_EQ(model.groups.size(), 2u);
    EXPECT_EQ(model.groups[0].flags, 0u);
    EXPECT_EQ(model.groups[1].flags, 8u);
    EXPECT_EQ(model.groups[1].name, "yard");
    EXPECT_EQ(model.groups[1].boundsMin, (std::array<float, 3>{-1, -2, -3}));
    ASSERT_EQ(model.groups[1].vertices.size(), 1u);
    EXPECT_EQ(model.groups[1].vertices[0].position, vertex.position);
    EXPECT_EQ(model.groups[1].vertices[0].color, vertex.color);
    EXPECT_TRUE(model.groups[1].batches.empty());
    // The building has no materials, portals or doodads, and every such table from fullModel ends
    // up empty rather than kept.
    EXPECT_TRUE(model.textures.empty());
    EXPECT_TRUE(model.materials.empty());
    EXPECT_TRUE(model.portals.empty());
    EXPECT_TRUE(model.portalVertices.empty());
    EXPECT_TRUE(model.doodads.empty());
    EXPECT_TRUE(model.doodadNames.empty());
    EXPECT_TRUE(model.doodadSets.empty());  // no doodads, no set
    // What the building does not carry stays.
    EXPECT_EQ(model.version, 17u);
    EXPECT_EQ(model.nLights, 2u);
    EXPECT_EQ(model.lights.size(), 2u);
    // groupNames keeps fullModel's list even though the groups now carry new names, so the name
    // goes only into each group.
    EXPECT_EQ(model.groupNames, std::vector<std::string>{"old"});
}

TEST(WobToWmo, MergesMaterialsAndTextures) {
    WOBBuilding building;
    building.groups = {
        groupWith({{"stone.png", 1, 4, 0}, {"a.png", 2, 0, 0}, {"", 3, 0, 0}}),
        groupWith({{"stone.png", 1, 9, 0}, {"stone.png", 1, 0, 2}, {"stone.PNG", 1, 0, 0}, {"bb.blp", 0, 0, 0},
                   {"c.Png", 0, 0, 0}}),
    };
    WMOModel model;
    ASSERT_TRUE(toWMOModel(building, model));
    // stone.png again with the same flags and blend mode is the same material, whatever its shader.
    ASSERT_EQ(model.materials.size(), 7u);
    // Each texture name is stored once; the .png names appear as .blp while c.Png stays as
    // written, and the material with no name adds no entry.
    EXPECT_EQ(model.textures, (std::vector<std::string>{"stone.blp", "a.blp", "bb.blp", "c.Png"}));
    // Offsets are running byte positions of NUL-terminated names: stone.blp is 9 characters plus
    // NUL, giving 10, then a.blp adds 6 for 16 and bb.blp adds 7 for 23.
    const std::vector<uint32_t> offsets = {0, 10, 16, 23};
    for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(model.textureIndexByOffset.at(offsets[i]), i);
    EXPECT_EQ(model.textureIndexByOffset.size(), 4u);
    // Materials follow first appearance: stone, a, the nameless one, stone with blend mode 2,
    // stone.PNG, bb, c; every stone variant points back at offset 0.
    const std::vector<uint32_t> texture1 = {0, 10, 0, 0, 0, 16, 23};
    for (size_t i = 0; i < texture1.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.materials[i].texture1, texture1[i]);
    }
    // The merged stone.png material keeps the shader of its first occurrence, 4, not the 9 of the
    // later one.
    EXPECT_EQ(model.materials[0].shader, 4u);
    EXPECT_EQ(model.materials[3].blendMode, 2u);
    EXPECT_EQ(model.materials[4].flags, 1u);  // stone.PNG: its own material, the same name
}

TEST(WobToWmo, ClampsWideIndicesWithOneWarning) {
    WOBBuilding building;
    building.groups.resize(2);
    building.groups[0].name = "hall";
    // 70000 and 65536 do not fit in 16 bits and become 0, while 65535 is the largest value kept.
    building.groups[0].indices = {0, 70000, 2, 65536, 65535};
    building.groups[1].name = "yard";
    building.groups[1].indices = {1, 2, 3};
    WMOModel model;
    LogCapture log;
    ASSERT_TRUE(toWMOModel(building, model));
    EXPECT_EQ(model.groups[0].indices, (std::vector<uint16_t>{0, 0, 2, 0, 65535}));
    EXPECT_EQ(model.groups[1].indices, (std::vector<uint16_t>{1, 2, 3}));
    // hall holds two wide indices yet yields a single WARN line, and yard, all in range, logs
    // nothing.
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.has("WARN", "toWMOModel: group 'hall' has index > 65535 (clamping to 0)"));
}

TEST(WobToWmo, PortalsAndTheirReferences) {
    WOBBuilding building;
    building.groups.resize(3);
    // Each portal gives two group indices, then its vertex list; -1 stands for no group, and
    // portal 2 carries a group index past 16 bits.
    building.portals = {{2, -1, {{0, 0, 0}, {1, 0, 0}}}, {-1, -1, {{5, 5, 5}}}, {0, 70001, {}}, {1, 2, {{7, 7, 7}}}};
    WMOModel model;
    ASSERT_TRUE(toWMOModel(building, model));
    ASSERT_EQ(model.portals.size(), 4u);
    EXPECT_EQ(model.portalVertices.size(), 4u);
    // Vertices are packed in portal order: portal 0 takes slots 0 and 1, portal 1 slot 2, portal 2
    // none, portal 3 slot 3.
    EXPECT_EQ(model.portals[1].startVertex, 2u);
    EXPECT_EQ(model.portals[1].vertexCount, 1u);
    EXPECT_EQ(model.portals[2].vertexCount, 0u);
    EXPECT_EQ(model.portals[3].startVertex, 3u);
    // References come out as portal 0 to group 2, portal 2 to groups 0 and 70001, and portal 3 to
    // groups 1 and 2, five in all; the first group gets side -1, the second side 1, and a -1 group
    // gets no reference.
    ASSERT_EQ(model.portalRefs.size(), 5u);
    EXPECT_EQ(model.portalRefs[0].portalIndex, 0u);
    EXPECT_EQ(model.portalRefs[0].groupIndex, 2u);
    EXPECT_EQ(model.portalRefs[0].side, -1);
    EXPECT_EQ(model.portalRefs[2].groupIndex, uint16_t(70001));  // low 16 bits, not checked
    EXPECT_EQ(model.portalRefs[2].side, 1);
    EXPECT_EQ(model.portalRefs[4].portalIndex, 3u);
    EXPECT_EQ(model.portalRefs[4].side, 1);
}

TEST(WobToWmo, DoodadsGetGameNamesAndOneSet) {
    WOBBuilding building;
    building.groups.resize(1);
    building.doodads = {{"tree.wom", {1, 2, 3}, {0, 0, 90}, 2.0f},
                        {"tree.wom", {}, {0, 0, 0}, 1.0f},
                        {"rock.WOM", {}, {}, 1.0f},
                        {"a.wom/b", {}, {}, 1.0f},
                        {"plain", {}, {}, 1.0f}};
    WMOModel model = fullModel();
    ASSERT_TRUE(toWMOModel(building, model));
    ASSERT_EQ(model.doodads.size(), 5u);
    // Only a lowercase .wom at the end becomes .m2; rock.WOM and a.wom/b stay. Repeated names get
    // their own entries, so offsets step by length plus NUL: 8, 8, 9 for rock.WOM, then 8.
    const std::vector<std::pair<uint32_t, std::string>> names = {
        {0, "tree.m2"}, {8, "tree.m2"}, {16, "rock.WOM"}, {25, "a.wom/b"}, {33, "plain"}};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.doodads[i].nameOffset, names[i].first);
        EXPECT_EQ(model.doodadNames.at(names[i].first), names[i].second);
        EXPECT_EQ(model.doodads[i].color, (std::array<float, 4>{1, 1, 1, 1}));
    }
    EXPECT_EQ(model.doodadNames.size(), 5u);
    EXPECT_EQ(model.doodads[0].position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(model.doodads[0].scale, 2.0f);
    // 90 degrees about the third axis puts sin and cos of 45 degrees in the third and fourth
    // slots, with the scalar part last.
    EXPECT_EQ(model.doodads[0].rotation, (std::array<float, 4>{0, 0, 0.70710677f, 0.70710677f}));
    EXPECT_EQ(model.doodads[1].rotation, (std::array<float, 4>{0, 0, 0, 1}));
    // fullModel's two old sets are replaced by one set spanning all five doodads.
    ASSERT_EQ(model.doodadSets.size(), 1u);
    const WMODoodadSet& set = model.doodadSets[0];
    // The name is read up to its first NUL; its 18 characters are followed by NUL padding, checked
    // at positions 18 and 19.
    EXPECT_EQ(std::string(set.name.data(), strnlen(set.name.data(), set.name.size())), "Set_$DefaultGlobal");
    EXPECT_EQ(set.name[18], '\0');
    EXPECT_EQ(set.name[19], '\0');
    EXPECT_EQ(set.firstDoodad, 0u);
    EXPECT_EQ(set.doodadCount, 5u);
}

TEST(WobToWmo, RotationsSurviveTheWayThereAndBack) {
    for (const std::array<float, 3>& degrees :
         {std::array<float, 3>{0, 0, 90}, {30, 0, 0}, {0, 45, 0}, {10, 20, 30}, {-60, 10, 170}}) {
        // Folds the three angles into one number so that a failing case can be identified.
        SCOPED_TRACE(degrees[0] + degrees[1] * 1000 + degrees[2] * 1000000);
        const std::array<float, 3> back = quaternionToEulerDegrees(eulerDegreesToQuaternion(degrees));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], degrees[i], 1e-3f);
    }
}
