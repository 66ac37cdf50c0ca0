/*
 * Assembles an M2 file as a fixed-size header followed by a growing data area. Every list goes
 * through place(), which appends it 4-byte aligned and returns its offset from the start of the
 * file; the array-style methods then write that count and offset into the header. Header slots are
 * named by later-layout offsets and moved through kVanillaShifts for versions 263 and below. Track
 * and event builders place their lists the same way but return record bytes instead of touching
 * the header. A test therefore builds tracks first, puts them into bone or event records, and
 * calls bytes() last.
 */
#include "tests/support/m2_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varnu::test {

namespace {

constexpr uint32_t kVersionOffset = 0x04;
constexpr uint32_t kNamePair = 0x08;
constexpr uint32_t kSequencesPair = 0x1C;
constexpr uint32_t kBonesPair = 0x2C;
constexpr uint32_t kVerticesPair = 0x3C;
constexpr uint32_t kViewCount = 0x44;
constexpr uint32_t kTexturesPair = 0x50;
constexpr uint32_t kEventsPair = 0x100;
// An absolute vanilla offset, written without shifting: later 0x44 maps to 0x4C, and vanilla bytes
// 0x50 to 0x53 have no later offset, since the shift grows from 8 to 12 at 0x48.
constexpr uint32_t kVanillaViewOffset = 0x50;

// Later-layout runs of the header and how far the vanilla header moves each of them.
struct Shift {
    // A half-open run [begin, end) of later offsets and the amount added to each.
    uint32_t begin;
    uint32_t end;
    uint32_t by;
};
// The runs cover later offsets 0 to 0x130, the whole 304-byte header, and 0x130 plus 0x14 is the
// 324-byte vanilla end. Example: kTexturesPair 0x50 falls in the third run and lands at 0x5C.
constexpr Shift kVanillaShifts[] = {
    {0x00, 0x2C, 0x00}, {0x2C, 0x48, 0x08}, {0x48, 0x70, 0x0C}, {0x70, 0x130, 0x14},
};

void put(std::vector<uint8_t>& bytes, size_t at, const void* value, size_t n) {
    // Any slot past the header, in either layout, throws here instead of writing beyond header_.
    if (at + n > bytes.size()) throw std::out_of_range("M2Builder: header field past the header");
    std::memcpy(bytes.data() + at, value, n);
}

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    // Bytes go low first, so the file is little-endian whatever the host's order.
    const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(bytes, at, le, 4);
}

// Serializes each key with `write` into one buffer, in order; the key helpers at the end use this.
template <typename T, typename Write>
std::vector<uint8_t> keyBytes(const std::vector<T>& keys, Write write) {
    ByteWriter w;
    for (const T& key : keys) write(w, key);
    return w.take();
}

}  // namespace

// headerSize() reads version_, which is declared before header_ and so is already set when header_
// is sized.
M2Builder::M2Builder(uint32_t version) : version_(version), header_(headerSize(), 0) {
    std::memcpy(header_.data(), "MD20", 4);
    // Offset 4 lies in the first, unshifted run, so the version sits at the same place in both
    // layouts.
    putU32(header_, kVersionOffset, version);
}

uint32_t M2Builder::headerOffsetOf(uint32_t laterOffset) const {
    if (!vanilla()) return laterOffset;
    for (const Shift& s : kVanillaShifts) {
        // Example: kBonesPair 0x2C starts the second run and becomes 0x34 in a vanilla header.
        if (laterOffset >= s.begin && laterOffset < s.end) return laterOffset + s.by;
    }
    // Reached for offsets at or past 0x130, which have no vanilla place.
    throw std::out_of_range("M2Builder: no such header field");
}

M2Builder& M2Builder::headerU32(uint32_t laterOffset, uint32_t value) {
    putU32(header_, headerOffsetOf(laterOffset), value);
    return *this;
}

M2Builder& M2Builder::headerF32(uint32_t laterOffset, float value) {
    uint32_t bits;
    // Copies the float's bits unchanged into a uint32, then stores it like any other field.
    std::memcpy(&bits, &value, 4);
    return headerU32(laterOffset, bits);
}

M2Builder& M2Builder::headerPair(uint32_t laterOffset, uint32_t count, uint32_t offset) {
    // Count and offset are shifted separately; 0x44 and 0x48 fall in different runs, so viewPair
    // does not use this method.
    return headerU32(laterOffset, count).headerU32(laterOffset + 4, offset);
}

