/*
 * Drives WOMLoader::load over bytes built with WomBuilder and checks both the model it returns and
 * the lines it logs. Bytes that are not a WOM1 to WOM3 file, or whose header is cut short, give an
 * empty model and no log line. Count and text-length limits are tested at the limit and one past
 * it. Other tests cover counts that point past the data, unusable floats, paths that could leave
 * their folder and batches outside the mesh. In each case sections are kept whole or dropped, and
 * values are replaced, with a WARN or ERROR line where one is expected.
 */
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "openformats/wom_loader.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wom_builder.h"
#include "tests/support/wom_checks.h"

using varnu::WOMLoader;
using varnu::WOMModel;
using varnu::test::expectEmptyModel;
using varnu::test::LogCapture;
using varnu::test::loadWOMBytes;
using varnu::test::TempDir;
using varnu::test::WomBuilder;
using varnu::test::WomKeyFixture;

namespace {

// These are the values the loader is expected to replace, in ReplacesValuesThatAreNotUsable.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// A WOM2 or WOM3 file of three vertices, one triangle, one texture and two bones.
WomBuilder skeletonFile(int variant) {
    // The second bone is a child of the first, so animations added later carry two tracks, one per
    // bone.
    WomBuilder file(variant);
    file.name("Rig").vertices(3).indices({0, 1, 2}).texture("a.png").bone(0, -1).bone(1, 0);
    return file;
}

// Keeps the model together with the log lines seen while loading it and the base path those lines
// end with.
struct Loaded {
    WOMModel model;
    std::vector<varnu::test::LogLine> lines;
    std::string base;  // what the log lines name the file by
};

// The LogCapture is made after the file is written, so only lines from the load itself are kept;
// the model is loaded by its base path, without ".wom".
Loaded loadLogged(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    dir.write("m.wom", bytes);
    LogCapture log;
    Loaded result;
    result.base = dir / "m";
    result.model = WOMLoader::load(result.base);
    result.lines = log.lines();
    return result;
}

// True when any captured line has exactly this level and message; neither the order nor the number
// of lines is checked.
bool hasLine(const Loaded& loaded, const std::string& level, const std::string& message) {
    for (const auto& line : loaded.lines) {
        if (line.level == level && line.message == message) return true;
    }
    return false;
}

}  // namespace

TEST(WOMReader, RefusesSilentlyWhatIsNoWOMFile) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cutHeader = WomBuilder(1).vertices(3).indices({0, 1, 2}).bytes();
    // At 43 bytes the header stops before the two-byte name length, which indicesOffset in the
    // writer tests reads at offset 44.
    cutHeader.resize(43);
    const Case cases[] = {
        {"empty", {}},
        {"short magic", {'W', 'O', 'M'}},
        {"WOM4", WomBuilder(1).magic("WOM4").vertices(3).indices({0, 1, 2}).bytes()},
        {"WOB1", WomBuilder(1).magic("WOB1").vertices(3).indices({0, 1, 2}).bytes()},
        {"header cut short", cutHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = loadLogged(c.bytes);
        // Each refused input gives the same empty model and not even a log line.
        expectEmptyModel(loaded.model);
        EXPECT_TRUE(loaded.lines.empty());
    }
    LogCapture log;
    TempDir dir;
    // A file that does not exist is refused in the same silent way.
    expectEmptyModel(WOMLoader::load(dir / "missing"));
    EXPECT_TRUE(log.messages().empty());
}

