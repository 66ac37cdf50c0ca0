/*
 * Decodes stored animation key values into the float, vector and quaternion lists of M2TrackKeys.
 * m2KeySize and m2DecodedKeySize give the per-key sizes in the file and in memory, which track
 * readers use for range checks and budget charges. appendDecodedKeys reads a run of keys through
 * readArray and converts them by kind. appendKeyValues copies an index range of already decoded
 * values from one key set to another. Fraction16 and Flag8 keys both end up as floats in
 * floatValues.
 */
#include "formats/m2/m2_keys.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace varnu {

namespace {

// Below this length a quaternion carries no usable direction.
constexpr float kMinQuatLength = 0.001f;
constexpr float kInt16Scale = 32767.0f;

template <typename Value>
void appendRange(const std::vector<Value>& from, size_t first, size_t end, std::vector<Value>& to) {
    // end is clamped to the source size, and an empty or inverted range copies nothing, so callers
    // may pass indices past the list.
    end = std::min(end, from.size());
    if (first >= end) return;
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(first), from.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

float unpackQuatComponent(int16_t s) {
    const int32_t v = s;
    // Negative inputs map to 0..1 and the others to -1..0: -32768 gives 0, -1 gives 1, 0 gives -1
    // and 32767 gives 0.
    return static_cast<float>(v < 0 ? v + 32768 : v - 32767) / kInt16Scale;
}

M2Quat normalizeQuat(const M2Quat& q) {
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A NaN length fails the test too and becomes the identity.
    if (!(length > kMinQuatLength)) return {0.0f, 0.0f, 0.0f, 1.0f};
    return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

M2Quat decodePackedQuat(const M2PackedQuat& packed) {
    return normalizeQuat({unpackQuatComponent(packed[0]), unpackQuatComponent(packed[1]),
                          unpackQuatComponent(packed[2]), unpackQuatComponent(packed[3])});
}

float decodeFraction16(int16_t v) {
    // For example, 16384 gives about 0.5, and any negative value gives 0.
    const float value = static_cast<float>(v) / kInt16Scale;
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

uint32_t m2KeySize(M2TrackKind kind, bool packed) {
    switch (kind) {
    case M2TrackKind::Vec3: return 12;
    case M2TrackKind::Quaternion: return packed ? 8 : 16;
    case M2TrackKind::Float: return 4;
    case M2TrackKind::Fraction16: return 2;
    case M2TrackKind::Flag8: return 1;
    }
    // Reached only for a value outside the enumerators, and the caller then gets a key size of 0.
    return 0;
}

uint32_t m2DecodedKeySize(M2TrackKind kind) {
    switch (kind) {
    case M2TrackKind::Vec3: return sizeof(M2Vec3);
    case M2TrackKind::Quaternion: return sizeof(M2Quat);
    case M2TrackKind::Float:
    case M2TrackKind::Fraction16:
    // Fraction16 and Flag8 decode to a 4-byte float, so a Flag8 key grows from 1 byte to 4 and a
    // Fraction16 key from 2 to 4.
    case M2TrackKind::Flag8: return sizeof(float);
    }
    return 0;
}

void appendDecodedKeys(const std::vector<uint8_t>& buffer, uint64_t offset, uint64_t count, M2TrackKind kind,
                       bool packed, M2TrackKeys& keys) {
    switch (kind) {
    case M2TrackKind::Vec3: {
        const std::vector<M2Vec3> values = readArray<M2Vec3>(buffer, offset, count);
        keys.vec3Values.insert(keys.vec3Values.end(), values.begin(), values.end());
        break;
    }
    case M2TrackKind::Quaternion:
        if (packed) {
            const std::vector<M2PackedQuat> values = readArray<M2PackedQuat>(buffer, offset, count);
            // Packed and full quaternions are both normalised, so each stored quaternion has unit
            // length or is the identity.
            keys.quatValues.reserve(keys.quatValues.size() + values.size());
            for (const M2PackedQuat& q : values) keys.quatValues.push_back(decodePackedQuat(q));
        } else {
            const std::vector<M2Quat> values = readArray<M2Quat>(buffer, offset, count);
            keys.quatValues.reserve(keys.quatValues.size() + values.size());
            for (const M2Quat& q : values) keys.quatValues.push_back(normalizeQuat(q));
        }
        break;
    case M2TrackKind::Float: {
        const std::vector<float> values = readArray<float>(buffer, offset, count);
        keys.floatValues.insert(keys.floatValues.end(), values.begin(), values.end());
        break;
    }
    case M2TrackKind::Fraction16: {
        const std::vector<int16_t> values = readArray<int16_t>(buffer, offset, count);
        keys.floatValues.reserve(keys.floatValues.size() + values.size());
        for (int16_t v : values) keys.floatValues.push_back(decodeFraction16(v));
        break;
    }
    case M2TrackKind::Flag8: {
        const std::vector<uint8_t> values = readArray<uint8_t>(buffer, offset, count);
        keys.floatValues.reserve(keys.floatValues.size() + values.size());
        // Any nonzero byte becomes 1.0, so flags read as a 0/1 float.
        for (uint8_t v : values) keys.floatValues.push_back(v != 0 ? 1.0f : 0.0f);
        break;
    }
    }
}

void appendKeyValues(const M2TrackKeys& from, size_t first, size_t end, M2TrackKind kind, M2TrackKeys& to) {
    switch (kind) {
    case M2TrackKind::Vec3: appendRange(from.vec3Values, first, end, to.vec3Values); break;
    case M2TrackKind::Quaternion: appendRange(from.quatValues, first, end, to.quatValues); break;
    case M2TrackKind::Float:
    case M2TrackKind::Fraction16:
    case M2TrackKind::Flag8: appendRange(from.floatValues, first, end, to.floatValues); break;
    }
}

}  // namespace varnu