M2Builder& M2Builder::viewPair(uint32_t count, uint32_t offset) {
    // Later headers keep only the view count, so this refuses them.
    if (!vanilla()) throw std::logic_error("M2Builder: only vanilla files keep views inside");
    headerU32(kViewCount, count);
    // Written straight to vanilla 0x50, right after the shifted count at 0x4C.
    putU32(header_, kVanillaViewOffset, offset);
    return *this;
}

uint32_t M2Builder::place(const std::vector<uint8_t>& bytes) {
    // Aligning the data area is enough to align file offsets, since both header sizes, 304 and
    // 324, are multiples of 4.
    data_.align(4);
    // Example: in a vanilla file with 6 data bytes already placed, padding brings the data to 8
    // bytes and the list gets offset 332.
    const uint32_t offset = headerSize() + static_cast<uint32_t>(data_.size());
    data_.bytes(bytes);
    return offset;
}

uint32_t M2Builder::placeU16s(const std::vector<uint16_t>& values) {
    return place(keyBytes(values, [](ByteWriter& w, uint16_t v) { w.u16(v); }));
}

uint32_t M2Builder::placeU32s(const std::vector<uint32_t>& values) {
    return place(keyBytes(values, [](ByteWriter& w, uint32_t v) { w.u32(v); }));
}

// Even an empty list is placed and gets the aligned end of the data as its offset, whereas the
// track builders write 0 for empty lists.
M2Builder& M2Builder::array(uint32_t laterOffset, uint32_t count, const std::vector<uint8_t>& records) {
    return headerPair(laterOffset, count, place(records));
}

M2Builder& M2Builder::u16List(uint32_t laterOffset, const std::vector<uint16_t>& values) {
    return headerPair(laterOffset, static_cast<uint32_t>(values.size()), placeU16s(values));
}

M2Builder& M2Builder::u32List(uint32_t laterOffset, const std::vector<uint32_t>& values) {
    return headerPair(laterOffset, static_cast<uint32_t>(values.size()), placeU32s(values));
}

// Records are joined with no padding between them, so each must already be its full record size;
// the count is the number of records.
M2Builder& M2Builder::records(uint32_t laterOffset, const std::vector<std::vector<uint8_t>>& records) {
    ByteWriter w;
    for (const auto& record : records) w.bytes(record);
    return array(laterOffset, static_cast<uint32_t>(records.size()), w.data());
}

M2Builder& M2Builder::name(const std::string& name) {
    ByteWriter w;
    w.str(name, true);
    // The count includes the NUL: "Cube" gives count 5 and five bytes.
    return array(kNamePair, static_cast<uint32_t>(name.size() + 1), w.data());
}

// Each vertex is 48 bytes: position, four weight bytes, bone index bytes 0 to 3, the floats (0, 0,
// 1), then four more floats. Example: vertex 5 has position (5, 10, 15), weight 255 in slot 1,
// then 0.5, 0.5, 0, 0.
M2Builder& M2Builder::vertices(uint32_t count) {
    ByteWriter w;
    for (uint32_t i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        w.f32(f).f32(2 * f).f32(3 * f);
        for (uint32_t k = 0; k < 4; ++k) w.u8(k == i % 4 ? 255 : 0);
        for (uint32_t k = 0; k < 4; ++k) w.u8(static_cast<uint8_t>(k));
        w.f32(0).f32(0).f32(1);
        w.f32(f / 10).f32(1 - f / 10).f32(0).f32(0);
    }
    return array(kVerticesPair, count, w.data());
}

// Each record takes the vanilla start/end form or the later duration form, according to this
// builder's version.
M2Builder& M2Builder::sequences(const std::vector<M2SequenceFixture>& sequences) {
    ByteWriter w;
    for (const M2SequenceFixture& s : sequences) w.bytes(m2SequenceRecord(s, vanilla()));
    return array(kSequencesPair, static_cast<uint32_t>(sequences.size()), w.data());
}

M2Builder& M2Builder::bones(const std::vector<M2BoneFixture>& bones) {
    ByteWriter w;
    for (const M2BoneFixture& b : bones) w.bytes(m2BoneRecord(b, version_));
    return array(kBonesPair, static_cast<uint32_t>(bones.size()), w.data());
}

M2Builder& M2Builder::textures(const std::vector<std::string>& fileNames) {
    std::vector<M2TextureFixture> textures;
    // The type is the index, so the third name gets type 2.
    for (size_t i = 0; i < fileNames.size(); ++i) textures.push_back({static_cast<uint32_t>(i), 0, fileNames[i]});
    return typedTextures(textures);
}

