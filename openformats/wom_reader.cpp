// WOMLoader::load: the whole file is read at once and taken apart with a bounded cursor.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "core/log_line.h"
#include "openformats/finite_value.h"
#include "openformats/stored_path.h"
#include "openformats/wom_loader.h"

namespace varnu {

namespace {

// Vertex strides: 32 bytes in WOM1 is 8 floats (position 3, normal 3, texCoord 2); WOM2 and WOM3
// add 4 weight bytes and 4 index bytes for 40.
constexpr uint32_t kVertexBytesWOM1 = 32;
constexpr uint32_t kVertexBytes = 40;
// 22 = keyBoneId 4 + parent 2 + pivot 12 + flags 4; a key's 44 = time 4 + translation 12 +
// rotation 16 + scale 12; a batch's 16 = three uint32 and two uint16.
constexpr uint32_t kBoneBytes = 22;
constexpr uint32_t kKeyBytes = 44;
constexpr uint32_t kBatchBytes = 16;
constexpr uint32_t kAnimationHeadBytes = 12;  // id, duration, movingSpeed

// Stops at the first float that cannot be read, so earlier elements already hold file values while
// later ones keep what they held.
template <size_t N>
bool readFloats(ByteReader& in, std::array<float, N>& out) {
    for (float& value : out) {
        if (!in.readF32(value)) return false;
    }
    return true;
}

/// Reads the WOM file section by section. Each section reads into locals and is moved into the
/// model only when whole; a section that fails ends the read.
class WOMReader {
public:
    WOMReader(const std::vector<uint8_t>& bytes, const std::string& outputBase)
        : in_(bytes), outputBase_(outputBase) {}

    // A header that is short or has the wrong magic returns the empty model with no log line; only
    // refuse() logs, at Error.
    WOMModel read() {
        if (!readHeader()) return WOMModel();
        readBody();  // a file that ends early keeps the sections read before its end
        // Checked after the body because readName and readTexturePaths can also refuse; readBody's
        // own result is not needed, since a plain early end keeps what was read.
        if (refused_) return WOMModel();
        logLine(LogLevel::Info, "WOM", model_.version, " loaded: ", outputBase_, " (", vertexCount_, " verts, ",
                model_.bones.size(), " bones, ", model_.animations.size(), " anims, ", model_.batches.size(),
                " batches)");
        // model_ is moved out, so each reader gives one result; parseWOM builds a fresh reader per
        // call.
        return std::move(model_);
    }

private:
    /// Marks the file refused: the caller gets the empty model.
    template <typename... Parts>
    bool refuse(const Parts&... parts) {
        logLine(LogLevel::Error, parts...);
        refused_ = true;
        return false;
    }

    /// False at the first section the file does not hold whole, or at a refusal.
    bool readBody() {
        if (!readName() || !readVertices() || !readIndices() || !readTexturePaths()) return false;
        if (model_.version == 1) return true;
        if (!readBones() || !readAnimations()) return false;
        return model_.version != 3 || readBatches();
    }

    bool readHeader() {
        char magic[4];
        if (!in_.readBytes(magic, 4) || std::memcmp(magic, "WOM", 3) != 0) return false;
        // The fourth magic byte picks the variant: "WOM2" gives version 2, and any byte outside
        // '1'..'3' rejects the file silently.
        if (magic[3] < '1' || magic[3] > '3') return false;
        model_.version = magic[3] - '0';
        float radius = 0.0f;
        if (!in_.readU32(vertexCount_) || !in_.readU32(indexCount_) || !in_.readU32(textureCount_) ||
            !in_.readF32(radius) || !readFloats(in_, model_.boundMin) || !readFloats(in_, model_.boundMax)) {
            return false;
        }
        // The three counts are checked before any list is sized from them, so a damaged header
        // cannot drive a large allocation.
        if (vertexCount_ > kWOMMaxVertices || indexCount_ > kWOMMaxIndices || textureCount_ > kWOMMaxTextures) {
            return refuse("WOM header rejected (verts=", vertexCount_, " indices=", indexCount_,
                          " textures=", textureCount_, "): ", outputBase_);
        }
        // NaN, infinite or negative radii become 1; -0.0 is kept because it does not compare below
        // zero.
        model_.boundRadius = std::isfinite(radius) && !(radius < 0.0f) ? radius : 1.0f;
        model_.boundMin = finiteOr(model_.boundMin, 0.0f);
        model_.boundMax = finiteOr(model_.boundMax, 0.0f);
        return true;
    }

    bool readName() {
        uint16_t length = 0;
        if (!in_.readU16(length)) return false;
        if (length > kWOMMaxStringLength) {
            return refuse("WOM name length rejected (", length, "): ", outputBase_);
        }
        return readText(length, model_.name);
    }

