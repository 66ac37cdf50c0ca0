// The small readers of the model updates: an input that begins with "WDBC" is a creature table
// (WDBCTable, then every cell and string the display tables read); anything else holds a model
// followed by a skin, split at the last "SKIN" after the start (the whole input serves as both
// when there is none), for readTextureNames, skinDrawsTexture and creatureSkinSlots.

#include <algorithm>
#include <cstring>

#include "tests/fuzz/fuzz_input.h"
#include "updates/model_textures.h"
#include "updates/wdbc_table.h"

namespace {

void readTable(std::vector<uint8_t> bytes) {
    varnu::assets::WDBCTable table;
    if (!table.assign(std::move(bytes))) return;
    for (uint32_t r = 0; r < table.distinctRecords(); ++r) {
        for (uint32_t field : {0u, 1u, 2u, 6u, 7u, 8u}) {
            (void)table.getUInt32(r, field);
            (void)table.getString(r, field);
        }
    }
}

void readModel(const std::vector<uint8_t>& input) {
    const uint8_t magic[4] = {'S', 'K', 'I', 'N'};
    auto split = input.end();
    for (auto at = std::search(input.begin() + 1, input.end(), magic, magic + 4); at != input.end();
         at = std::search(at + 1, input.end(), magic, magic + 4)) {
        split = at;
    }
    const std::vector<uint8_t> model(input.begin(), split);
    const std::vector<uint8_t> skin = split == input.end() ? input : std::vector<uint8_t>(split, input.end());
    std::vector<uint64_t> named, unnamed;
    (void)varnu::assets::readTextureNames(model, &unnamed, named);
    (void)varnu::assets::skinDrawsTexture(skin, model, unnamed);
    (void)varnu::assets::skinDrawsTexture(skin, model, named);
    (void)varnu::assets::creatureSkinSlots(skin, model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    if (size >= 4 && std::memcmp(data, "WDBC", 4) == 0) {
        readTable(input.bytes);
    } else if (size > 0) {
        readModel(input.bytes);
    }
    return 0;
}