// Each name is placed before its 16-byte record (type, flags, length with NUL, name offset) is
// written, so all names precede the texture array in the data area.
M2Builder& M2Builder::typedTextures(const std::vector<M2TextureFixture>& textures) {
    ByteWriter w;
    for (const M2TextureFixture& t : textures) {
        ByteWriter text;
        text.str(t.fileName, true);
        w.u32(t.type).u32(t.flags).u32(static_cast<uint32_t>(t.fileName.size() + 1)).u32(place(text.data()));
    }
    return array(kTexturesPair, static_cast<uint32_t>(textures.size()), w.data());
}

// this-> is needed because the parameter named records hides the member function.
M2Builder& M2Builder::events(const std::vector<std::vector<uint8_t>>& records) {
    return this->records(kEventsPair, records);
}

// The lists are placed first and the 44-byte view record last; an empty list gets offset 0.
M2Builder& M2Builder::vanillaView(const std::vector<uint16_t>& lookup, const std::vector<uint16_t>& triangles,
                                  const std::vector<M2SubmeshFixture>& submeshes,
                                  const std::vector<M2TextureUnitFixture>& units) {
    ByteWriter submeshBytes, unitBytes;
    // Submesh records are 32 bytes below version 260 and 48 from 260 on.
    for (const M2SubmeshFixture& s : submeshes) submeshBytes.bytes(m2SubmeshRecord(s, version_ < 260 ? 32 : 48));
    for (const M2TextureUnitFixture& u : units) unitBytes.bytes(m2TextureUnitRecord(u));
    ByteWriter view;
    view.u32(static_cast<uint32_t>(lookup.size())).u32(lookup.empty() ? 0 : placeU16s(lookup));
    view.u32(static_cast<uint32_t>(triangles.size())).u32(triangles.empty() ? 0 : placeU16s(triangles));
    // The third pair is written as zero count and zero offset, and so is the final field.
    view.u32(0).u32(0);
    view.u32(static_cast<uint32_t>(submeshes.size())).u32(submeshes.empty() ? 0 : place(submeshBytes.data()));
    view.u32(static_cast<uint32_t>(units.size())).u32(units.empty() ? 0 : place(unitBytes.data()));
    view.u32(0);
    // The view count 1 lands at vanilla 0x4C and the view's offset at 0x50.
    return viewPair(1, place(view.data()));
}

// Returns a 20-byte header. Each sequence's times and keys are placed first, then the array of
// time-list entries, then the array of key-list entries the header points at.
std::vector<uint8_t> M2Builder::laterTrack(const std::vector<M2SequenceKeysFixture>& sequences, int16_t interpolation,
                                           int16_t globalSequence) {
    ByteWriter timeEntries, keyEntries;
    for (const M2SequenceKeysFixture& s : sequences) {
        // Empty times or keys are left unplaced with offset 0, but their counts are still written,
        // and keyCount is used as given.
        timeEntries.u32(static_cast<uint32_t>(s.times.size())).u32(s.times.empty() ? 0 : placeU32s(s.times));
        keyEntries.u32(s.keyCount).u32(s.keys.empty() ? 0 : place(s.keys));
    }
    const auto count = static_cast<uint32_t>(sequences.size());
    // With no sequences nothing is placed and both offsets are 0.
    const uint32_t timeOffset = count ? place(timeEntries.data()) : 0;
    const uint32_t keyOffset = count ? place(keyEntries.data()) : 0;
    return m2LaterTrackHeader(interpolation, globalSequence, count, timeOffset, count, keyOffset);
}

// Returns a 28-byte header; ranges, times and keys are placed in that order, each only when it is
// not empty.
std::vector<uint8_t> M2Builder::vanillaTrack(const std::vector<uint32_t>& times, const std::vector<uint8_t>& keys,
                                             uint32_t keyCount, const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                                             int16_t interpolation, int16_t globalSequence) {
    ByteWriter rangeBytes;
    for (const auto& r : ranges) rangeBytes.u32(r.first).u32(r.second);
    const uint32_t rangeOffset = ranges.empty() ? 0 : place(rangeBytes.data());
    const uint32_t timeOffset = times.empty() ? 0 : placeU32s(times);
    const uint32_t keyOffset = keys.empty() ? 0 : place(keys);
    return m2VanillaTrackHeader(interpolation, globalSequence, static_cast<uint32_t>(ranges.size()), rangeOffset,
                                static_cast<uint32_t>(times.size()), timeOffset, keyCount, keyOffset);
}

std::vector<uint8_t> M2Builder::track(const std::vector<uint32_t>& times, const std::vector<uint8_t>& keys,
                                      uint32_t keyCount) {
    if (vanilla()) return vanillaTrack(times, keys, keyCount);
    return laterTrack({{times, keys, keyCount}});
}

