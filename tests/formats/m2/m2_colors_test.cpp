/*
 * Checks how M2Loader::load turns colour and transparency records into one entry per record.
 * colorValues keeps the first colour key clamped to 0..1. colorAlphas and transparencyAlphas keep
 * the first int16 alpha key divided by 32767, and the tracks themselves are kept beside them.
 * Missing keys, non-finite colours or data past the file give white and alpha 1, and header counts
 * from 4096 up read nothing. m2FirstFloatKey is also tested directly.
 */
#include "formats/m2/m2_colors.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_effect_builder.h"

using namespace varnu;
using namespace varnu::test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The two record layouts under test: the older one at 256 and the later one at 264.
constexpr uint32_t kForms[] = {256, 264};

// A colour record whose colour track's first key is `first` (no colour track when empty) and
// whose alpha track holds `alphas`.
std::vector<uint8_t> colorRecord(M2Builder& b, const std::vector<M2Vec3>& colors, const std::vector<int16_t>& alphas) {
    M2ColorFixture color;
    if (!colors.empty()) {
        // Colour keys are spaced 100 apart in time; the alpha track always gets the single time 0.
        std::vector<uint32_t> times;
        for (size_t k = 0; k < colors.size(); ++k) times.push_back(static_cast<uint32_t>(k * 100));
        color.color = b.track(times, m2Vec3Keys(colors), static_cast<uint32_t>(colors.size()));
    }
    if (!alphas.empty()) color.alpha = b.track({0}, m2Int16Keys(alphas), static_cast<uint32_t>(alphas.size()));
    return m2ColorRecord(color, b.vanilla());
}

void expectColor(const M2Vec3& actual, const M2Vec3& expected) {
    for (size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(actual[k], expected[k]) << "component " << k;
}

}  // namespace

TEST(M2Colors, KeepsTheFirstColourClampedAndTheFirstAlpha) {
    // Only the first colour key counts: −0.5 becomes 0, 0.25 stays and 7 becomes 1, while the
    // second key 0.1 is ignored. A NaN or an infinity in any component turns all three components
    // white.
    const struct {
        const char* name;
        std::vector<M2Vec3> colors;
        M2Vec3 expected;
    } cases[] = {
        {"clamped", {{-0.5f, 0.25f, 7.0f}, {0.1f, 0.1f, 0.1f}}, {0.0f, 0.25f, 1.0f}},
        {"in range", {{0.2f, 0.4f, 0.6f}}, {0.2f, 0.4f, 0.6f}},
        {"NaN", {{kNaN, 0.5f, 0.5f}}, {1.0f, 1.0f, 1.0f}},
        {"infinity", {{0.5f, -kInf, 0.5f}}, {1.0f, 1.0f, 1.0f}},
        {"no colour track", {}, {1.0f, 1.0f, 1.0f}},
    };
    for (uint32_t version : kForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(version));
            M2Builder b(version);
            // The second record is black with no alpha track, so it checks the default alpha of 1
            // beside a colour that must be kept as is.
            b.records(M2Header::kColors, {colorRecord(b, c.colors, {16384}), colorRecord(b, {{0, 0, 0}}, {})});
            LogCapture log;
            const M2Model m = M2Loader::load(b.bytes());
            ASSERT_EQ(m.colorValues.size(), 2u);
            expectColor(m.colorValues[0], c.expected);
            expectColor(m.colorValues[1], {0, 0, 0});
            ASSERT_EQ(m.colorAlphas.size(), 2u);
            // 16384 / 32767 ≈ 0.50002.
            EXPECT_FLOAT_EQ(m.colorAlphas[0], 16384.0f / 32767.0f);
            EXPECT_FLOAT_EQ(m.colorAlphas[1], 1.0f);  // an alpha track without keys
            ASSERT_EQ(m.colorAlphaTracks.size(), 2u);
            ASSERT_EQ(m.colorAlphaTracks[0].keys.size(), 1u);
            EXPECT_EQ(m.colorAlphaTracks[0].globalSequence, -1);
            // No colour message of any kind is logged; "olour" matches both "Colour" and "colour".
            EXPECT_FALSE(log.contains("olour"));
        }
    }
}

TEST(M2Colors, ColourKeysPastTheEndGiveWhite) {
    M2Builder b(264);
    std::vector<uint8_t> color = b.track({0}, m2Vec3Keys({{0.5f, 0.5f, 0.5f}}), 1);
    b.records(M2Header::kColors, {m2ColorRecord({color, {}}, false)});
    std::vector<uint8_t> file = b.bytes();
    // Point the sequence's key list past the end of the file.
    const uint32_t keyLists = color[16] | (color[17] << 8);
    // Bytes 4 to 7 of the first entry are its offset, and 0xFF in all four makes it 0xFFFFFFFF.
    for (uint32_t k = 4; k < 8; ++k) file[keyLists + k] = 0xFF;
    const M2Model m = M2Loader::load(file);
    ASSERT_EQ(m.colorValues.size(), 1u);
    expectColor(m.colorValues[0], {1, 1, 1});
}

