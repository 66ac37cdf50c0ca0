#pragma once

// The in-memory form of an M2 animation track: every animated value of a model (a bone's
// translation, rotation and scale, colours, transparencies, texture transforms, emitter
// parameters) is a track of key times and key values, grouped by animation sequence.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_reading.h"

namespace varnu {

/// The kind of value a caller asks a track reader for, with its size per key in the file.
enum class M2TrackKind : uint8_t {
    Vec3 = 0,        // 12 bytes: three floats as stored
    Quaternion = 1,  // 8 bytes packed (16 unpacked in the vanilla layout): normalised x, y, z, w
    Float = 2,       // 4 bytes: the float as stored
    Fraction16 = 3,  // 2 bytes: int16 / 32767, clamped to 0..1
    Flag8 = 4,       // 1 byte: 1.0 when not 0, else 0.0 (later layout only)
};

/// One sequence's keys (later layout) or one range's keys (vanilla layout). Only the list of
/// the track's kind is filled; times and values are not paired, so when the file names fewer
/// values than times the lists differ in length.
struct M2TrackKeys {
    /// As stored (later layout) or relative to the range's first key (vanilla layout).
    std::vector<uint32_t> timestamps;
    std::vector<M2Vec3> vec3Values;      // kind Vec3
    std::vector<M2Quat> quatValues;      // kind Quaternion, unit length
    std::vector<float> floatValues;      // kinds Float, Fraction16 and Flag8
};

struct M2AnimationTrack {
    int16_t interpolation = 0;    // as stored in the track header
    int16_t globalSequence = -1;  // -1 for none
    /// Later layout: one entry per sequence of the model, in sequence order. Vanilla layout:
    /// one entry per range of the track.
    std::vector<M2TrackKeys> keys;
};

/// What a particle lifetime track holds, with its size per key in the file.
enum class M2LifetimeTrackKind : uint8_t {
    Color = 0,  // 12 bytes: three floats, divided by 255, in vec3Values
    Alpha = 1,  // 2 bytes: uint16 / 32767, in floatValues
    Scale = 2,  // 8 bytes: two floats, the first kept, in floatValues
};

/// A value over a particle's life; only the value list of its kind is filled.
struct M2LifetimeTrack {
    std::vector<float> times;  // each key's time as a fraction of the largest time
    std::vector<float> floatValues;
    std::vector<M2Vec3> vec3Values;
};

}  // namespace varnu
