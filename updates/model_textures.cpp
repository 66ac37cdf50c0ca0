/*
 * Reads a model's texture table and a skin's batches to tell which texture entries have file
 * names, which of them a skin draws, and to blank an entry's name. The internal walker
 * forEachTextureEntry feeds both readTextureNames and creatureSkinSlots, and creatureSkinSlots
 * asks skinDrawsTexture about one entry at a time. Every field is checked against the buffer
 * before it is read, so a short or damaged buffer yields an empty list or a fixed answer.
 * clearTextureName is the only function here that changes its input.
 */
#include "updates/model_textures.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "formats/m2/m2_reading.h"

namespace varnu::assets {

namespace {

constexpr uint32_t kTextureCount = 0x50;
constexpr uint32_t kTextureTable = 0x54;
constexpr uint32_t kTextureLookupCount = 0x80;
constexpr uint32_t kTextureLookupOffset = 0x84;
constexpr uint32_t kTextureEntrySize = 16;
constexpr uint32_t kNameFields = 8;  // +8 name length and +12 name offset of an entry
constexpr uint32_t kPlainTexture = 0;
constexpr uint32_t kFirstCreatureSkinType = 11;
constexpr uint32_t kLastCreatureSkinType = 13;

// 0x54 + 4 = 88, so both u32 fields of the texture table pair can be read.
constexpr size_t kTableHeaderBytes = 88;    // the texture count and table offset
// 0x84 + 4 = 136, covering the texture lookup count and offset.
constexpr size_t kLookupHeaderBytes = 136;  // up to the texture lookup pair
// 0x28 + 4 = 44, covering the batch count and batch table offset.
constexpr size_t kSkinHeaderBytes = 44;     // up to the batch table pair
constexpr uint32_t kBatchCount = 0x24;
constexpr uint32_t kBatchTable = 0x28;
constexpr uint32_t kBatchSize = 24;
constexpr uint32_t kBatchTextureCount = 0x0E;
constexpr uint32_t kBatchFirstLookup = 0x10;

/// Calls `visit(index, entry)` for every texture entry that lies wholly inside the model, in
/// table order; nothing when the table's count is 0 or beyond the limit.
template <typename Visit>
void forEachTextureEntry(const std::vector<uint8_t>& model, Visit visit) {
    if (model.size() < kTableHeaderBytes) return;
    const M2Fields header(model);
    const uint32_t count = header.u32(kTextureCount);
    const uint32_t table = header.u32(kTextureTable);
    if (count == 0 || count > kMaxModelTextures) return;
    for (uint32_t i = 0; i < count; ++i) {
        // The sum is done in 64 bits so a table offset near 2^32 cannot wrap to a small in-range
        // value.
        const uint64_t at = uint64_t(table) + uint64_t(kTextureEntrySize) * i;
        // Entries lie at rising offsets, so once one falls outside the buffer every later one does
        // too.
        if (!rangeFits(at, 1, kTextureEntrySize, model.size())) return;
        visit(i, M2Fields(model.data() + at, kTextureEntrySize));
    }
}

}  // namespace

std::vector<std::string> readTextureNames(const std::vector<uint8_t>& model, std::vector<uint64_t>* unnamed,
                                          std::vector<uint64_t>& named) {
    std::vector<std::string> names;
    named.clear();
    if (unnamed) unnamed->clear();
    forEachTextureEntry(model, [&](uint32_t index, const M2Fields& entry) {
        // Only plain entries carry file names; creature skin entries appear in neither output
        // list.
        if (entry.u32(0) != kPlainTexture) return;
        const uint32_t length = entry.u32(8);
        const uint32_t offset = entry.u32(12);
        std::string name;
        if (length != 0 && rangeFits(offset, length, 1, model.size())) {
            const char* begin = reinterpret_cast<const char*>(model.data() + offset);
            const void* nul = std::memchr(begin, '\0', length);
            // Without a zero byte the whole stored length becomes the name.
            name.assign(begin, nul ? static_cast<const char*>(nul) - begin : length);
        }
        // A zero length, an out-of-range name or a name starting with a zero byte all count as
        // unnamed.
        if (name.empty()) {
            if (unnamed) unnamed->push_back(index);
            return;
        }
        names.push_back(std::move(name));
        named.push_back(index);
    });
    return names;
}

bool skinDrawsTexture(const std::vector<uint8_t>& skin, const std::vector<uint8_t>& model,
                      const std::vector<uint64_t>& indices) {
    if (indices.empty()) return false;
    if (skin.size() < kSkinHeaderBytes || std::memcmp(skin.data(), "SKIN", 4) != 0) return true;
    if (model.size() < kLookupHeaderBytes) return true;
    const M2Fields skinFields(skin);
    const M2Fields modelFields(model);
    const uint32_t batches = skinFields.u32(kBatchCount);
    const uint32_t batchTable = skinFields.u32(kBatchTable);
    const uint32_t lookupCount = modelFields.u32(kTextureLookupCount);
    const uint32_t lookupOffset = modelFields.u32(kTextureLookupOffset);

    // Lookup entries from the lookup count on, and those past the model's end, are passed over.
    // Counting the listed entries among the usable ones once lets each batch be answered at
    // once, however many textures it claims: a damaged skin costs no more than its length.
    const uint64_t usable = lookupOffset > model.size()
                                ? 0
                                : std::min<uint64_t>(lookupCount, (model.size() - lookupOffset) / 2);
    std::vector<uint64_t> listed = indices;
    std::sort(listed.begin(), listed.end());
    // listedBefore[k] counts listed textures among the first k usable lookup entries. Example:
    // lookup [3, 7, 3] with indices {3} gives [0, 1, 1, 2]; a batch with first 1 and count 1 finds
    // 1 - 1 = 0 and draws none.
    std::vector<uint32_t> listedBefore(static_cast<size_t>(usable) + 1, 0);
    for (uint64_t k = 0; k < usable; ++k) {
        const uint64_t texture = modelFields.u16(uint64_t(lookupOffset) + 2 * k);
        listedBefore[k + 1] = listedBefore[k] + (std::binary_search(listed.begin(), listed.end(), texture) ? 1 : 0);
    }
    for (uint32_t i = 0; i < batches; ++i) {
        const uint64_t at = uint64_t(batchTable) + uint64_t(kBatchSize) * i;
        // Batches also lie at rising offsets, so the first one past the skin's end ends the scan.
        if (!rangeFits(at, 1, kBatchSize, skin.size())) break;
        // Clamping both ends to usable keeps the prefix lookups in range; an empty range gives
        // equal counts and no match.
        const uint64_t first = std::min<uint64_t>(skinFields.u16(at + kBatchFirstLookup), usable);
        const uint64_t end = std::min<uint64_t>(first + skinFields.u16(at + kBatchTextureCount), usable);
        if (listedBefore[end] > listedBefore[first]) return true;
    }
    return false;
}

bool clearTextureName(std::vector<uint8_t>& model, uint64_t index) {
    const uint64_t table = M2Fields(model).u32(kTextureTable);
    // The 8 bytes at +8 hold the name length and the name offset, so zeroing them clears both.
    const uint64_t at = table + kTextureEntrySize * index + kNameFields;
    if (model.size() < kTableHeaderBytes || !rangeFits(at, 1, kNameFields, model.size())) return false;
    std::fill_n(model.begin() + static_cast<std::ptrdiff_t>(at), kNameFields, uint8_t(0));
    return true;
}

std::vector<int32_t> creatureSkinSlots(const std::vector<uint8_t>& skin, const std::vector<uint8_t>& model) {
    std::vector<std::pair<uint32_t, uint32_t>> skinEntries;  // entry index, type
    forEachTextureEntry(model, [&](uint32_t index, const M2Fields& entry) {
        const uint32_t type = entry.u32(0);
        if (type >= kFirstCreatureSkinType && type <= kLastCreatureSkinType) skinEntries.emplace_back(index, type);
    });
    std::vector<int32_t> slots;
    for (const auto& [index, type] : skinEntries) {
        const auto slot = static_cast<int32_t>(type - kFirstCreatureSkinType);
        // A slot is recorded once; an undrawn entry still lets a later entry of the same type
        // claim the slot.
        if (std::find(slots.begin(), slots.end(), slot) != slots.end()) continue;
        if (skinDrawsTexture(skin, model, {index})) slots.push_back(slot);
    }
    return slots;
}

}  // namespace varnu::assets