TEST(WOMReader, LimitsAcceptTheLimitAndRefuseOnePast) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;  // empty: accepted; else the message after which ": <base>" follows
    };
    // 1024 characters is the longest name or texture path accepted; 1025 is refused.
    const std::string longest(1024, 'x');
    const std::string tooLong(1025, 'x');
    const Case cases[] = {
        {"vertices", WomBuilder(1).headerCounts(1000000, 0, 0).bytes(), ""},
        {"vertices + 1", WomBuilder(1).headerCounts(1000001, 0, 0).bytes(),
         "WOM header rejected (verts=1000001 indices=0 textures=0)"},
        {"indices", WomBuilder(1).headerCounts(0, 4000000, 0).bytes(), ""},
        {"indices + 1", WomBuilder(1).headerCounts(0, 4000001, 0).bytes(),
         "WOM header rejected (verts=0 indices=4000001 textures=0)"},
        {"textures", WomBuilder(1).headerCounts(0, 0, 1024).bytes(), ""},
        {"textures + 1", WomBuilder(1).headerCounts(3, 3, 1025).bytes(),
         "WOM header rejected (verts=3 indices=3 textures=1025)"},
        {"name", WomBuilder(1).name(longest).bytes(), ""},
        {"name + 1", WomBuilder(1).name(tooLong).bytes(), "WOM name length rejected (1025)"},
        {"texture path", WomBuilder(1).texture("a").texture(longest).bytes(), ""},
        {"texture path + 1", WomBuilder(1).texture("a").texture(tooLong).bytes(),
         "WOM texture path 1 length rejected (1025)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = loadLogged(c.bytes);
        // An accepted file still logs exactly one INFO line, even when the header claims a million
        // vertices that the bytes do not hold.
        if (c.error.empty()) {
            EXPECT_EQ(loaded.lines.size(), 1u);
            EXPECT_EQ(loaded.lines.at(0).level, "INFO");
        } else {
            expectEmptyModel(loaded.model);
            ASSERT_EQ(loaded.lines.size(), 1u);
            EXPECT_EQ(loaded.lines[0].level, "ERROR");
            // The refusal ends with the base path given to load, without the extension.
            EXPECT_EQ(loaded.lines[0].message, c.error + ": " + loaded.base);
        }
    }
    // The texture path at the limit is kept whole.
    EXPECT_EQ(loadWOMBytes(WomBuilder(1).texture(longest).bytes()).texturePaths.at(0), longest);
}

TEST(WOMReader, SectionCountsAtTheLimitReadAndPastItReadNothing) {
    // These three files sit exactly at the section limits: 512 bones, 1024 animations and 4096
    // batches.
    WomBuilder bones512(2);
    for (int b = 0; b < 512; ++b) bones512.bone(b, -1);
    WomBuilder animations1024 = skeletonFile(2);
    // Each animation gives two empty tracks, one for each of skeletonFile's two bones.
    for (int a = 0; a < 1024; ++a) animations1024.animation(a, 10, 0, {{}, {}});
    WomBuilder batches4096 = skeletonFile(3);
    for (int i = 0; i < 4096; ++i) batches4096.batch(0, 3, 0);

    // Past the limit the section reads no records and the next field is read in their place.
    const WOMModel pastBones =
        loadWOMBytes(WomBuilder(2).vertices(3).indices({0, 1, 2}).boneCount(513).animation(5, 10, 0, {}).bytes());
    // The 513 bones are refused, yet the animation with id 5 is still found, so reading went on
    // right after the bone count.
    EXPECT_TRUE(pastBones.bones.empty());
    ASSERT_EQ(pastBones.animations.size(), 1u);
    EXPECT_EQ(pastBones.animations[0].id, 5u);

    // With 1025 animations claimed, the batch written after that count is still read.
    const WOMModel pastAnimations = loadWOMBytes(skeletonFile(3).animationCount(1025).batch(0, 3, 0).bytes());
    EXPECT_EQ(pastAnimations.bones.size(), 2u);
    EXPECT_TRUE(pastAnimations.animations.empty());
    EXPECT_EQ(pastAnimations.batches.size(), 1u);

    EXPECT_TRUE(loadWOMBytes(skeletonFile(3).batchCount(4097).bytes()).batches.empty());
    EXPECT_EQ(loadWOMBytes(bones512.bytes()).bones.size(), 512u);
    EXPECT_EQ(loadWOMBytes(animations1024.bytes()).animations.size(), 1024u);
    EXPECT_EQ(loadWOMBytes(batches4096.bytes()).batches.size(), 4096u);
}

