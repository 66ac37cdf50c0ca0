#pragma once

// Builds M2 model files for tests, in either header layout: a 304-byte header (version 264 on)
// or a 324-byte vanilla header (263 or less), followed by a data area where lists are placed by
// offset and count. Header fields are always addressed by their offset in the later layout (the
// M2Header::k... constants); for a vanilla file the builder writes them where the vanilla header
// keeps them. Track builders place a track's lists and return its header bytes, ready to go into
// a record (a bone, or any record of the effect arrays).
//
//   M2Builder b(264);
//   b.name("Cube").vertices(8);
//   M2SequenceFixture walk;
//   walk.duration = 1000;
//   b.sequences({walk});
//   M2BoneFixture bone;
//   bone.rotation = b.laterTrack({{{0, 500}, m2PackedQuatKeys({{0, 0, 0, 32767}, {0, 0, 0, 32767}}), 2}});
//   b.bones({bone});
//   std::vector<uint8_t> file = b.bytes();
//
// An invalid case is a valid builder plus one mutation of its bytes.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/byte_writer.h"

namespace varnu::test {

/// One sequence's keys of a later track: its times and its keys' bytes as stored.
struct M2SequenceKeysFixture {
    std::vector<uint32_t> times;
    std::vector<uint8_t> keys;
    uint32_t keyCount = 0;
};

/// One sequence's entries of a later track as they stand: counts and offsets of its times and
/// keys, which may point into another file (an .anim file).
struct M2SequenceEntries {
    uint32_t timeCount = 0;
    uint32_t timeOffset = 0;
    uint32_t keyCount = 0;
    uint32_t keyOffset = 0;
};

/// A bone record; an empty track is written as a header of zeros.
struct M2BoneFixture {
    int32_t keyBoneId = -1;
    uint32_t flags = 0;
    int16_t parent = -1;
    uint16_t submeshId = 0;
    std::array<float, 3> pivot{};
    std::vector<uint8_t> translation;  // track headers from laterTrack / vanillaTrack
    std::vector<uint8_t> rotation;
    std::vector<uint8_t> scale;
};

/// A sequence record. `duration` is written in the later form; `start` and `end` in the vanilla form.
struct M2SequenceFixture {
    uint16_t id = 0;
    uint16_t variationIndex = 0;
    uint32_t duration = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    float movingSpeed = 0.0f;
    uint32_t flags = 0x20;  // keys inside the model file
    int16_t frequency = 0;
    uint32_t replayMin = 0;
    uint32_t replayMax = 0;
    uint32_t blendTime = 0;
    std::array<float, 3> boundMin{};
    std::array<float, 3> boundMax{};
    float boundRadius = 0.0f;
    int16_t nextAnimation = -1;
    uint16_t aliasNext = 0;
};

/// A texture unit record of a view (24 bytes).
struct M2TextureUnitFixture {
    uint8_t flags = 0;
    uint8_t priorityPlane = 0;
    uint16_t shaderId = 0;
    uint16_t submeshIndex = 0;
    uint16_t colorIndex = 0;
    uint16_t materialIndex = 0;
    uint16_t materialLayer = 0;
    uint16_t textureCount = 1;
    uint16_t textureComboIndex = 0;
    uint16_t textureCoordIndex = 0;
    uint16_t transparencyIndex = 0;
    uint16_t textureTransformIndex = 0;
};

/// The first six fields of a submesh record.
struct M2SubmeshFixture {
    uint16_t id = 0;
    uint16_t level = 0;
    uint16_t vertexStart = 0;
    uint16_t vertexCount = 0;
    uint16_t indexStart = 0;
    uint16_t indexCount = 0;
};

/// One texture record: its type, its flags and the file name (written with a terminating NUL).
struct M2TextureFixture {
    uint32_t type = 0;
    uint32_t flags = 0;
    std::string fileName;
};

class M2Builder {
public:
    static constexpr uint32_t kLaterHeaderSize = 304;
    static constexpr uint32_t kVanillaHeaderSize = 324;

    explicit M2Builder(uint32_t version = 264);

    uint32_t version() const { return version_; }
    bool vanilla() const { return version_ <= 263; }
    uint32_t headerSize() const { return vanilla() ? kVanillaHeaderSize : kLaterHeaderSize; }
    /// Where a field at `laterOffset` of the later layout sits in this file's header.
    uint32_t headerOffsetOf(uint32_t laterOffset) const;

    // Header fields, by their later-layout offset.
    M2Builder& headerU32(uint32_t laterOffset, uint32_t value);
    M2Builder& headerF32(uint32_t laterOffset, float value);
    M2Builder& headerPair(uint32_t laterOffset, uint32_t count, uint32_t offset);
    /// Vanilla only: the view count and the view offset (which has no later slot).
    M2Builder& viewPair(uint32_t count, uint32_t offset);

    /// Appends `bytes` to the data area, 4-byte aligned, and returns their file offset.
    uint32_t place(const std::vector<uint8_t>& bytes);
    uint32_t placeU16s(const std::vector<uint16_t>& values);
    uint32_t placeU32s(const std::vector<uint32_t>& values);
    /// Places `records` and points the header pair at `laterOffset` at them, with `count`.
    M2Builder& array(uint32_t laterOffset, uint32_t count, const std::vector<uint8_t>& records);
    M2Builder& u16List(uint32_t laterOffset, const std::vector<uint16_t>& values);
    M2Builder& u32List(uint32_t laterOffset, const std::vector<uint32_t>& values);
    /// Places `records` back to back and points the header pair at `laterOffset` at them.
    M2Builder& records(uint32_t laterOffset, const std::vector<std::vector<uint8_t>>& records);