// Counts and offsets are copied as given, neither placed nor checked, so they can point into an
// .anim file; only the two entry arrays go into this file.
std::vector<uint8_t> M2Builder::externalTrack(const std::vector<M2SequenceEntries>& sequences, int16_t interpolation,
                                              int16_t globalSequence) {
    ByteWriter timeEntries, keyEntries;
    for (const M2SequenceEntries& s : sequences) {
        timeEntries.u32(s.timeCount).u32(s.timeOffset);
        keyEntries.u32(s.keyCount).u32(s.keyOffset);
    }
    const auto count = static_cast<uint32_t>(sequences.size());
    const uint32_t timeOffset = count ? place(timeEntries.data()) : 0;
    const uint32_t keyOffset = count ? place(keyEntries.data()) : 0;
    return m2LaterTrackHeader(interpolation, globalSequence, count, timeOffset, count, keyOffset);
}

// Returns four uint32 fields, 16 bytes, with no interpolation or global sequence before them; the
// times are uint16.
std::vector<uint8_t> M2Builder::lifetimeTrack(const std::vector<uint16_t>& times, const std::vector<uint8_t>& keys,
                                              uint32_t keyCount) {
    ByteWriter w;
    w.u32(static_cast<uint32_t>(times.size())).u32(times.empty() ? 0 : placeU16s(times));
    w.u32(keyCount).u32(keys.empty() ? 0 : place(keys));
    return w.take();
}

// Returns a 36-byte record: the tag, 24 zero bytes, then the count and offset of an array of
// per-sequence time-list entries.
std::vector<uint8_t> M2Builder::laterFootfallEvent(const std::vector<std::vector<uint32_t>>& timesPerSequence,
                                                   const std::string& tag) {
    ByteWriter lists;
    for (const auto& times : timesPerSequence) {
        lists.u32(static_cast<uint32_t>(times.size())).u32(times.empty() ? 0 : placeU32s(times));
    }
    ByteWriter w;
    // Tags longer than four characters are cut; a shorter tag gets zeros to make up the
    // difference, two for "$F".
    w.str(tag.substr(0, 4)).zeros(4 - std::min<size_t>(4, tag.size())).zeros(24);
    w.u32(static_cast<uint32_t>(timesPerSequence.size()));
    w.u32(timesPerSequence.empty() ? 0 : place(lists.data()));
    return w.take();
}

// Returns a 44-byte record: the tag, 32 zero bytes, then one time list's count and offset.
std::vector<uint8_t> M2Builder::vanillaFootfallEvent(const std::vector<uint32_t>& times, const std::string& tag) {
    ByteWriter w;
    w.str(tag.substr(0, 4)).zeros(4 - std::min<size_t>(4, tag.size())).zeros(32);
    w.u32(static_cast<uint32_t>(times.size())).u32(times.empty() ? 0 : placeU32s(times));
    return w.take();
}

// Returns a copy, so the builder can keep going and bytes() can be called again.
std::vector<uint8_t> M2Builder::bytes() const {
    std::vector<uint8_t> file = header_;
    file.insert(file.end(), data_.data().begin(), data_.data().end());
    return file;
}

// 20 bytes: interpolation and global sequence as int16, then two count-and-offset pairs.
std::vector<uint8_t> m2LaterTrackHeader(int16_t interpolation, int16_t globalSequence, uint32_t timeListCount,
                                        uint32_t timeListOffset, uint32_t keyListCount, uint32_t keyListOffset) {
    ByteWriter w;
    w.i16(interpolation).i16(globalSequence).u32(timeListCount).u32(timeListOffset).u32(keyListCount).u32(keyListOffset);
    return w.take();
}

// 28 bytes: the later header with a range pair inserted between the int16 fields and the time
// pair.
std::vector<uint8_t> m2VanillaTrackHeader(int16_t interpolation, int16_t globalSequence, uint32_t rangeCount,
                                          uint32_t rangeOffset, uint32_t timeCount, uint32_t timeOffset,
                                          uint32_t keyCount, uint32_t keyOffset) {
    ByteWriter w;
    w.i16(interpolation).i16(globalSequence).u32(rangeCount).u32(rangeOffset);
    w.u32(timeCount).u32(timeOffset).u32(keyCount).u32(keyOffset);
    return w.take();
}