TEST(WOMReader, KeepsTenThousandKeysOfATrackAndReadsOnInPlace) {
    // The first track holds 12000 keys, 2000 more than are kept; the second track and the second
    // animation follow it in the bytes.
    const std::vector<uint8_t> bytes =
        skeletonFile(2).animation(1, 100, 0, {WomBuilder::keys(12000), WomBuilder::keys(3)}).animation(2, 50, 0, {{}, {}}).bytes();
    const WOMModel model = loadWOMBytes(bytes);
    ASSERT_EQ(model.animations.size(), 2u);
    const auto& tracks = model.animations[0].boneTracks;
    ASSERT_EQ(tracks.size(), 2u);
    // Only the first 10000 keys are kept, with times 0 to 9999; the rest are stepped over rather
    // than read as the next track.
    ASSERT_EQ(tracks[0].size(), 10000u);
    EXPECT_EQ(tracks[0].back().time, 9999u);
    // The second track keeps its own three keys, times 0 to 2, so reading resumed exactly after
    // the 12000th key.
    ASSERT_EQ(tracks[1].size(), 3u);
    EXPECT_EQ(tracks[1][2].time, 2u);
    EXPECT_EQ(model.animations[1].id, 2u);
}

TEST(WOMReader, CountsPastTheBytesLeftSizeNothing) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t vertices, indices, bones, animations;
    };
    // One track claims ten million keys in a file of a few hundred bytes.
    std::vector<uint8_t> hugeTrack = skeletonFile(2).animation(1, 100, 0, {WomBuilder::keys(1), {}}).bytes();
    // Counting back from the end, the offset skips the second track's empty key count (4 bytes),
    // the first track's one key (44 bytes) and then the first track's count itself.
    const size_t trackCountAt = hugeTrack.size() - 4 - 4 - 44;  // the first track's key count
    // Writes 10000000 over that count in little-endian order, lowest byte first.
    for (int i = 0; i < 4; ++i) hugeTrack[trackCountAt + i] = static_cast<uint8_t>(10000000u >> (8 * i));
    const Case cases[] = {
        {"a header naming the largest lists", WomBuilder(2).headerCounts(1000000, 4000000, 1024).bytes(), 0, 0, 0, 0},
        {"vertices past the end", WomBuilder(2).vertices(2).indices({0, 1}).headerCounts(3, 2, 0).bytes(), 0, 0, 0, 0},
        {"bones past the end", WomBuilder(2).vertices(3).indices({0, 1, 2}).bone(0, -1).boneCount(40).bytes(), 3, 3, 0, 0},
        {"ten million keys", hugeTrack, 3, 3, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each load still succeeds with one INFO line. A count the remaining bytes cannot hold
        // empties its section and those after it, while earlier sections survive: in the
        // ten-million-key case the two bones are kept and the animations are lost.
        const Loaded loaded = loadLogged(c.bytes);
        EXPECT_EQ(loaded.model.vertices.size(), c.vertices);
        EXPECT_EQ(loaded.model.indices.size(), c.indices);
        EXPECT_EQ(loaded.model.bones.size(), c.bones);
        EXPECT_EQ(loaded.model.animations.size(), c.animations);
        ASSERT_EQ(loaded.lines.size(), 1u);
        EXPECT_EQ(loaded.lines[0].level, "INFO");
    }
}

