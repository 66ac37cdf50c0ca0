#pragma once

// The bounded readers through which every list and string of an M2, .skin or .anim file is
// taken. They work on the whole file held as one read-only buffer, never read outside it, never
// throw on content and write no log: a list or string that does not fit comes back empty.
//
// A list of `count` elements of s bytes at `offset` is read when count is not 0, count * s is at
// most 64 MiB (so one bad count cannot ask for more) and the buffer holds offset + count * s
// bytes (sums in 64 bits). The offset is not tested for 0: callers for whom offset 0 names no
// list test that themselves.
//
// Element types and their sizes in the file (all little-endian):
//   uint8_t 1, uint16_t / int16_t 2, uint32_t / int32_t / float 4, M2PackedQuat 8 (four int16),
//   M2Vec3 12 (three floats), M2Vec4 / M2Quat 16 (four floats), M2Record<N> N (raw record bytes, copied
//   as they are and read field by field with M2Fields).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_reader.h"

namespace varnu {

using M2Vec2 = std::array<float, 2>;
using M2Vec3 = std::array<float, 3>;
using M2Vec4 = std::array<float, 4>;
/// A quaternion in the order x, y, z, w.
using M2Quat = M2Vec4;
/// A quaternion stored as four signed 16-bit components x, y, z, w.
using M2PackedQuat = std::array<int16_t, 4>;
/// One fixed-size record of a file, its bytes as stored.
template <size_t N>
using M2Record = std::array<uint8_t, N>;

/// The largest number of bytes one list may take.
constexpr uint64_t kM2MaxListBytes = 64ull * 1024 * 1024;

/// A count/offset pair of a file: the number of records, then the byte offset of the first.
struct M2ArrayRef {
    uint32_t count = 0;
    uint32_t offset = 0;
    /// True when both are non-zero: a zero offset names no list.
    bool present() const { return count != 0 && offset != 0; }
};

/// Reads little-endian fields at offsets inside a span of bytes. A field that would pass the
/// span's end reads as 0, so no offset, whether from the file or from code, can leave it.
class M2Fields {
public:
    M2Fields(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    explicit M2Fields(const std::vector<uint8_t>& bytes) : M2Fields(bytes.data(), bytes.size()) {}
    template <size_t N>
    explicit M2Fields(const M2Record<N>& record) : M2Fields(record.data(), N) {}

    size_t size() const { return size_; }
    /// True when `width` bytes at `at` lie inside the span.
    bool holds(uint64_t at, uint64_t width) const { return rangeFits(at, width, 1, size_); }

    uint8_t u8(uint64_t at) const { return holds(at, 1) ? data_[at] : 0; }
    uint16_t u16(uint64_t at) const { return holds(at, 2) ? loadU16LE(data_ + at) : 0; }
    int16_t i16(uint64_t at) const { return static_cast<int16_t>(u16(at)); }
    uint32_t u32(uint64_t at) const { return holds(at, 4) ? loadU32LE(data_ + at) : 0; }
    int32_t i32(uint64_t at) const { return static_cast<int32_t>(u32(at)); }
    float f32(uint64_t at) const { return holds(at, 4) ? loadF32LE(data_ + at) : 0.0f; }
    M2Vec2 vec2(uint64_t at) const { return {f32(at), f32(at + 4)}; }
    M2Vec3 vec3(uint64_t at) const { return {f32(at), f32(at + 4), f32(at + 8)}; }
    M2ArrayRef pair(uint64_t at) const { return {u32(at), u32(at + 4)}; }

private:
    const uint8_t* data_;
    size_t size_;
};

/// How one element of a list is stored and decoded.
template <typename T>
struct M2ListElement;

template <>
struct M2ListElement<uint8_t> {
    static constexpr size_t kSize = 1;
    static uint8_t load(const uint8_t* p) { return p[0]; }
};
template <>
struct M2ListElement<uint16_t> {
    static constexpr size_t kSize = 2;
    static uint16_t load(const uint8_t* p) { return loadU16LE(p); }
};
template <>
struct M2ListElement<int16_t> {
    static constexpr size_t kSize = 2;
    static int16_t load(const uint8_t* p) { return static_cast<int16_t>(loadU16LE(p)); }
};
template <>
struct M2ListElement<uint32_t> {
    static constexpr size_t kSize = 4;
    static uint32_t load(const uint8_t* p) { return loadU32LE(p); }
};
template <>
struct M2ListElement<int32_t> {
    static constexpr size_t kSize = 4;
    static int32_t load(const uint8_t* p) { return static_cast<int32_t>(loadU32LE(p)); }
};
template <>
struct M2ListElement<float> {
    static constexpr size_t kSize = 4;
    static float load(const uint8_t* p) { return loadF32LE(p); }
};
template <>
struct M2ListElement<M2PackedQuat> {
    static constexpr size_t kSize = 8;
    static M2PackedQuat load(const uint8_t* p) {
        return {static_cast<int16_t>(loadU16LE(p)), static_cast<int16_t>(loadU16LE(p + 2)),
                static_cast<int16_t>(loadU16LE(p + 4)), static_cast<int16_t>(loadU16LE(p + 6))};
    }
};
template <>
struct M2ListElement<M2Vec3> {
    static constexpr size_t kSize = 12;
    static M2Vec3 load(const uint8_t* p) { return {loadF32LE(p), loadF32LE(p + 4), loadF32LE(p + 8)}; }
};
template <>
struct M2ListElement<M2Quat> {
    static constexpr size_t kSize = 16;
    static M2Quat load(const uint8_t* p) {
        return {loadF32LE(p), loadF32LE(p + 4), loadF32LE(p + 8), loadF32LE(p + 12)};
    }
};
template <size_t N>
struct M2ListElement<M2Record<N>> {
    static constexpr size_t kSize = N;
    static M2Record<N> load(const uint8_t* p) {
        M2Record<N> record;
        std::memcpy(record.data(), p, N);
        return record;
    }
};

/// The largest count of elements of type T that one list may hold.
template <typename T>
constexpr uint64_t m2MaxListCount() {
    return kM2MaxListBytes / M2ListElement<T>::kSize;
}

/// The `count` elements of type T at `offset`, or an empty list when the list rule refuses them.
template <typename T>
std::vector<T> readArray(const std::vector<uint8_t>& buffer, uint64_t offset, uint64_t count) {
    using Element = M2ListElement<T>;
    if (count == 0 || count > m2MaxListCount<T>()) return {};
    if (!rangeFits(offset, count, Element::kSize, buffer.size())) return {};
    std::vector<T> list;
    list.reserve(static_cast<size_t>(count));
    const uint8_t* p = buffer.data() + offset;
    for (uint64_t i = 0; i < count; ++i, p += Element::kSize) list.push_back(Element::load(p));
    return list;
}

/// The list that `ref` names, by the rule of readArray; empty when its count or offset is 0.
template <typename T>
std::vector<T> readPresentArray(const std::vector<uint8_t>& buffer, const M2ArrayRef& ref) {
    return ref.present() ? readArray<T>(buffer, ref.offset, ref.count) : std::vector<T>();
}

/// The bytes at `offset` up to the first NUL, at most `length` of them; empty when
/// offset + length passes the end of the buffer.
std::string readString(const std::vector<uint8_t>& buffer, uint64_t offset, uint64_t length);

}  // namespace varnu