TEST(M2Colors, CountsFrom4096AreNotRead) {
    for (uint32_t version : kForms) {
        SCOPED_TRACE(version);
        // 4095 is the largest count that is read; 4096 reads nothing.
        for (uint32_t count : {4095u, 4096u}) {
            SCOPED_TRACE(count);
            M2Builder b(version);
            const std::vector<uint8_t> first = colorRecord(b, {{0.5f, 0.5f, 0.5f}}, {0});
            // With a single record present, records 1 to 4094 lie past the end of the file.
            b.records(M2Header::kColors, {first});  // the file ends with this one record
            b.headerU32(M2Header::kColors, count);
            const M2Model m = M2Loader::load(b.bytes());
            if (count == 4096) {
                EXPECT_TRUE(m.colorAlphas.empty() && m.colorValues.empty() && m.colorAlphaTracks.empty());
                continue;
            }
            ASSERT_EQ(m.colorAlphas.size(), count);
            ASSERT_EQ(m.colorValues.size(), count);
            ASSERT_EQ(m.colorAlphaTracks.size(), count);
            EXPECT_FLOAT_EQ(m.colorAlphas[0], 0.0f);
            expectColor(m.colorValues[0], {0.5f, 0.5f, 0.5f});
            // Records past the end get alpha 1, white and a fresh track.
            EXPECT_FLOAT_EQ(m.colorAlphas[count - 1], 1.0f);
            expectColor(m.colorValues[count - 1], {1, 1, 1});
            EXPECT_TRUE(m.colorAlphaTracks[count - 1].keys.empty());
            EXPECT_EQ(m.colorAlphaTracks[count - 1].globalSequence, -1);
        }
    }
}

TEST(M2Transparency, GivesOneEntryPerRecordAlsoPastTheEnd) {
    for (uint32_t version : kForms) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        const std::vector<uint8_t> half = b.track({0, 10}, m2Int16Keys({16384, 0}), 2);
        const std::vector<uint8_t> clampedLow = b.track({0}, m2Int16Keys({-5}), 1);
        // The third record is a track header made entirely of zeros.
        b.records(M2Header::kTransparency, {half, clampedLow, std::vector<uint8_t>(half.size(), 0)});
        b.headerU32(M2Header::kTransparency, 5);  // two more records than the file holds
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        // One entry per stated record, five, even though only three are in the file.
        ASSERT_EQ(m.transparencyAlphas.size(), 5u);
        ASSERT_EQ(m.transparencyTracks.size(), 5u);
        EXPECT_FLOAT_EQ(m.transparencyAlphas[0], 16384.0f / 32767.0f);
        EXPECT_FLOAT_EQ(m.transparencyAlphas[1], 0.0f);
        EXPECT_FLOAT_EQ(m.transparencyAlphas[2], 1.0f);  // a header of zeros: no keys
        EXPECT_EQ(m.transparencyTracks[2].globalSequence, 0);  // read as stored
        for (size_t i : {3u, 4u}) {
            EXPECT_FLOAT_EQ(m.transparencyAlphas[i], 1.0f);
            EXPECT_EQ(m.transparencyTracks[i].globalSequence, -1);  // left fresh
            EXPECT_TRUE(m.transparencyTracks[i].keys.empty());
        }
        EXPECT_EQ(m.transparencyTracks[0].keys[0].floatValues.size(), 2u);
        // The records past the end are the file's only fault, and said once.
        const std::vector<uint8_t> bytes = b.bytes();
        EXPECT_TRUE(log.has("WARN", "M2 file cut short (" + std::to_string(bytes.size()) +
                                        " bytes): its transparency run past its end; what lies inside was kept"));
        size_t mentions = 0;
        // Counts every message that mentions transparency, in either case of its first letter.
        for (const std::string& message : log.messages()) mentions += message.find("ransparen") != std::string::npos;
        EXPECT_EQ(mentions, 1u);
    }
}

TEST(M2Transparency, CountsFrom4096AreNotRead) {
    M2Builder b(264);
    b.records(M2Header::kTransparency, {b.track({0}, m2Int16Keys({1}), 1)});
    b.headerU32(M2Header::kTransparency, 4096);
    const M2Model m = M2Loader::load(b.bytes());
    // As with colours, a count of 4096 leaves both arrays empty even though one record is present.
    EXPECT_TRUE(m.transparencyAlphas.empty());
    EXPECT_TRUE(m.transparencyTracks.empty());
}

TEST(M2FirstFloatKey, TakesTheFirstKeySetWithValues) {
    M2AnimationTrack track;
    // A track with no key sets gives 1.0.
    EXPECT_EQ(m2FirstFloatKey(track), 1.0f);
    track.keys.resize(3);
    track.keys[0].timestamps = {0};  // times without values
    track.keys[1].floatValues = {0.25f, 0.75f};
    track.keys[2].floatValues = {0.5f};
    // Key set 0 has times but no values and is skipped; the first value of set 1 wins over set 2.
    EXPECT_EQ(m2FirstFloatKey(track), 0.25f);
}