    bool readText(uint16_t length, std::string& out) {
        // The length is compared with the bytes left before the raw pointer is read, so assign
        // never copies past the buffer.
        if (length > in_.remaining()) return false;
        out.assign(reinterpret_cast<const char*>(in_.current()), length);
        return in_.skip(length);
    }

    bool readVertices() {
        const uint32_t stride = model_.version == 1 ? kVertexBytesWOM1 : kVertexBytes;
        // The whole section must fit in the bytes left before the vector is sized; after that the
        // reads in the loop are not checked one by one.
        if (!rangeFits(0, vertexCount_, stride, in_.remaining())) return false;
        std::vector<WOMVertex> vertices(vertexCount_);
        for (WOMVertex& vertex : vertices) {
            readFloats(in_, vertex.position);
            readFloats(in_, vertex.normal);
            readFloats(in_, vertex.texCoord);
            if (model_.version != 1) {
                in_.readBytes(vertex.boneWeights.data(), 4);
                in_.readBytes(vertex.boneIndices.data(), 4);
            }
            vertex.position = finiteOr(vertex.position, 0.0f);
            vertex.normal[0] = finiteOr(vertex.normal[0], 0.0f);
            vertex.normal[1] = finiteOr(vertex.normal[1], 0.0f);
            // Each normal component is replaced on its own: a normal of (NaN, NaN, NaN) becomes
            // (0, 0, 1), and (1, NaN, 0) becomes (1, 0, 0).
            vertex.normal[2] = finiteOr(vertex.normal[2], 1.0f);
            vertex.texCoord = finiteOr(vertex.texCoord, 0.0f);
        }
        model_.vertices = std::move(vertices);
        return true;
    }

    bool readIndices() {
        if (!rangeFits(0, indexCount_, 4, in_.remaining())) return false;
        std::vector<uint32_t> indices(indexCount_);
        for (uint32_t& index : indices) {
            in_.readU32(index);
            // Indices are checked against the header's vertex count: with 100 vertices, index 100
            // reads as 0, and with no vertices every index becomes 0.
            if (index >= vertexCount_) index = 0;
        }
        model_.indices = std::move(indices);
        return true;
    }

    bool readTexturePaths() {
        // Each path needs at least its 2-byte length, so this only bounds the list size; each
        // length and its text are then checked as read.
        if (!rangeFits(0, textureCount_, 2, in_.remaining())) return false;
        std::vector<std::string> paths(textureCount_);
        for (uint32_t t = 0; t < textureCount_; ++t) {
            uint16_t length = 0;
            if (!in_.readU16(length)) return false;
            if (length > kWOMMaxStringLength) {
                return refuse("WOM texture path ", t, " length rejected (", length, "): ", outputBase_);
            }
            if (!readText(length, paths[t])) return false;
            // A flagged path is cleared rather than removed, so the other paths keep their
            // positions and batch texture indices still point at the right entries.
            if (isUnsafeStoredPath(paths[t])) {
                logLine(LogLevel::Warn, "WOM texture path rejected (traversal): ", paths[t]);
                paths[t].clear();
            }
        }
        model_.texturePaths = std::move(paths);
        return true;
    }

    /// A section count: false when the file ends before it. A count of 0 or above `limit` reads
    /// no records (`count` becomes 0) and reading goes on.
    bool readSectionCount(uint32_t limit, uint32_t& count) {
        if (!in_.readU32(count)) return false;
        if (count > limit) count = 0;
        return true;
    }

    bool readBones() {
        uint32_t count = 0;
        if (!readSectionCount(kWOMMaxBones, count)) return false;
        if (!rangeFits(0, count, kBoneBytes, in_.remaining())) return false;
        std::vector<WOMBone> bones(count);
        for (WOMBone& bone : bones) {
            in_.readI32(bone.keyBoneId);
            in_.readI16(bone.parent);
            readFloats(in_, bone.pivot);
            in_.readU32(bone.flags);
            bone.pivot = finiteOr(bone.pivot, 0.0f);
            // Only non-negative parents are checked: in a 10-bone list, a parent of 12 becomes -1.
            if (bone.parent >= 0 && static_cast<uint32_t>(bone.parent) >= count) bone.parent = -1;
        }
        model_.bones = std::move(bones);
        return true;
    }