TEST(WOMReader, StoresPathsThatCouldLeaveTheirFolderAsEmpty) {
    struct Case {
        std::string path;
        bool refused;
    };
    // Any path containing "..", even "a.b/c.." where it is not a whole segment, is refused. So is
    // any path starting with a slash or backslash, and "C:a.png"; "." and the empty path are kept.
    const Case cases[] = {
        {"a/../b.png", true}, {"/a.png", true}, {"C:a.png", true}, {"\\a.png", true}, {"/", true},
        {"\\", true},         {".", false},     {"a.png", false},  {"", false},        {"a.b/c..", true},
    };
    WomBuilder file(3);
    file.vertices(3).indices({0, 1, 2});
    for (const Case& c : cases) file.texture(c.path);
    file.batch(0, 3, 9);  // still names the tenth texture
    const Loaded loaded = loadLogged(file.bytes());
    // Every path keeps its slot, refused ones as empty strings.
    ASSERT_EQ(loaded.model.texturePaths.size(), std::size(cases));
    size_t warnings = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(loaded.model.texturePaths[i], cases[i].refused ? "" : cases[i].path);
        // Each refused path gets one WARN that names it as written.
        EXPECT_EQ(hasLine(loaded, "WARN", "WOM texture path rejected (traversal): " + cases[i].path), cases[i].refused);
        warnings += cases[i].refused;
    }
    // Apart from those warnings, only the INFO line of the finished load is logged.
    EXPECT_EQ(loaded.lines.size(), warnings + 1);
    // The batch naming texture 9 survives because refused paths still count as entries.
    EXPECT_EQ(loaded.model.batches.size(), 1u);
}

TEST(WOMReader, DropsBatchesOutsideTheMesh) {
    // Of four batches on a mesh of three indices and one texture, only the last one fits: start 1,
    // count 2, blend mode 4, flags 5. The first runs far past the end, the second draws nothing
    // and the third names texture 1 when only texture 0 exists.
    const Loaded loaded = loadLogged(WomBuilder(3)
                                         .vertices(3)
                                         .indices({0, 1, 2})
                                         .texture("a.png")
                                         .batch(4294967290u, 10, 0)
                                         .batch(0, 0, 0)
                                         .batch(0, 3, 1)
                                         .batch(1, 2, 0, 4, 5)
                                         .bytes());
    ASSERT_EQ(loaded.model.batches.size(), 1u);
    EXPECT_EQ(loaded.model.batches[0].indexStart, 1u);
    EXPECT_EQ(loaded.model.batches[0].blendMode, 4u);
    EXPECT_EQ(loaded.model.batches[0].flags, 5u);
    // Warnings number batches by their place in the file, dropped ones included; maxIdx is the
    // index count and maxTex the texture count.
    EXPECT_TRUE(hasLine(loaded, "WARN",
                        "WOM3 batch 0 out of range (start=4294967290 count=10 tex=0 maxIdx=3 maxTex=1) - dropping"));
    EXPECT_TRUE(hasLine(loaded, "WARN", "WOM3 batch 1 out of range (start=0 count=0 tex=0 maxIdx=3 maxTex=1) - dropping"));
    EXPECT_TRUE(hasLine(loaded, "WARN", "WOM3 batch 2 out of range (start=0 count=3 tex=1 maxIdx=3 maxTex=1) - dropping"));
    // The INFO line counts only the kept batch.
    EXPECT_TRUE(hasLine(loaded, "INFO", "WOM3 loaded: " + loaded.base + " (3 verts, 0 bones, 0 anims, 1 batches)"));
}

