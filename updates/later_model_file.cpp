/*
 * Takes a later client's model file apart in either of its two forms. formOf picks the form from
 * the first four bytes. probeLaterModel reads three header counts at fixed offsets from the
 * block's start, skipping the first chunk's 8-byte header in the "MD21" form. readLaterModelFile
 * either copies the whole file as the block or walks the chunks into a tag map, copies the "MD21"
 * chunk's data and decodes the "SFID" and "AFID" spans, checking each read against the file's end.
 */
#include "updates/later_model_file.h"

#include <cstring>
#include <map>
#include <string>

#include "core/byte_reader.h"
#include "formats/m2/m2_reading.h"

namespace varnu::assets {

namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr uint32_t kVertexCount = 0x3C;
constexpr uint32_t kRibbonEmitters = 0x120;
constexpr uint32_t kParticleEmitters = 0x128;
constexpr uint64_t kSkinIdBytes = 4;
constexpr uint64_t kAnimationEntryBytes = 8;

enum class Form { None, MD20, MD21 };

Form formOf(const std::vector<uint8_t>& file) {
    // Under 8 bytes is neither form even with a valid magic, so an "MD21" file always holds at
    // least its first chunk's tag and size.
    if (file.size() < kChunkHeaderBytes) return Form::None;
    if (std::memcmp(file.data(), "MD20", 4) == 0) return Form::MD20;
    if (std::memcmp(file.data(), "MD21", 4) == 0) return Form::MD21;
    return Form::None;
}

struct ChunkSpan {
    uint64_t offset = 0;  // of the data
    uint32_t size = 0;
};

/// Tag -> the data of its last chunk. Spans are recorded as the file states them; a reader
/// checks them against the file before it takes anything.
std::map<std::string, ChunkSpan> walkChunks(const std::vector<uint8_t>& file) {
    std::map<std::string, ChunkSpan> chunks;
    uint64_t at = 0;
    while (rangeFits(at, 1, kChunkHeaderBytes, file.size())) {
        const std::string tag(reinterpret_cast<const char*>(file.data() + at), 4);
        const uint32_t size = loadU32LE(file.data() + at + 4);
        chunks[tag] = {at + kChunkHeaderBytes, size};
        // The zero-sized chunk is still recorded before the walk stops; otherwise the next header
        // starts right after the data, e.g. a chunk at 0 of size 0x100 puts the next tag at 0x108.
        if (size == 0) break;
        at += uint64_t(size) + kChunkHeaderBytes;
    }
    return chunks;
}

std::vector<uint32_t> skinIdsOf(const std::vector<uint8_t>& file, const ChunkSpan& chunk) {
    std::vector<uint32_t> ids;
    // A trailing partial id is not skipped by this bound: a 10-byte span gives n = 0, 1 and 2, and
    // the third read rests only on the file-end check.
    for (uint64_t n = 0; kSkinIdBytes * n < chunk.size; ++n) {
        const uint64_t at = chunk.offset + kSkinIdBytes * n;
        if (!rangeFits(at, 1, kSkinIdBytes, file.size())) break;
        ids.push_back(loadU32LE(file.data() + at));
    }
    return ids;
}

std::vector<AnimationFileId> animationIdsOf(const std::vector<uint8_t>& file, const ChunkSpan& chunk) {
    std::vector<AnimationFileId> entries;
    // Only whole 8-byte entries count: a 20-byte span yields 2 entries, since a third would need
    // 24 bytes.
    for (uint64_t n = 0; kAnimationEntryBytes * (n + 1) <= chunk.size; ++n) {
        const uint64_t at = chunk.offset + kAnimationEntryBytes * n;
        if (!rangeFits(at, 1, kAnimationEntryBytes, file.size())) break;
        const uint8_t* p = file.data() + at;
        entries.push_back({loadU16LE(p), loadU16LE(p + 2), loadU32LE(p + 4)});
    }
    return entries;
}

}  // namespace

bool probeLaterModel(const std::vector<uint8_t>& probe, LaterModelProbe& out) {
    const Form form = formOf(probe);
    if (form == Form::None) return false;
    // In the chunked form the block starts right after the first chunk's 8-byte tag and size, so
    // offsets and the 300-byte minimum are measured from there.
    const size_t header = form == Form::MD21 ? kChunkHeaderBytes : 0;
    if (probe.size() < header + kMinLaterModelBytes) return false;
    const M2Fields fields(probe.data() + header, probe.size() - header);
    out.vertexCount = fields.u32(kVertexCount);
    out.ribbonEmitters = fields.u32(kRibbonEmitters);
    out.particleEmitters = fields.u32(kParticleEmitters);
    return true;
}

bool readLaterModelFile(const std::vector<uint8_t>& file, LaterModelFile& out) {
    const Form form = formOf(file);
    if (form == Form::None) return false;
    LaterModelFile read;
    if (form == Form::MD20) {
        read.model = file;
    } else {
        const std::map<std::string, ChunkSpan> chunks = walkChunks(file);
        const auto model = chunks.find("MD21");
        // An empty or overrunning "MD21" chunk rejects the file, while a missing or short "SFID"
        // or "AFID" chunk only leaves its list short or empty.
        if (model == chunks.end() || model->second.size == 0 ||
            !rangeFits(model->second.offset, model->second.size, 1, file.size())) {
            return false;
        }
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(model->second.offset);
        read.model.assign(begin, begin + model->second.size);
        const auto skins = chunks.find("SFID");
        if (skins != chunks.end()) read.skinFileIds = skinIdsOf(file, skins->second);
        const auto animations = chunks.find("AFID");
        if (animations != chunks.end()) read.animationFiles = animationIdsOf(file, animations->second);
    }
    // This minimum applies to both forms, so an "MD20" file shorter than 300 bytes is refused too.
    if (read.model.size() < kMinLaterModelBytes) return false;
    // `out` is assigned only here, so a false return leaves the caller's value untouched.
    out = std::move(read);
    return true;
}

}  // namespace varnu::assets