    bool readAnimations() {
        uint32_t count = 0;
        if (!readSectionCount(kWOMMaxAnimations, count)) return false;
        // Every animation holds one track per bone read, so its smallest size is 12 bytes plus a
        // 4-byte key count per bone; with 5 bones that is 32 bytes.
        const uint64_t trackCount = model_.bones.size();
        if (!rangeFits(0, count, kAnimationHeadBytes + 4 * trackCount, in_.remaining())) return false;
        std::vector<WOMAnimation> animations(count);
        uint32_t keysKept = 0;
        for (WOMAnimation& animation : animations) {
            // These reads are checked because the fit test above covered only each animation's
            // smallest size, and keys can make earlier animations longer.
            if (!in_.readU32(animation.id) || !in_.readU32(animation.duration) || !in_.readF32(animation.movingSpeed)) {
                return false;
            }
            animation.movingSpeed = finiteOr(animation.movingSpeed, 0.0f);
            animation.boneTracks.resize(trackCount);
            for (std::vector<WOMKeyframe>& track : animation.boneTracks) {
                // One track that does not fit abandons the whole section: model_.animations stays
                // empty.
                if (!readTrack(track, keysKept)) return false;
            }
        }
        model_.animations = std::move(animations);
        return true;
    }

    /// One bone's keys in one animation: at most kWOMMaxKeysPerTrack kept, and none once the file
    /// has given kWOMMaxKeysPerFile; the rest are stepped over.
    bool readTrack(std::vector<WOMKeyframe>& track, uint32_t& keysKept) {
        uint32_t count = 0;
        if (!in_.readU32(count) || !rangeFits(0, count, kKeyBytes, in_.remaining())) return false;
        // keysKept never passes kWOMMaxKeysPerFile, because kept is at most room, so this
        // subtraction cannot wrap.
        const uint32_t room = kWOMMaxKeysPerFile - keysKept;
        // With count 12,000 and keysKept 9,995,000, room is 5,000 and kept is 5,000; the other
        // 7,000 keys (308,000 bytes) are skipped.
        const uint32_t kept = std::min({count, kWOMMaxKeysPerTrack, room});
        track.resize(kept);
        for (WOMKeyframe& key : track) {
            in_.readU32(key.time);
            readFloats(in_, key.translation);
            readFloats(in_, key.rotation);
            readFloats(in_, key.scale);
            key.translation = finiteOr(key.translation, 0.0f);
            for (size_t i = 0; i < 3; ++i) key.rotation[i] = finiteOr(key.rotation[i], 0.0f);
            key.rotation[3] = finiteOr(key.rotation[3], 1.0f);
            key.scale = finiteOr(key.scale, 1.0f);
        }
        keysKept += kept;
        // Skipping the unkept keys keeps the cursor on the next track's count; the product is
        // taken in 64 bits.
        return in_.skip(uint64_t(count - kept) * kKeyBytes);
    }

    bool readBatches() {
        uint32_t count = 0;
        if (!readSectionCount(kWOMMaxBatches, count)) return false;
        if (!rangeFits(0, count, kBatchBytes, in_.remaining())) return false;
        std::vector<WOMBatch> batches;
        // A dropped batch has still consumed its 16 bytes, so the cursor stays aligned with the
        // next record.
        batches.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            WOMBatch batch;
            in_.readU32(batch.indexStart);
            in_.readU32(batch.indexCount);
            in_.readU32(batch.textureIndex);
            in_.readU16(batch.blendMode);
            in_.readU16(batch.flags);
            const size_t indices = model_.indices.size();
            const size_t textures = model_.texturePaths.size();
            // The sum is taken in 64 bits so a large start cannot wrap; with 300 indices, start
            // 290 and count 20 reach 310 and the batch is dropped. The texture index is only
            // checked when textures exist.
            if (batch.indexCount == 0 || uint64_t(batch.indexStart) + batch.indexCount > indices ||
                (textures > 0 && batch.textureIndex >= textures)) {
                logLine(LogLevel::Warn, "WOM3 batch ", i, " out of range (start=", batch.indexStart, " count=",
                        batch.indexCount, " tex=", batch.textureIndex, " maxIdx=", indices, " maxTex=", textures,
                        ") - dropping");
                continue;
            }
            batches.push_back(batch);
        }
        model_.batches = std::move(batches);
        return true;
    }

    ByteReader in_;
    // Held by reference: the reader must not outlive the string passed to its constructor.
    const std::string& outputBase_;
    WOMModel model_;
    // Header counts, kept because later sections use them; indices are checked against
    // vertexCount_.
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t textureCount_ = 0;
    bool refused_ = false;
};

}  // namespace

WOMModel parseWOM(const std::vector<uint8_t>& bytes, const std::string& outputBase) {
    return WOMReader(bytes, outputBase).read();
}

WOMModel WOMLoader::load(const std::string& outputBase) {
    // The extension is added here; outputBase alone goes into the log lines.
    return parseWOM(readFileBytes(outputBase + ".wom"), outputBase);
}

}  // namespace varnu
