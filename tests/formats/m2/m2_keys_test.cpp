/*
 * Checks the decoders for packed animation values: 16-bit quaternion components, whole packed
 * quaternions, float quaternions and 16-bit fractions. Decoded quaternions are normalised, and
 * ones that cannot be, because they are too short or hold NaN, become the identity {0, 0, 0, 1}.
 */
#include "formats/m2/m2_keys.h"

#include <cmath>

#include <gtest/gtest.h>

using varnu::M2Quat;

TEST(M2Keys, UnpacksQuaternionComponents) {
    const struct {
        int16_t packed;
        float value;
    } cases[] = {{-32768, 0.0f}, {-1, 1.0f}, {0, -1.0f}, {32767, 0.0f}, {-16384, 16384.0f / 32767.0f}, {16384, -16383.0f / 32767.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packed);
        EXPECT_FLOAT_EQ(varnu::unpackQuatComponent(c.packed), c.value);
    }
}

TEST(M2Keys, NormalisesPackedKeys) {
    const struct {
        const char* name;
        varnu::M2PackedQuat packed;
        M2Quat expected;
    } cases[] = {
        {"four zeros", {0, 0, 0, 0}, {-0.5f, -0.5f, -0.5f, -0.5f}},
        {"all components zero after decoding", {32767, 32767, 32767, 32767}, {0, 0, 0, 1}},
        {"w only", {32767, 32767, 32767, -1}, {0, 0, 0, 1}},
        {"x only, negative", {32767 - 16383, 32767, 32767, 32767}, {-1, 0, 0, 0}},
    };
    // Four zeros decode to -1 each, a length of 2, which normalises to -0.5 each. 16384 decodes to
    // about -0.5 and normalises to -1 when it is the only nonzero component.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const M2Quat q = varnu::decodePackedQuat(c.packed);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], c.expected[k], 1e-6f) << k;
    }
}

TEST(M2Keys, NormalisesOrReplacesFloatQuaternions) {
    const M2Quat q = varnu::normalizeQuat({0, 3, 0, 4});
    EXPECT_FLOAT_EQ(q[1], 0.6f);
    EXPECT_FLOAT_EQ(q[3], 0.8f);
    // A length of 0.0005 is too short to normalise, so the identity replaces it, just as it does
    // for NaN.
    EXPECT_EQ(varnu::normalizeQuat({0.0005f, 0, 0, 0}), (M2Quat{0, 0, 0, 1}));
    EXPECT_EQ(varnu::normalizeQuat({NAN, 0, 0, 1}), (M2Quat{0, 0, 0, 1}));
}

TEST(M2Keys, ClampsFraction16) {
    // Negative input gives 0, and 32767 gives exactly 1.
    EXPECT_EQ(varnu::decodeFraction16(-5), 0.0f);
    EXPECT_EQ(varnu::decodeFraction16(32767), 1.0f);
    EXPECT_FLOAT_EQ(varnu::decodeFraction16(16384), 16384.0f / 32767.0f);
}