// Keeps a bone record the same size whether or not a track is given, and stops a header of the
// other layout (20 bytes against 28) from shifting the fields after it.
void writeM2TrackHeader(ByteWriter& w, const std::vector<uint8_t>& header, size_t size) {
    if (header.empty()) w.zeros(size);
    else if (header.size() == size) w.bytes(header);
    else throw std::invalid_argument("M2 record: track header of the wrong layout");
}

// Sizes: 108 bytes below version 260, 112 for versions 260 to 263, and 88 for later files.
std::vector<uint8_t> m2BoneRecord(const M2BoneFixture& bone, uint32_t version) {
    const bool vanilla = version <= 263;
    const size_t headerSize = vanilla ? 28 : 20;
    ByteWriter w;
    w.i32(bone.keyBoneId).u32(bone.flags).i16(bone.parent).u16(bone.submeshId);
    // These four zero bytes are written for version 260 and up, later files included, but not
    // below 260.
    if (!vanilla || version >= 260) w.zeros(4);
    writeM2TrackHeader(w, bone.translation, headerSize);
    writeM2TrackHeader(w, bone.rotation, headerSize);
    writeM2TrackHeader(w, bone.scale, headerSize);
    w.f32(bone.pivot[0]).f32(bone.pivot[1]).f32(bone.pivot[2]);
    return w.take();
}

// The record is 68 bytes in the vanilla form and 64 in the later form, which has one duration
// field instead of start and end.
std::vector<uint8_t> m2SequenceRecord(const M2SequenceFixture& s, bool vanilla) {
    ByteWriter w;
    w.u16(s.id).u16(s.variationIndex);
    if (vanilla) w.u32(s.start).u32(s.end);
    else w.u32(s.duration);
    // The two zero bytes after the int16 frequency keep the following fields 4-byte aligned within
    // the record.
    w.f32(s.movingSpeed).u32(s.flags).i16(s.frequency).zeros(2);
    w.u32(s.replayMin).u32(s.replayMax).u32(s.blendTime);
    for (float f : s.boundMin) w.f32(f);
    for (float f : s.boundMax) w.f32(f);
    w.f32(s.boundRadius).i16(s.nextAnimation).u16(s.aliasNext);
    return w.take();
}

// Two zero bytes follow the submesh index; the record is 24 bytes in all.
std::vector<uint8_t> m2TextureUnitRecord(const M2TextureUnitFixture& u) {
    ByteWriter w;
    w.u8(u.flags).u8(u.priorityPlane).u16(u.shaderId).u16(u.submeshIndex).u16(0);
    w.u16(u.colorIndex).u16(u.materialIndex).u16(u.materialLayer).u16(u.textureCount);
    w.u16(u.textureComboIndex).u16(u.textureCoordIndex).u16(u.transparencyIndex).u16(u.textureTransformIndex);
    return w.take();
}

// Six uint16 fields take 12 bytes, then zeros fill up to `size`: 20 more bytes for 32, or 36 more
// for 48.
std::vector<uint8_t> m2SubmeshRecord(const M2SubmeshFixture& s, size_t size) {
    ByteWriter w;
    w.u16(s.id).u16(s.level).u16(s.vertexStart).u16(s.vertexCount).u16(s.indexStart).u16(s.indexCount);
    w.zeros(size - 12);
    return w.take();
}

// Each key is written as stored: 12 bytes here, 8 for packed quaternions, 16 for float
// quaternions, 4 for floats and 2 for int16. The caller passes the key count separately.
std::vector<uint8_t> m2Vec3Keys(const std::vector<std::array<float, 3>>& keys) {
    return keyBytes(keys, [](ByteWriter& w, const std::array<float, 3>& k) { w.f32(k[0]).f32(k[1]).f32(k[2]); });
}

std::vector<uint8_t> m2PackedQuatKeys(const std::vector<std::array<int16_t, 4>>& keys) {
    return keyBytes(keys, [](ByteWriter& w, const std::array<int16_t, 4>& k) {
        for (int16_t c : k) w.i16(c);
    });
}

std::vector<uint8_t> m2QuatKeys(const std::vector<std::array<float, 4>>& keys) {
    return keyBytes(keys, [](ByteWriter& w, const std::array<float, 4>& k) {
        for (float c : k) w.f32(c);
    });
}

std::vector<uint8_t> m2FloatKeys(const std::vector<float>& keys) {
    return keyBytes(keys, [](ByteWriter& w, float k) { w.f32(k); });
}

std::vector<uint8_t> m2Int16Keys(const std::vector<int16_t>& keys) {
    return keyBytes(keys, [](ByteWriter& w, int16_t k) { w.i16(k); });
}

}  // namespace varnu::test
