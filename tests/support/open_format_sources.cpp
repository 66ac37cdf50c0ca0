/*
 * Makes small sample game files through the format builders and writes a folder holding one of
 * each kind with its companions. Each sample function builds its file in memory.
 * writeSampleSources writes the samples next to each other under one stem, adding the skin and two
 * group files the model and root refer to by name. It returns only the five main sources.
 */
#include "tests/support/open_format_sources.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/file_bytes.h"
#include "tests/support/adt_builder.h"
#include "tests/support/blp_builder.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_skin_builder.h"
#include "tests/support/wmo_builder.h"

namespace varnu::test {

namespace {

// The four pixels as stored: blue, green, red, alpha.
const std::vector<uint8_t> kTextureBgra = {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 64, 10, 20, 30, 0};

// Throws instead of returning false, so a test fails at the file it could not write.
void writeOrThrow(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!writeFileBytes(path, bytes.data(), bytes.size())) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// A single uncompressed 8888 level of the four stored pixels.
std::vector<uint8_t> sampleTextureBlp() { return BlpBuilder().argb8888().size(2, 2).level(kTextureBgra).bytes(); }

std::vector<uint8_t> sampleTexturePixels() {
    std::vector<uint8_t> rgba = kTextureBgra;
    // Swaps blue and red in each pixel: the first, 0, 0, 255, 255, becomes 255, 0, 0, 255.
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return rgba;
}

std::vector<uint8_t> sampleTableDbc() {
    // Three fields per row: an id, a text and a float.
    return DBCBuilder().fields(3).row({1, "Stormwind", 2.5f}).row({2, "Ironforge", 0}).wdbc();
}

std::vector<uint8_t> sampleModelM2() {
    M2Builder model(264);
    model.name("Cube").vertices(3);
    return model.bytes();
}

// One triangle over vertices 0, 1 and 2 of the three the model declares.
std::vector<uint8_t> sampleModelSkin() { return M2SkinBuilder().lookup({0, 1, 2}).triangles({0, 1, 2}).bytes(); }

std::vector<uint8_t> sampleBuildingRoot(uint32_t groups) {
    WmoHeaderFixture header;
    header.groups = groups;
    header.boundsMin = {-1, -1, -1};
    header.boundsMax = {1, 1, 1};
    return WmoRootBuilder().version().header(header).bytes();
}

std::vector<uint8_t> sampleBuildingGroup() { return WmoGroupBuilder::sample().bytes(); }

std::vector<uint8_t> sampleTerrainAdt() {
    return AdtBuilder()
        .version(18)
        .chunk("MHDR", std::vector<uint8_t>(64, 0))
        .names("MTEX", {"tileset/grass.blp"})
        .mapChunks(AdtMapChunk::flat(1.0f))
        .bytes();
}

std::vector<std::string> writeSampleSources(const std::string& folder, const std::string& stem) {
    const auto at = [&](const std::string& name) { return (std::filesystem::path(folder) / name).string(); };
    // The returned order matches the kinds in the header; the companions written below are not
    // returned.
    const std::vector<std::string> sources = {at(stem + ".blp"), at(stem + ".dbc"), at(stem + ".m2"),
                                              at(stem + ".wmo"), at(stem + "_32_48.adt")};
    writeOrThrow(sources[0], sampleTextureBlp());
    writeOrThrow(sources[1], sampleTableDbc());
    writeOrThrow(sources[2], sampleModelM2());
    writeOrThrow(at(stem + "00.skin"), sampleModelSkin());
    // Two groups, matching the _000 and _001 files written after it.
    writeOrThrow(sources[3], sampleBuildingRoot(2));
    writeOrThrow(at(stem + "_000.wmo"), sampleBuildingGroup());
    writeOrThrow(at(stem + "_001.wmo"), sampleBuildingGroup());
    writeOrThrow(sources[4], sampleTerrainAdt());
    return sources;
}

}  // namespace varnu::test
