/*
 * Tests M2Loader::load end to end on models built with M2Builder, on raw header bytes and, where
 * present, on a real file. Headers that are too small or have the wrong magic yield a default
 * model and exactly one error. Vanilla versions up to 263 and later versions 264 and 272 must all
 * give the same model. Lists that break the count and offset rules are left empty, and a file cut
 * short keeps what lies inside it and logs a single warning naming the first cut list.
 */
#include "formats/m2/m2_loader.h"

#include <cstring>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "formats/m2/m2_header.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"
#include "tests/support/realdata.h"

using namespace varnu;
using varnu::test::LogCapture;
using varnu::test::M2Builder;

namespace {

// True when load returned the model untouched, as it does for a refused header.
bool isFresh(const M2Model& m) {
    return m.name.empty() && m.version == 0 && m.globalFlags == 0 && m.vertices.empty() && m.bones.empty() &&
           m.sequences.empty() && m.textures.empty() && m.materials.empty() && m.boneLookup.empty() &&
           m.collisionVertices.empty();
}

// Keeps only the messages logged at one level, in the order they were logged.
std::vector<std::string> messagesAt(const LogCapture& log, const std::string& level) {
    std::vector<std::string> messages;
    for (const auto& line : log.lines()) {
        if (line.level == level) messages.push_back(line.message);
    }
    return messages;
}

// Builds a zero-filled header of the given size with the magic at offset 0 and the version as a
// little-endian 16-bit value at offset 4. Every count and offset in it is therefore zero.
std::vector<uint8_t> bareHeader(uint32_t version, size_t size, const char* magic = "MD20") {
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), magic, 4);
    bytes[4] = static_cast<uint8_t>(version);
    bytes[5] = static_cast<uint8_t>(version >> 8);
    return bytes;
}

// A small model with something in every array this loader reads.
std::vector<uint8_t> sampleModel(uint32_t version) {
    M2Builder b(version);
    b.name("Cube").vertices(4).textures({"", "Creature\\Cube\\Cube.blp"});
    b.headerU32(M2Header::kGlobalFlags, 0x8);
    const float box[7] = {-1, -2, -3, 1, 2, 3, 4.5f};
    // Seven floats at kCollisionBox: the min corner, the max corner, then the radius.
    for (uint32_t k = 0; k < 7; ++k) b.headerF32(M2Header::kCollisionBox + 4 * k, box[k]);
    b.headerF32(0xA0, 99);  // the bounding box, which is not read
    b.u32List(M2Header::kGlobalSequences, {1000, 2000});
    // Two 4-byte materials, each holding 16-bit flags then a 16-bit blend mode: {1, 2} and {0x10,
    // 4}.
    b.array(M2Header::kMaterials, 2, {1, 0, 2, 0, 0x10, 0, 4, 0});
    b.u16List(M2Header::kBoneLookup, {0, 0, 1});
    b.u16List(M2Header::kTextureLookup, {1});
    b.u16List(M2Header::kTransparencyLookup, {0, 5});
    b.u16List(M2Header::kTextureTransformLookup, {7});
    b.u16List(M2Header::kAttachmentLookup, {3, 4, 5, 6});
    b.array(M2Header::kCollisionVertices, 3, std::vector<uint8_t>(36, 0));
    // Ten indices make three whole triangles, with the tenth index left over.
    b.u16List(M2Header::kCollisionTriangles, {0, 1, 2, 2, 1, 0, 0, 1, 2, 1});
    b.array(M2Header::kCollisionNormals, 2, std::vector<uint8_t>(32, 0));
    return b.bytes();
}

}  // namespace

TEST(M2Loader, RefusesHeadersItCannotRead) {
    std::vector<uint8_t> md21 = sampleModel(264);
    std::memcpy(md21.data(), "MD21", 4);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"59 bytes", bareHeader(256, 59), "M2 data too small"},
        {"MD21", md21, "Invalid M2 magic: expected MD20"},
        {"version 264, 303 bytes", bareHeader(264, 303), "M2 data too small for WotLK header"},
    };
    // 59 bytes is one short of the 60-byte vanilla minimum. Version 264 needs 304 bytes, so 303
    // bytes fails even with the right magic.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const M2Model model = M2Loader::load(c.bytes);
        EXPECT_TRUE(isFresh(model));
        EXPECT_EQ(messagesAt(log, "ERROR"), std::vector<std::string>{c.error});
        // A refused header logs its one error and nothing else: no Loading line is written and the
        // model stays as constructed.
        EXPECT_FALSE(log.contains("Loading M2 model"));
    }
}

