#pragma once

// An M2 model in memory, as M2Loader::load returns it. A fresh record has an empty name, every
// number 0 and every list empty; it owns all its strings and lists and can be moved.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/m2/m2_effect_records.h"
#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track.h"

namespace varnu {

/// The file's 48-byte vertex record, kept field for field in the same layout.
struct M2Vertex {
    M2Vec3 position{};                     // 0
    std::array<uint8_t, 4> boneWeights{};  // 12
    std::array<uint8_t, 4> boneIndices{};  // 16
    M2Vec3 normal{};                       // 20
    M2Vec2 texCoords{};                    // 32
    M2Vec2 texCoords2{};                   // 40
};
static_assert(sizeof(M2Vertex) == 48, "M2Vertex mirrors the file's vertex record");

/// A bone. One that the file does not hold whole is the default bone: key bone -1, parent -1,
/// everything else 0 and three empty tracks.
struct M2Bone {
    int32_t keyBoneId = -1;
    uint32_t flags = 0;
    int16_t parent = -1;
    uint16_t submeshId = 0;
    M2Vec3 pivot{};
    M2AnimationTrack translation;  // Vec3
    M2AnimationTrack rotation;     // Quaternion
    M2AnimationTrack scale;        // Vec3
};

/// An animation sequence. `duration` is in the units of the key times.
struct M2Sequence {
    uint32_t id = 0;
    uint32_t variationIndex = 0;
    uint32_t duration = 0;
    float movingSpeed = 0.0f;
    /// Bit kM2SequenceKeysInModel (0x20) set: the sequence's keys are in the model file.
    uint32_t flags = 0;
    int16_t frequency = 0;
    uint32_t replayMin = 0;
    uint32_t replayMax = 0;
    uint32_t blendTime = 0;
    M2Vec3 boundMin{};
    M2Vec3 boundMax{};
    float boundRadius = 0.0f;
    int16_t nextAnimation = 0;
    uint16_t aliasNext = 0;
};

struct M2Texture {
    uint32_t type = 0;
    uint32_t flags = 0;
    std::string fileName;
};

struct M2Material {
    uint16_t flags = 0;
    uint16_t blendMode = 0;
};

/// One render batch: a texture unit of a view and the submesh it names.
struct M2Batch {
    uint8_t flags = 0;
    uint8_t priorityPlane = 0;
    uint16_t shaderId = 0;
    uint16_t submeshIndex = 0;
    uint16_t colorIndex = 0;
    uint16_t materialIndex = 0;
    uint16_t materialLayer = 0;
    uint16_t textureCount = 0;
    uint16_t textureComboIndex = 0;
    uint16_t textureCoordIndex = 0;
    uint16_t transparencyIndex = 0;
    uint16_t textureTransformIndex = 0;
    uint32_t indexStart = 0;  // range of M2Model::indices
    uint32_t indexCount = 0;
    uint32_t vertexStart = 0;  // range of M2Model::vertices
    uint32_t vertexCount = 0;
    uint16_t submeshId = 0;
    uint16_t submeshLevel = 0;
};

struct M2Model {
    std::string name;
    uint32_t version = 0;
    M2Vec3 boundMin{};  // the header's collision box
    M2Vec3 boundMax{};
    float boundRadius = 0.0f;  // the header's collision sphere radius
    std::vector<M2Vertex> vertices;
    /// Three per triangle, each an index into `vertices`: from a vanilla file's first view or
    /// from the .skin file.
    std::vector<uint16_t> indices;
    std::vector<M2Bone> bones;
    std::vector<M2Sequence> sequences;
    std::vector<uint32_t> globalSequences;
    /// One list per sequence: the times of its footfall events from its start, ascending.
    std::vector<std::vector<uint32_t>> footfallTimes;
    std::vector<uint16_t> boneLookup;
    /// From a vanilla file's first view or from the .skin file.
    std::vector<M2Batch> batches;
    std::vector<M2Texture> textures;
    std::vector<uint16_t> textureLookup;
    std::vector<M2Material> materials;
    std::vector<M2TextureTransform> textureTransforms;
    std::vector<uint16_t> textureTransformLookup;
    std::vector<float> transparencyAlphas;
    std::vector<M2AnimationTrack> transparencyTracks;
    std::vector<uint16_t> transparencyLookup;
    std::vector<float> colorAlphas;
    std::vector<M2Vec3> colorValues;
    std::vector<M2AnimationTrack> colorAlphaTracks;
    std::vector<M2Attachment> attachments;
    std::vector<M2Camera> cameras;
    std::vector<uint16_t> attachmentLookup;
    std::vector<M2ParticleEmitter> particleEmitters;
    std::vector<M2RibbonEmitter> ribbonEmitters;
    std::vector<M2Vec3> collisionVertices;
    /// Three per triangle, as stored.
    std::vector<uint16_t> collisionIndices;
    /// Read as 16-byte records of four floats.
    std::vector<M2Vec4> collisionNormals;
    uint32_t globalFlags = 0;
};

}  // namespace varnu