    // Content.
    /// The name with its terminating NUL, counted.
    M2Builder& name(const std::string& name);
    /// `count` vertices; vertex i has position (i, 2i, 3i), bone weight 255 on bone i % 4.
    M2Builder& vertices(uint32_t count);
    M2Builder& sequences(const std::vector<M2SequenceFixture>& sequences);
    M2Builder& bones(const std::vector<M2BoneFixture>& bones);
    /// One texture per name, type = its index, flags 0.
    M2Builder& textures(const std::vector<std::string>& fileNames);
    /// Textures with the types and flags the test gives (type 0 names a file; others are filled
    /// in by the game, such as 11 to 13 for a creature's repaintable skins).
    M2Builder& typedTextures(const std::vector<M2TextureFixture>& textures);
    /// Events from laterFootfallEvent / vanillaFootfallEvent (or any records of the form's size).
    M2Builder& events(const std::vector<std::vector<uint8_t>>& records);
    /// Vanilla only: the first view, with view count 1.
    M2Builder& vanillaView(const std::vector<uint16_t>& lookup, const std::vector<uint16_t>& triangles,
                           const std::vector<M2SubmeshFixture>& submeshes, const std::vector<M2TextureUnitFixture>& units);

    // Tracks: these place the lists and return the header bytes.
    /// A later track with one entry per sequence.
    std::vector<uint8_t> laterTrack(const std::vector<M2SequenceKeysFixture>& sequences, int16_t interpolation = 1,
                                    int16_t globalSequence = -1);
    /// A vanilla track; no ranges writes a range count of 0.
    std::vector<uint8_t> vanillaTrack(const std::vector<uint32_t>& times, const std::vector<uint8_t>& keys,
                                      uint32_t keyCount, const std::vector<std::pair<uint32_t, uint32_t>>& ranges = {},
                                      int16_t interpolation = 1, int16_t globalSequence = -1);
    /// A later footfall event ("$FSD") with one time list per sequence.
    std::vector<uint8_t> laterFootfallEvent(const std::vector<std::vector<uint32_t>>& timesPerSequence,
                                            const std::string& tag = "$FSD");
    /// A track of this file's layout with one key set: one sequence (later) or one range (vanilla).
    std::vector<uint8_t> track(const std::vector<uint32_t>& times, const std::vector<uint8_t>& keys, uint32_t keyCount);
    /// A later track whose per-sequence entries are written as given (see M2AnimBuilder).
    std::vector<uint8_t> externalTrack(const std::vector<M2SequenceEntries>& sequences, int16_t interpolation = 1,
                                       int16_t globalSequence = -1);
    /// A particle lifetime track (16-byte header) with uint16 times and keys as stored.
    std::vector<uint8_t> lifetimeTrack(const std::vector<uint16_t>& times, const std::vector<uint8_t>& keys,
                                       uint32_t keyCount);
    /// A vanilla footfall event with one time list.
    std::vector<uint8_t> vanillaFootfallEvent(const std::vector<uint32_t>& times, const std::string& tag = "$FSD");

    /// The file.
    std::vector<uint8_t> bytes() const;

private:
    uint32_t version_;
    std::vector<uint8_t> header_;
    ByteWriter data_;
};

// Records and keys, as stored.
std::vector<uint8_t> m2LaterTrackHeader(int16_t interpolation, int16_t globalSequence, uint32_t timeListCount,
                                        uint32_t timeListOffset, uint32_t keyListCount, uint32_t keyListOffset);
std::vector<uint8_t> m2VanillaTrackHeader(int16_t interpolation, int16_t globalSequence, uint32_t rangeCount,
                                          uint32_t rangeOffset, uint32_t timeCount, uint32_t timeOffset,
                                          uint32_t keyCount, uint32_t keyOffset);
/// Writes a track header of `size` bytes into a record: zeros when `header` is empty; a header
/// of another size (the other layout's) throws.
void writeM2TrackHeader(ByteWriter& w, const std::vector<uint8_t>& header, size_t size);
std::vector<uint8_t> m2BoneRecord(const M2BoneFixture& bone, uint32_t version);
std::vector<uint8_t> m2SequenceRecord(const M2SequenceFixture& sequence, bool vanilla);
std::vector<uint8_t> m2TextureUnitRecord(const M2TextureUnitFixture& unit);
/// 48 bytes, or 32 for vanilla files below version 260.
std::vector<uint8_t> m2SubmeshRecord(const M2SubmeshFixture& submesh, size_t size = 48);
std::vector<uint8_t> m2Vec3Keys(const std::vector<std::array<float, 3>>& keys);
std::vector<uint8_t> m2PackedQuatKeys(const std::vector<std::array<int16_t, 4>>& keys);
std::vector<uint8_t> m2QuatKeys(const std::vector<std::array<float, 4>>& keys);
std::vector<uint8_t> m2FloatKeys(const std::vector<float>& keys);
std::vector<uint8_t> m2Int16Keys(const std::vector<int16_t>& keys);

}  // namespace varnu::test