TEST(M2Loader, LoadsBareHeadersOfBothForms) {
    {
        LogCapture log;
        const M2Model model = M2Loader::load(bareHeader(256, 60));
        EXPECT_EQ(model.version, 256u);
        EXPECT_TRUE(model.vertices.empty());
        EXPECT_TRUE(messagesAt(log, "ERROR").empty());
        EXPECT_TRUE(log.has("DEBUG", "Vanilla M2 (version 256): nVerts=0 nViews=0 ofsViews=0 nTex=0"));
        EXPECT_TRUE(log.has("DEBUG", "Loading M2 model (version 256)"));
        // A 60-byte vanilla header loads with every count zero, and no Vertices line is written
        // for it.
        EXPECT_FALSE(log.contains("Vertices"));
    }
    LogCapture log;
    const M2Model model = M2Loader::load(bareHeader(264, 304));
    EXPECT_EQ(model.version, 264u);
    EXPECT_TRUE(model.vertices.empty() && model.sequences.empty() && model.bones.empty());
    EXPECT_TRUE(messagesAt(log, "ERROR").empty());
    // The Vanilla M2 line appears only for vanilla versions.
    EXPECT_FALSE(log.contains("Vanilla M2"));
}

TEST(M2Loader, ReadsTheSameModelFromEveryForm) {
    // 256, 260 and 263 take the vanilla path (checked by the Vanilla M2 log line below), while 264
    // and 272 take the later one.
    for (uint32_t version : {256u, 260u, 263u, 264u, 272u}) {
        SCOPED_TRACE(version);
        LogCapture log;
        const M2Model m = M2Loader::load(sampleModel(version));
        EXPECT_EQ(m.name, "Cube");
        EXPECT_EQ(m.version, version);
        EXPECT_EQ(m.globalFlags, 0x8u);
        // The bounds come from the collision box, not from the value 99 placed at 0xA0.
        EXPECT_EQ(m.boundMin, (M2Vec3{-1, -2, -3}));
        EXPECT_EQ(m.boundMax, (M2Vec3{1, 2, 3}));
        EXPECT_EQ(m.boundRadius, 4.5f);
        ASSERT_EQ(m.vertices.size(), 4u);
        EXPECT_EQ(m.vertices[2].position, (M2Vec3{2, 4, 6}));
        EXPECT_EQ(m.vertices[2].boneWeights, (std::array<uint8_t, 4>{0, 0, 255, 0}));
        EXPECT_EQ(m.vertices[2].boneIndices, (std::array<uint8_t, 4>{0, 1, 2, 3}));
        EXPECT_EQ(m.vertices[2].normal, (M2Vec3{0, 0, 1}));
        EXPECT_FLOAT_EQ(m.vertices[2].texCoords[1], 0.8f);
        ASSERT_EQ(m.textures.size(), 2u);
        EXPECT_EQ(m.textures[0].fileName, "");
        EXPECT_EQ(m.textures[1].fileName, "Creature\\Cube\\Cube.blp");
        EXPECT_EQ(m.textures[1].type, 1u);
        EXPECT_EQ(m.globalSequences, (std::vector<uint32_t>{1000, 2000}));
        ASSERT_EQ(m.materials.size(), 2u);
        EXPECT_EQ(m.materials[1].flags, 0x10);
        EXPECT_EQ(m.materials[1].blendMode, 4);
        EXPECT_EQ(m.boneLookup, (std::vector<uint16_t>{0, 0, 1}));
        EXPECT_EQ(m.textureLookup, (std::vector<uint16_t>{1}));
        EXPECT_EQ(m.transparencyLookup, (std::vector<uint16_t>{0, 5}));
        EXPECT_EQ(m.textureTransformLookup, (std::vector<uint16_t>{7}));
        EXPECT_EQ(m.attachmentLookup, (std::vector<uint16_t>{3, 4, 5, 6}));
        EXPECT_EQ(m.collisionVertices.size(), 3u);
        EXPECT_EQ(m.collisionIndices.size(), 10u);
        EXPECT_EQ(m.collisionNormals.size(), 2u);
        // Ten collision indices are logged as 3 triangles, since 10 / 3 is rounded down, while
        // collisionIndices keeps all ten.
        EXPECT_TRUE(log.has("DEBUG", "  Collision mesh: 3 verts, 3 tris, 2 normals"));
        EXPECT_TRUE(log.has("DEBUG", "  Textures: 2"));
        EXPECT_TRUE(log.has("DEBUG", "  BoneLookupTable: 3 entries"));
        EXPECT_EQ(log.contains("Vanilla M2 (version"), version <= 263);
        EXPECT_TRUE(messagesAt(log, "WARN").empty());
    }
}