TEST(WOMReader, ReplacesValuesThatAreNotUsable) {
    WomKeyFixture key;
    key.translation = {kNaN, 1, kInf};
    key.rotation = {kNaN, 0.5f, -kInf, kNaN};
    key.scale = {kInf, 2, kNaN};
    // Every NaN or infinity is replaced by a fixed value for its field, and so is the negative
    // radius -2.
    const WOMModel model = loadWOMBytes(WomBuilder(2)
                                            .bounds(-2, {kNaN, 1, 2}, {3, kInf, 5})
                                            .vertex({kNaN, 2, 3, kInf, 0.5f, kNaN, kNaN, 0.25f}, {1, 2, 3, 4, 5, 6, 7, 8})
                                            .indices({0, 1, 7})
                                            .bone(0, -1, {kNaN, 1, 2})
                                            .bone(1, 2)
                                            .animation(1, 10, kNaN, {{key}, {}})
                                            .bytes());
    // The radius -2 becomes 1, and bad bound components become 0.
    EXPECT_EQ(model.boundRadius, 1.0f);
    EXPECT_EQ(model.boundMin, (std::array<float, 3>{0, 1, 2}));
    EXPECT_EQ(model.boundMax, (std::array<float, 3>{3, 0, 5}));
    ASSERT_EQ(model.vertices.size(), 1u);
    EXPECT_EQ(model.vertices[0].position, (std::array<float, 3>{0, 2, 3}));
    // In the normal, the bad x becomes 0 and the bad z becomes 1; the good 0.5 is kept.
    EXPECT_EQ(model.vertices[0].normal, (std::array<float, 3>{0, 0.5f, 1}));
    EXPECT_EQ(model.vertices[0].texCoord, (std::array<float, 2>{0, 0.25f}));
    // Weight and index bytes are taken as they are.
    EXPECT_EQ(model.vertices[0].boneWeights, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(model.vertices[0].boneIndices, (std::array<uint8_t, 4>{5, 6, 7, 8}));
    // With one vertex, indices 1 and 7 point past it and become 0.
    EXPECT_EQ(model.indices, (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(model.bones.size(), 2u);
    EXPECT_EQ(model.bones[0].pivot, (std::array<float, 3>{0, 1, 2}));
    // Parent 2 lies outside the two bones and becomes -1, which makes bone 1 a root.
    EXPECT_EQ(model.bones[1].parent, -1);
    ASSERT_EQ(model.animations.size(), 1u);
    // A NaN moving speed becomes 0.
    EXPECT_EQ(model.animations[0].movingSpeed, 0.0f);
    const varnu::WOMKeyframe& read = model.animations[0].boneTracks.at(0).at(0);
    EXPECT_EQ(read.translation, (std::array<float, 3>{0, 1, 0}));
    // A bad rotation component becomes 0, except w, which becomes 1; bad scale components become
    // 1.
    EXPECT_EQ(read.rotation, (std::array<float, 4>{0, 0.5f, 0, 1}));
    EXPECT_EQ(read.scale, (std::array<float, 3>{1, 2, 1}));
}

TEST(WOMReader, NoBonesGivesAnimationsWithoutTracks) {
    const WOMModel model =
        loadWOMBytes(WomBuilder(2).vertices(3).indices({0, 1, 2}).animation(4, 10, 1.5f, {}).bytes());
    EXPECT_TRUE(model.bones.empty());
    ASSERT_EQ(model.animations.size(), 1u);
    // With no bones, the animation is read without tracks, yet its moving speed of 1.5 is kept.
    EXPECT_TRUE(model.animations[0].boneTracks.empty());
    EXPECT_EQ(model.animations[0].movingSpeed, 1.5f);
}

TEST(WOMReader, EveryPrefixKeepsOnlyWholeSections) {
    const WOMModel full = varnu::test::sampleWOMModel();
    const std::vector<uint8_t> bytes = varnu::test::savedWOMBytes(full);
    TempDir dir;
    // Every strict prefix of the saved sample, from 0 bytes up, must load as whole sections or
    // empty ones, never as a partly filled list.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        dir.write("cut.wom", std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
        const WOMModel model = WOMLoader::load(dir / "cut");
        EXPECT_TRUE(model.vertices.empty() || model.vertices.size() == full.vertices.size());
        EXPECT_TRUE(model.indices.empty() || model.indices == full.indices);
        EXPECT_TRUE(model.texturePaths.empty() || model.texturePaths == full.texturePaths);
        EXPECT_TRUE(model.bones.empty() || model.bones.size() == full.bones.size());
        EXPECT_TRUE(model.animations.empty() || model.animations.size() == full.animations.size());
        // No prefix here holds the whole file, and the batch list is expected to be empty for
        // every one of them.
        EXPECT_TRUE(model.batches.empty());
    }
}
