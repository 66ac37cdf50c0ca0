/*
 * Checks M2Loader::loadSkin, which takes a skin file's bytes and replaces the indices and batches
 * of a model that is already loaded. M2SkinBuilder builds the skins: its chained calls set the
 * vertex lookup, triangles, submeshes and texture units, and pair() overwrites one count and
 * offset pair in the header. A skin that is too small, has another magic or names a list running
 * past its end is refused with one ERROR or WARN line and leaves the model unchanged. An accepted
 * skin maps triangles through the lookup into model.indices, clamps bad indices to 0, and turns
 * each texture unit into a batch that takes its ranges from the submesh the unit names.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_skin_builder.h"
#include "tests/support/realdata.h"

using namespace varnu;
using namespace varnu::test;

namespace {

// Keeps the messages of one level in the order they were logged, so a test can compare the whole
// list at once.
std::vector<std::string> messagesAt(const LogCapture& log, const std::string& level) {
    std::vector<std::string> messages;
    for (const LogLine& line : log.lines()) {
        if (line.level == level) messages.push_back(line.message);
    }
    return messages;
}

// A model with `vertexCount` vertices, and indices and a batch that a skin must replace.
M2Model modelWith(size_t vertexCount) {
    M2Model model;
    model.vertices.resize(vertexCount);
    model.indices = {1, 2, 3};
    model.batches.resize(1);
    model.batches[0].shaderId = 77;
    return model;
}

// A model as modelWith made it, which a refused skin leaves alone.
void expectUntouched(const M2Model& model) {
    EXPECT_EQ(model.indices, (std::vector<uint16_t>{1, 2, 3}));
    ASSERT_EQ(model.batches.size(), 1u);
    EXPECT_EQ(model.batches[0].shaderId, 77);
}

// The second value, 1, is what a batch built from this submesh reports as submeshLevel.
M2SubmeshFixture submesh(uint16_t id, uint16_t vertexStart, uint16_t vertexCount, uint16_t indexStart,
                      uint16_t indexCount) {
    return {id, 1, vertexStart, vertexCount, indexStart, indexCount};
}

// A texture unit left at its defaults except for the submesh it names.
M2TextureUnitFixture unitFor(uint16_t submeshIndex) {
    M2TextureUnitFixture unit;
    unit.submeshIndex = submeshIndex;
    return unit;
}

// Every member of a batch, widened, for comparing two batches.
std::vector<uint32_t> batchFields(const M2Batch& b) {
    return {b.flags,         b.priorityPlane,     b.shaderId,          b.submeshIndex,      b.colorIndex,
            b.materialIndex, b.materialLayer,     b.textureCount,      b.textureComboIndex, b.textureCoordIndex,
            b.transparencyIndex, b.textureTransformIndex, b.indexStart, b.indexCount,       b.vertexStart,
            b.vertexCount,   b.submeshId,         b.submeshLevel};
}

// Returns 0, 1, ..., count - 1. Used as both lookup and triangles, it makes every resolved index
// equal to its triangle value.
std::vector<uint16_t> sequence(uint16_t count) {
    std::vector<uint16_t> values(count);
    for (uint16_t i = 0; i < count; ++i) values[i] = i;
    return values;
}

}  // namespace

// A skin that is too small, of another kind, or cut short (a list it names runs past its end) is
// refused, and the model keeps its own triangles and batches rather than losing them.
TEST(M2Skin, RefusesWhatItCannotUseLeavingTheModel) {
    // A small valid skin: one lookup entry, one triangle on vertex 0, one submesh and one unit.
    // Each case below spoils it in one way.
    M2SkinBuilder builder;
    builder.lookup({0}).triangles({0, 0, 0}).submeshes({submesh(0, 0, 1, 0, 3)}).textureUnits({unitFor(0)});
    const std::vector<uint8_t> skin = builder.bytes();
    // The skin's size, used as an offset that points a list exactly at the end.
    const uint32_t end = static_cast<uint32_t>(skin.size());
    std::vector<uint8_t> otherMagic = skin;
    std::memcpy(otherMagic.data(), "NIKS", 4);
    const auto cutLine = [](const std::string& list, size_t size) {
        return "Skin file cut short: its " + list + " run past its end (" + std::to_string(size) + " bytes)";
    };
    // The pair cases: two units starting 24 bytes before the end do not fit, submeshes starting at
    // the end leave no room for one, 1000 lookup entries from offset 48 pass the end, and
    // triangles at 0xFFFFFFF0 lie far beyond the file.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* level;
        std::string message;  // the line's text, or its beginning
    } cases[] = {
        {"47 bytes", std::vector<uint8_t>(skin.begin(), skin.begin() + 47), "ERROR", "Skin data too small"},
        {"empty", {}, "ERROR", "Skin data too small"},
        {"NIKS", otherMagic, "ERROR", "Invalid skin magic: expected SKIN"},
        {"more units than the file holds",
         M2SkinBuilder(builder).pair(M2SkinBuilder::kTextureUnitPair, 2, end - 24).bytes(), "WARN",
         cutLine("texture units", skin.size())},
        {"submeshes at the end", M2SkinBuilder(builder).pair(M2SkinBuilder::kSubmeshPair, 1, end).bytes(), "WARN",
         cutLine("submeshes", skin.size())},
        {"lookup too long", M2SkinBuilder(builder).pair(M2SkinBuilder::kLookupPair, 1000, 48).bytes(), "WARN",
         cutLine("vertex lookup", skin.size())},
        {"triangles far away", M2SkinBuilder(builder).pair(M2SkinBuilder::kTrianglePair, 3, 0xFFFFFFF0u).bytes(),
         "WARN", cutLine("triangles", skin.size())},
        {"the file cut in half", std::vector<uint8_t>(skin.begin(), skin.begin() + skin.size() / 2), "WARN",
         "Skin file cut short: its "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M2Model model = modelWith(4);
        LogCapture log;
        // Every refusal returns false.
        EXPECT_FALSE(M2Loader::loadSkin(c.bytes, model));
        expectUntouched(model);
        std::vector<LogLine> problems;
        for (const LogLine& line : log.lines()) {
            if (line.level == "WARN" || line.level == "ERROR") problems.push_back(line);
        }
        // Exactly one problem line is logged, whether the refusal is an ERROR or a WARN.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].level, c.level);
        // rfind from position 0 checks that the message starts with the expected text.
        EXPECT_EQ(problems[0].message.rfind(c.message, 0), 0u) << problems[0].message;
        // ERROR cases are refused before the "Loading M2 skin file" line and WARN cases after it.
        // So size and magic are checked before any list is.
        EXPECT_EQ(log.contains("Loading M2 skin file"), std::string(c.level) == "WARN");
    }
}

// A header with every list empty is accepted. The indices become empty, and since there are no
// texture units the existing batch is left as it was.
TEST(M2Skin, BareHeaderEmptiesIndicesAndKeepsBatches) {
    M2Model model = modelWith(4);
    LogCapture log;
    EXPECT_TRUE(M2Loader::loadSkin(M2SkinBuilder().bytes(), model));
    EXPECT_TRUE(model.indices.empty());
    ASSERT_EQ(model.batches.size(), 1u);
    EXPECT_EQ(model.batches[0].shaderId, 77);
    EXPECT_EQ(messagesAt(log, "DEBUG"),
              (std::vector<std::string>{"Loading M2 skin file", "  Resolved 0 final indices"}));
}

// Each triangle entry is a position in the lookup, and the lookup entry there is the model vertex.
// In the second case, triangle 1 maps to lookup entry 9, which is past the 8 vertices, and
// triangle 2 has no lookup entry. Both become 0, giving 2 repairs.
TEST(M2Skin, ResolvesTrianglesThroughTheLookupAndCountsRepairs) {
    const struct {
        const char* name;
        std::vector<uint16_t> lookup;
        std::vector<uint16_t> triangles;
        std::vector<uint16_t> expected;
        size_t repaired;
    } cases[] = {
        {"through the lookup", {3, 1, 7, 0}, {0, 1, 2, 2, 3, 0}, {3, 1, 7, 7, 0, 3}, 0},
        {"lookup entry past the vertices", {5, 9}, {0, 1, 2}, {5, 0, 0}, 2},
        {"no lookup", {}, {0, 1, 2, 0}, {0, 0, 0, 0}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M2Model model = modelWith(8);
        LogCapture log;
        EXPECT_TRUE(M2Loader::loadSkin(M2SkinBuilder().lookup(c.lookup).triangles(c.triangles).bytes(), model));
        EXPECT_EQ(model.indices, c.expected);
        EXPECT_TRUE(log.has("DEBUG", "  Resolved " + std::to_string(c.expected.size()) + " final indices"));
        const std::vector<std::string> warnings = messagesAt(log, "WARN");
        if (c.repaired == 0) {
            EXPECT_TRUE(warnings.empty());
        } else {
            // All repairs are reported together in a single warning that carries their count.
            EXPECT_EQ(warnings, std::vector<std::string>{"  " + std::to_string(c.repaired) +
                                                         " out-of-bounds indices clamped to 0"});
        }
    }
}

// Every texture unit field is copied into its batch as it stands, while the index and vertex
// ranges come from the submesh the unit names.
TEST(M2Skin, TurnsTextureUnitsIntoBatches) {
    M2TextureUnitFixture unit;
    unit.flags = 0x10;
    unit.priorityPlane = 3;
    unit.shaderId = 0x8001;
    unit.submeshIndex = 1;
    unit.colorIndex = 0xFFFF;
    unit.materialIndex = 2;
    unit.materialLayer = 1;
    unit.textureCount = 2;
    unit.textureComboIndex = 4;
    unit.textureCoordIndex = 5;
    unit.transparencyIndex = 6;
    unit.textureTransformIndex = 7;
    const std::vector<uint8_t> skin = M2SkinBuilder()
                                          .lookup(sequence(10))
                                          .triangles(sequence(9))
                                          .submeshes({submesh(0, 0, 3, 0, 3), submesh(2, 3, 6, 3, 6)})
                                          .textureUnits({unit, unitFor(7)})
                                          .bytes();
    M2Model model = modelWith(10);
    LogCapture log;
    ASSERT_TRUE(M2Loader::loadSkin(skin, model));
    ASSERT_EQ(model.batches.size(), 2u);
    const M2Batch& b = model.batches[0];
    EXPECT_EQ(b.flags, 0x10);
    EXPECT_EQ(b.priorityPlane, 3);
    EXPECT_EQ(b.shaderId, 0x8001);
    EXPECT_EQ(b.submeshIndex, 1);
    EXPECT_EQ(b.colorIndex, 0xFFFF);
    EXPECT_EQ(b.materialIndex, 2);
    EXPECT_EQ(b.materialLayer, 1);
    EXPECT_EQ(b.textureCount, 2);
    EXPECT_EQ(b.textureComboIndex, 4);
    EXPECT_EQ(b.textureCoordIndex, 5);
    EXPECT_EQ(b.transparencyIndex, 6);
    EXPECT_EQ(b.textureTransformIndex, 7);
    // Submesh 1 starts at index 3 and vertex 3, with 6 of each, and has id 2.
    EXPECT_EQ(b.indexStart, 3u);
    EXPECT_EQ(b.indexCount, 6u);
    EXPECT_EQ(b.vertexStart, 3u);
    EXPECT_EQ(b.vertexCount, 6u);
    EXPECT_EQ(b.submeshId, 2);
    EXPECT_EQ(b.submeshLevel, 1);
    // A unit naming a submesh the skin does not have covers the whole model.
    const M2Batch& whole = model.batches[1];
    // Unit 7 names a submesh the skin does not have. Its batch spans all 9 indices and all 10
    // model vertices, with submesh id and level 0.
    EXPECT_EQ(whole.indexStart, 0u);
    EXPECT_EQ(whole.indexCount, 9u);
    EXPECT_EQ(whole.vertexStart, 0u);
    EXPECT_EQ(whole.vertexCount, 10u);
    EXPECT_EQ(whole.submeshId, 0);
    EXPECT_EQ(whole.submeshLevel, 0);
    EXPECT_TRUE(log.has("DEBUG", "  Submeshes: 2"));
    EXPECT_TRUE(log.has("DEBUG", "  Batches: 2"));
    EXPECT_TRUE(messagesAt(log, "WARN").empty());
}

TEST(M2Skin, EmptiesBatchesWhoseIndicesPassTheEnd) {
    // 36 indices; the second submesh claims 12 from 30, the third exactly the last 6.
    const std::vector<uint8_t> skin =
        M2SkinBuilder()
            .lookup(sequence(36))
            .triangles(sequence(36))
            .submeshes({submesh(0, 0, 36, 0, 30), submesh(1, 0, 4000, 30, 12), submesh(2, 30, 6, 30, 6)})
            .textureUnits({unitFor(0), unitFor(1), unitFor(2), unitFor(1)})
            .bytes();
    M2Model model = modelWith(36);
    LogCapture log;
    ASSERT_TRUE(M2Loader::loadSkin(skin, model));
    // A batch whose indexStart + indexCount passes the 36 indices (30 + 12 = 42) gets a start and
    // count of 0. The third batch, 30 + 6 = 36, ends exactly at the end and is kept. The two units
    // naming submesh 1 make the count of 2 in the single warning line.
    ASSERT_EQ(model.batches.size(), 4u);
    EXPECT_EQ(model.batches[0].indexCount, 30u);
    for (size_t i : {1u, 3u}) {
        EXPECT_EQ(model.batches[i].indexStart, 0u);
        EXPECT_EQ(model.batches[i].indexCount, 0u);
        EXPECT_EQ(model.batches[i].vertexCount, 4000u);  // vertex ranges are kept as they stand
    }
    EXPECT_EQ(model.batches[2].indexStart, 30u);
    EXPECT_EQ(model.batches[2].indexCount, 6u);
    EXPECT_EQ(messagesAt(log, "WARN"),
              std::vector<std::string>{"  2 batch(es) index past the model's 36 indices - emptied; this model's "
                                       "submeshes are being read from the wrong offset"});
}

TEST(M2Skin, UnreadBytesOfRecordsHaveNoEffect) {
    const std::vector<uint8_t> clean = M2SkinBuilder().lookup(sequence(6)).triangles(sequence(6))
                                           .submeshes({submesh(4, 0, 6, 0, 6)}).textureUnits({unitFor(0)}).bytes();
    std::vector<uint8_t> dirty = clean;
    // Reads the little-endian 32-bit offset that follows the 4-byte count in a header pair.
    const auto offsetOf = [&](uint32_t pair) {
        return clean[pair + 4] | (clean[pair + 5] << 8) | (clean[pair + 6] << 16) | (clean[pair + 7] << 24);
    };
    const uint32_t submeshAt = offsetOf(M2SkinBuilder::kSubmeshPair);
    const uint32_t unitAt = offsetOf(M2SkinBuilder::kTextureUnitPair);
    // The bytes the loader does not read are set to 0xFF: submesh bytes 12..47, texture unit bytes
    // 6 and 7, and header bytes 20..27 and 44..47.
    for (uint32_t k = 12; k < 48; ++k) dirty[submeshAt + k] = 0xFF;
    dirty[unitAt + 6] = dirty[unitAt + 7] = 0xFF;
    for (uint32_t k = 20; k < 28; ++k) dirty[k] = 0xFF;  // the unread pair
    for (uint32_t k = 44; k < 48; ++k) dirty[k] = 0xFF;  // the unread word

    M2Model a = modelWith(6), b = modelWith(6);
    ASSERT_TRUE(M2Loader::loadSkin(clean, a));
    ASSERT_TRUE(M2Loader::loadSkin(dirty, b));
    EXPECT_EQ(a.indices, b.indices);
    ASSERT_EQ(a.batches.size(), 1u);
    ASSERT_EQ(b.batches.size(), 1u);
    EXPECT_EQ(batchFields(a.batches[0]), batchFields(b.batches[0]));
    // The submesh's first field is still read, as its id of 4 shows.
    EXPECT_EQ(a.batches[0].submeshId, 4);
}

// Every proper prefix of a valid skin is refused and keeps the model's indices.
TEST(M2Skin, HandlesEveryPrefixCleanly) {
    const std::vector<uint8_t> full = M2SkinBuilder().lookup(sequence(8)).triangles(sequence(6))
                                          .submeshes({submesh(0, 0, 8, 0, 6)}).textureUnits({unitFor(0), unitFor(3)})
                                          .bytes();
    for (size_t size = 0; size < full.size(); ++size) {
        const std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        M2Model model = modelWith(8);
        LogCapture log;
        const bool loaded = M2Loader::loadSkin(prefix, model);
        ASSERT_FALSE(loaded) << size;  // too small, or cut short
        ASSERT_EQ(model.indices, (std::vector<uint16_t>{1, 2, 3})) << size;
        // Prefixes under 48 bytes fail the size check without the cut-short warning, as the
        // 47-byte case does. Longer prefixes fail because some list runs past the end.
        ASSERT_EQ(log.contains("Skin file cut short: its "), size >= 48) << size;
        // After a refusal, no batch may reach past the model's indices.
        for (const M2Batch& batch : model.batches) ASSERT_LE(batch.indexStart + batch.indexCount, model.indices.size());
    }
}

TEST(M2Skin, AppliesTheRealRabbitSkin) {
    VARNU_REQUIRE_REALDATA(modelPath, "m2/blizzardry_Rabbit.m2");
    VARNU_REQUIRE_REALDATA(skinPath, "m2/blizzardry_Rabbit00.skin");
    M2Model model = M2Loader::load(readFileBytes(modelPath));
    ASSERT_EQ(model.vertices.size(), 154u);
    LogCapture log;
    ASSERT_TRUE(M2Loader::loadSkin(readFileBytes(skinPath), model));
    // 321 indices make 107 triangles, all of which must name one of the model's 154 vertices.
    EXPECT_EQ(model.indices.size(), 321u);
    for (uint16_t index : model.indices) ASSERT_LT(index, 154u);
    // A single batch covers every index and vertex, from 0, and no warning is logged.
    ASSERT_EQ(model.batches.size(), 1u);
    const M2Batch& b = model.batches[0];
    EXPECT_EQ(b.flags, 0x10);
    EXPECT_EQ(b.submeshIndex, 0);
    EXPECT_EQ(b.colorIndex, 0xFFFF);
    EXPECT_EQ(b.textureCount, 1);
    EXPECT_EQ(b.indexStart, 0u);
    EXPECT_EQ(b.indexCount, 321u);
    EXPECT_EQ(b.vertexStart, 0u);
    EXPECT_EQ(b.vertexCount, 154u);
    EXPECT_TRUE(log.has("DEBUG", "  Resolved 321 final indices"));
    EXPECT_TRUE(log.has("DEBUG", "  Submeshes: 1"));
    EXPECT_TRUE(log.has("DEBUG", "  Batches: 1"));
    EXPECT_TRUE(messagesAt(log, "WARN").empty());
}