TEST(M2Loader, LogsCountLinesInTheOrderOfItsSteps) {
    LogCapture log;
    M2Loader::load(sampleModel(264));
    std::vector<std::string> debug = messagesAt(log, "DEBUG");
    const std::vector<std::string> expected = {
        "Loading M2 model (version 264)", "  Vertices: 4", "  Global sequences: 2", "  Textures: 2",
        "  BoneLookupTable: 3 entries",   "  Materials: 2", "  Collision mesh: 3 verts, 3 tris, 2 normals",
    };
    // The final loaded line is dropped when present, because the process-wide allowance of 200 may
    // already be spent and leave it out.
    if (!debug.empty() && debug.back().rfind("M2 model loaded: ", 0) == 0) debug.pop_back();
    EXPECT_EQ(debug, expected);
}

TEST(M2Loader, SkipsArraysThatBreakTheListRule) {
    M2Builder b(264);
    b.vertices(2);
    b.headerU32(M2Header::kVertices, 1398102);  // more than 64 MiB of vertices
    b.headerPair(M2Header::kTextures, 1, 0);    // offset 0 names no list
    b.headerPair(M2Header::kMaterials, 1000, 400);  // past the end
    LogCapture log;
    const M2Model m = M2Loader::load(b.bytes());
    EXPECT_TRUE(m.vertices.empty());
    EXPECT_TRUE(m.textures.empty());
    EXPECT_TRUE(m.materials.empty());
    EXPECT_TRUE(log.has("DEBUG", "  Vertices: 0"));
    EXPECT_TRUE(log.has("DEBUG", "  Materials: 0"));
    // An offset of 0 skips the textures step, log line included, whereas a materials list past the
    // end still logs a count of 0.
    EXPECT_FALSE(log.contains("Textures"));
}

TEST(M2Loader, RefusesEveryPrefixCleanly) {
    for (uint32_t version : {256u, 264u}) {
        const std::vector<uint8_t> full = sampleModel(version);
        for (size_t size = 0; size < full.size(); ++size) {
            // Every length from 0 up to one byte short of the whole file.
            const std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
            LogCapture log;
            const M2Model m = M2Loader::load(prefix);
            // 60 bytes hold the vanilla header and 304 the later one. Shorter prefixes must be
            // refused with one error and version 0.
            const bool headerFits = size >= (version <= 263 ? 60u : 304u);
            ASSERT_EQ(m.version, headerFits ? version : 0u) << size;
            ASSERT_EQ(messagesAt(log, "ERROR").size(), headerFits ? 0u : 1u) << size;
            // However the prefix ends, no more than the four built vertices are read, and at most
            // one cut warning is logged.
            ASSERT_LE(m.vertices.size(), 4u);
            size_t cutLines = 0;
            for (const std::string& warn : messagesAt(log, "WARN")) cutLines += warn.rfind("M2 file cut short (", 0) == 0;
            ASSERT_LE(cutLines, 1u) << size;
        }
    }
}

