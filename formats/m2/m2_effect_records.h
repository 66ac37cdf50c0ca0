#pragma once

// The effect records of an M2 model: texture transforms, attachments, cameras, particle and
// ribbon emitters. Each owns its lists; a fresh one has every number 0 (except where a member
// says otherwise), every track with interpolation 0, global sequence -1 and no keys.
//
// File records (offsets in bytes; later form / vanilla form):
//   texture transform 60 / 84: translation, rotation, scale track headers back to back;
//   attachment 40 / 48: id uint32 at 0, bone uint16 at 4, position float[3] at 8;
//   camera 100 / 124: type 0, field of view 4, far clip 8, near clip 12, position 36 / 44,
//     target 68 / 84;
//   particle emitter 476 / 504; ribbon emitter 172 (later form only).

#include <cstdint>

#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track.h"

namespace varnu {

struct M2TextureTransform {
    M2AnimationTrack translation;  // Vec3
    M2AnimationTrack rotation;     // Quaternion
    M2AnimationTrack scale;        // Vec3
};

struct M2Attachment {
    uint32_t id = 0;
    uint16_t bone = 0;
    M2Vec3 position{};
};

struct M2Camera {
    uint32_t type = 0;
    float fieldOfView = 0.0f;
    float farClip = 0.0f;
    float nearClip = 0.0f;
    M2Vec3 position{};
    M2Vec3 target{};
};

struct M2ParticleEmitter {
    int32_t id = 0;
    uint32_t flags = 0;
    M2Vec3 position{};
    uint16_t bone = 0;
    uint16_t texture = 0;
    uint8_t blendingType = 0;
    uint8_t emitterType = 0;
    int16_t textureTileRotation = 0;
    uint16_t textureRows = 0;
    uint16_t textureCols = 0;
    // Float tracks.
    M2AnimationTrack emissionSpeed;
    M2AnimationTrack speedVariation;
    M2AnimationTrack verticalRange;
    M2AnimationTrack horizontalRange;
    M2AnimationTrack gravity;
    M2AnimationTrack lifespan;
    M2AnimationTrack emissionRate;
    M2AnimationTrack emissionAreaLength;
    M2AnimationTrack emissionAreaWidth;
    M2AnimationTrack zSource;
    M2LifetimeTrack color;  // vec3Values
    M2LifetimeTrack alpha;  // floatValues
    M2LifetimeTrack scale;  // floatValues
    bool enabled = true;
};

struct M2RibbonEmitter {
    int32_t id = 0;
    uint32_t bone = 0;
    M2Vec3 position{};
    int16_t textureIndex = 0;
    int16_t materialIndex = 0;
    M2AnimationTrack color;        // Vec3
    M2AnimationTrack alpha;        // Fraction16
    M2AnimationTrack heightAbove;  // Float
    M2AnimationTrack heightBelow;  // Float
    M2AnimationTrack visibility;   // Flag8
    float edgesPerSecond = 15.0f;
    float edgeLifetime = 0.5f;
    float gravity = 0.0f;
    uint16_t textureRows = 1;
    uint16_t textureCols = 1;
};

}  // namespace varnu