// A model cut short keeps what lies wholly inside it and says once which list was cut.
TEST(M2Loader, SaysOnceWhichListWasCut) {
    // The exact warning expected for a file of the given size whose named list ran past its end.
    const auto cutLine = [](size_t size, const std::string& what) {
        return "M2 file cut short (" + std::to_string(size) + " bytes): its " + what +
               " run past its end; what lies inside was kept";
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string what;
    };
    std::vector<Case> cases;
    {
        M2Builder b(264);
        // The header claims 5 vertices while only four were written, so the warning names
        // vertices.
        b.vertices(4).headerU32(M2Header::kVertices, 5);
        cases.push_back({"one vertex too many", b.bytes(), "vertices"});
    }
    {
        M2Builder b(264);
        b.vertices(4).headerPair(M2Header::kMaterials, 1000, 400);
        cases.push_back({"materials past the end", b.bytes(), "materials"});
    }
    {
        M2Builder b(264);
        // Two bad lists still give one warning: it names the first, materials, and counts the
        // other. An offset of 0xFFFFFF00 lies past the end as well.
        b.vertices(4).headerPair(M2Header::kMaterials, 1000, 400).headerPair(M2Header::kBoneLookup, 9, 0xFFFFFF00u);
        cases.push_back({"two lists", b.bytes(), "materials and 1 more list(s)"});
    }
    for (uint32_t version : {256u, 264u}) {
        M2Builder b(version);
        b.sequences({varnu::test::M2SequenceFixture{}});
        varnu::test::M2BoneFixture bone;
        // Two keys stored, a thousand counted: the count runs past the end of the file.
        bone.translation = b.track({0, 10}, varnu::test::m2Vec3Keys({{1, 2, 3}, {4, 5, 6}}), 1000);
        b.bones({bone});
        cases.push_back({version == 256 ? "vanilla bone keys" : "later bone keys", b.bytes(), "animation keys"});
    }
    {
        M2Builder b(256);
        b.vertices(4).vanillaView({0, 1, 2, 3}, {0, 1, 2}, {}, {});
        std::vector<uint8_t> bytes = b.bytes();
        bytes.resize(bytes.size() - 1);  // the view's header is placed last
        cases.push_back({"vanilla view triangles", bytes, "embedded view"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        M2Loader::load(c.bytes);
        // Each case logs exactly one warning, and it is the cut line.
        EXPECT_EQ(messagesAt(log, "WARN"), std::vector<std::string>{cutLine(c.bytes.size(), c.what)});
    }
}

TEST(M2Loader, ACutRealRabbitSaysSo) {
    VARNU_REQUIRE_REALDATA(path, "m2/blizzardry_Rabbit.m2");
    const std::vector<uint8_t> whole = readFileBytes(path);
    // Cuts run from one byte short down to 400 bytes, and even at 400 bytes the name is still
    // read.
    for (size_t size : {whole.size() - 1, whole.size() * 9 / 10, whole.size() / 2, size_t(400)}) {
        SCOPED_TRACE(size);
        LogCapture log;
        const M2Model m = M2Loader::load(std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        EXPECT_EQ(m.name, "Rabbit");
        size_t cutLines = 0;
        for (const std::string& warn : messagesAt(log, "WARN")) {
            // A cut bone section may log the fallback line instead of, or as well as, the cut
            // line, so one or two such warnings are allowed.
            cutLines += warn.rfind("M2 file cut short (" + std::to_string(size) + " bytes): its ", 0) == 0 ||
                        warn == "M2 bone data extends beyond file, loading with fallback";
        }
        EXPECT_GE(cutLines, 1u);
        EXPECT_LE(cutLines, 2u);
    }
}

TEST(M2Loader, LoadsTheRealRabbit) {
    VARNU_REQUIRE_REALDATA(path, "m2/blizzardry_Rabbit.m2");
    LogCapture log;
    const M2Model m = M2Loader::load(readFileBytes(path));
    EXPECT_EQ(m.name, "Rabbit");
    EXPECT_EQ(m.version, 264u);
    EXPECT_EQ(m.vertices.size(), 154u);
    EXPECT_EQ(m.bones.size(), 40u);
    EXPECT_EQ(m.sequences.size(), 7u);
    EXPECT_EQ(m.textures.size(), 1u);
    EXPECT_EQ(m.footfallTimes.size(), 7u);
    EXPECT_TRUE(m.indices.empty());  // they come from the .skin file
    EXPECT_TRUE(messagesAt(log, "WARN").empty());
    EXPECT_TRUE(messagesAt(log, "ERROR").empty());
    // Every rotation key is a unit quaternion.
    size_t rotations = 0;
    for (const M2Bone& bone : m.bones) {
        for (const M2TrackKeys& keys : bone.rotation.keys) {
            for (const M2Quat& q : keys.quatValues) {
                // Rotation keys are normalised when decoded, so each one has length 1 within 1e-4.
                EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-4f);
                ++rotations;
            }
        }
    }
    // At least one rotation key was checked, so the loop above did not pass without testing
    // anything.
    EXPECT_GT(rotations, 0u);
}
