// Writes the seed inputs of every fuzz target, made by the test kit's builders:
//   fuzz_seeds <folder>   ->   <folder>/<target>/<name>
// Seeds are valid files of each kind plus a few typical damages, so the fuzzer starts deep
// inside each format instead of at its magic. The game readers' seeds are made here; other
// targets register theirs from seeds/<target>_seeds.cpp (see seed_registry.h).

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/file_bytes.h"
#include "formats/m2/m2_header.h"
#include "tests/support/adt_builder.h"
#include "tests/support/blp_builder.h"
#include "tests/support/casc_builder.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/dds_builder.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_effect_builder.h"
#include "tests/support/m2_skin_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wmo_builder.h"
#include "tests/fuzz/seed_registry.h"

namespace fs = std::filesystem;
using namespace varnu::test;
using varnu::fuzz::Seeds;
using varnu::fuzz::SeedRegistration;

namespace varnu::fuzz {

// A function-local static is built on its first call, so a registration that runs during static
// initialization in any translation unit finds the map ready. Being a std::map, it hands main the
// targets in name order.
std::map<std::string, SeedMaker>& seedMakers() {
    static std::map<std::string, SeedMaker> makers;
    return makers;
}

}  // namespace varnu::fuzz

namespace {

using Bytes = varnu::fuzz::SeedBytes;

// Appends the byte that takeInput reads as the option, and the valid file before it stays whole.
// Seeds that skip this take their own file's last byte as the option.
Bytes withOption(Bytes bytes, uint8_t option) {
    bytes.push_back(option);
    return bytes;
}

Bytes filled(size_t count, uint8_t value) { return Bytes(count, value); }

// dxt3-kept ends in 1, an odd byte, so blp_fuzz keeps its DXT levels compressed and leaves the
// decoding to the image queries.
Seeds blpSeeds() {
    return {
        {"dxt1", BlpBuilder().dxt1().size(8, 8).level(filled(32, 0x5A)).bytes()},
        {"dxt3-kept", withOption(BlpBuilder().dxt3().size(4, 4).level(filled(16, 0xA5)).bytes(), 1)},
        {"dxt5", BlpBuilder().dxt5().size(8, 4).hasMips(1).level(filled(32, 0x33)).level(filled(16, 0x44)).bytes()},
        {"palette", BlpBuilder().palette(8).size(4, 4).paletteEntry(1, 200, 100, 50).level(filled(32, 1)).bytes()},
        {"argb", BlpBuilder().argb8888().size(2, 2).level(filled(16, 0x7F)).bytes()},
        {"blp1-palette", BlpBuilder(1).size(4, 4).level(filled(16, 2)).bytes()},
        {"blp1-jpeg", BlpBuilder(1).compression(0).bytes()},
    };
}

Seeds ddsSeeds() {
    return {
        {"dxt1", DdsBuilder().size(8, 8).mipMapCount(4).levels(8, 4).bytes()},
        {"dxt3", DdsBuilder().fourCc("DXT3").size(4, 4).levels(16, 1).bytes()},
        {"dxt5", DdsBuilder().fourCc("DXT5").size(16, 8).mipMapCount(5).levels(16, 5).bytes()},
        {"dx10", DdsBuilder().dx10(72).levels(8, 1).bytes()},
    };
}

Seeds dbcSeeds() {
    DBCBuilder table;
    // Three rows over four fields, the third with an empty string beside the two names.
    table.fields(4).row({1, "Stormwind", 2.5f, 7}).row({2, "Ironforge", 0, 8}).row({3, "", 1.0f, 9});
    // The same rows in the three forms dbc_fuzz picks between by the first byte, plus a WDBC copy
    // whose record size of 12 is smaller than its four 4-byte fields take. The copy is made
    // through DBCBuilder(table), so the original table stays as it was.
    return {
        {"wdbc", table.wdbc()},
        {"csv", bytesOf(table.csv())},
        {"json", bytesOf(table.json())},
        {"wdbc-short-records", DBCBuilder(table).recordSize(12).wdbc()},
    };
}

// The appended byte, 0 for the root and 1 for the group, is the option the wmo target reads after
// the file.
Seeds wmoSeeds() {
    return {
        {"root", withOption(WmoRootBuilder::sample().bytes(), 0)},
        {"group", withOption(WmoGroupBuilder::sample().bytes(), 1)},
    };
}

Seeds adtSeeds() {
    AdtMapChunk chunk = AdtMapChunk::flat(10.0f);
    chunk.alpha = filled(64, 0x80);
    AdtMapChunk headerless = chunk;
    // This copy differs from chunk only in where its offsets count from, so each of the two tile
    // seeds covers one layout.
    headerless.offsets = AdtOffsets::PayloadToData;
    AdtWater water;
    AdtLiquid liquid;
    // Eight bytes of set bits give 64 flags, and 81 heights of 3.0 fill a 9 by 9 grid, for the one
    // liquid in entry 0 of the water.
    liquid.existsBitmap = filled(8, 0xFF);
    liquid.heights = std::vector<float>(81, 3.0f);
    water[0].push_back(liquid);
    return {
        {"tile", AdtBuilder().version(18).names("MTEX", {"a.blp", "b.blp"}).names("MMDX", {"x.m2"})
                     .doodads({AdtDoodad{}}).wmos({AdtWmo{}}).mapChunks(chunk, 4).water(water).bytes()},
        {"headerless-chunks", AdtBuilder().version(18).mapChunks(headerless, 2).bytes()},
    };
}

// A model with a keyed bone and one record in every effect array, in the given form.
Bytes m2Model(uint32_t version) {
    M2Builder b(version);
    const bool vanilla = b.vanilla();
    b.name("Seed").vertices(4).textures({"Seed.blp"}).u16List(varnu::M2Header::kTextureLookup, {0});
    M2SequenceFixture stand;
    stand.duration = 1000;
    stand.end = 1000;
    b.sequences({stand});
    M2BoneFixture bone;
    bone.translation = b.track({0, 500}, m2Vec3Keys({{0, 0, 0}, {1, 0, 0}}), 2);
    // Float quaternions are used only for vanilla forms below 260. Of the seeds, 256 takes floats,
    // while 263 and 264 take packed keys.
    const bool floatRotations = vanilla && version < 260;
    bone.rotation = b.track({0}, floatRotations ? m2QuatKeys({{0, 0, 0, 1}}) : m2PackedQuatKeys({{0, 0, 0, -1}}), 1);
    b.bones({bone});
    const M2ColorFixture color{b.track({0}, m2Vec3Keys({{1, 0.5f, 0}}), 1), b.track({0}, m2Int16Keys({32767}), 1)};
    b.records(varnu::M2Header::kColors, {m2ColorRecord(color, vanilla)});
    // 16384 is about half of 32767, the int16 maximum used for the colour's alpha above.
    b.records(varnu::M2Header::kTransparency, {b.track({0}, m2Int16Keys({16384}), 1)});
    const M2TextureTransformFixture transform{b.track({0}, m2Vec3Keys({{0, 1, 0}}), 1), {}, {}};
    b.records(varnu::M2Header::kTextureTransforms, {m2TextureTransformRecord(transform, vanilla)});
    b.records(varnu::M2Header::kAttachments, {m2AttachmentRecord({1, 0, {0, 0, 1}}, vanilla)});
    b.records(varnu::M2Header::kCameras, {m2CameraRecord({0, 0.9f, 30, 0.2f, {1, 0, 0}, {0, 0, 0}}, vanilla)});
    M2ParticleFixture particle;
    particle.floatTracks[5] = b.track({0}, m2FloatKeys({2.0f}), 1);
    particle.color = b.lifetimeTrack({0, 10}, m2Vec3Keys({{255, 255, 255}, {0, 0, 0}}), 2);
    particle.colorWords = {0xFFFFFFFFu, 0x80808080u, 0};
    b.records(varnu::M2Header::kParticleEmitters, {m2ParticleRecord(particle, vanilla)});
    // Later forms get a ribbon emitter. Vanilla forms instead carry their view inside the model:
    // two triangles over four vertices.
    if (!vanilla) {
        M2RibbonFixture ribbon;
        ribbon.visibility = b.track({0}, {1}, 1);
        b.records(varnu::M2Header::kRibbonEmitters, {m2RibbonRecord(ribbon)});
    } else {
        M2TextureUnitFixture unit;
        b.vanillaView({0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}, {{0, 0, 0, 4, 0, 6}}, {unit});
    }
    return b.bytes();
}

// A later model whose second sequence keeps its keys in the file itself, as an .anim file would.
Bytes m2ModelWithAnimKeys() {
    M2Builder b(264);
    M2SequenceFixture stand, walk;
    walk.flags = 0;
    b.sequences({stand, walk});
    const Bytes keys = m2Vec3Keys({{1, 2, 3}});
    // The time and value arrays are placed once, and both entries of the external track (one per
    // sequence) point at them.
    const uint32_t times = b.placeU32s({0});
    const uint32_t values = b.place(keys);
    M2BoneFixture bone;
    bone.translation = b.externalTrack({{1, times, 1, values}, {1, times, 1, values}});
    b.bones({bone});
    // Option 1 makes m2_fuzz call loadAnim for sequence 1 % 4 = 1, the walk, whose keys live in
    // this same file.
    return withOption(b.bytes(), 1);
}

// The skin seed ends in 4, which m2_fuzz takes as the model's vertex count; that matches the four
// entries of its lookup.
Seeds m2Seeds() {
    M2TextureUnitFixture unit;
    return {
        {"later", m2Model(264)},
        {"vanilla", m2Model(256)},
        {"vanilla-packed", m2Model(263)},
        {"anim-keys", m2ModelWithAnimKeys()},
        {"skin", withOption(M2SkinBuilder().lookup({0, 1, 2, 3}).triangles({0, 1, 2, 2, 1, 3})
                                .submeshes({{0, 0, 0, 4, 0, 6}}).textureUnits({unit}).bytes(), 4)},
    };
}

Seeds blteSeeds() {
    const Bytes content = bytesOf("the bytes of a stored model file, long enough to split into several chunks");
    CascFileStyle plain, chunked, tableless;
    // 'N' stores the content uncompressed. That seed's option byte 1 makes blte_fuzz decode only
    // up to the first 4096 bytes.
    plain.mode = 'N';
    // The text has 74 characters, so 16-byte chunks split it into five.
    chunked.chunkBytes = 16;
    tableless.tableless = true;
    return {
        {"zlib", makeBLTE(content)},
        {"plain-partial", withOption(makeBLTE(content, plain), 1)},
        {"chunked", makeBLTE(content, chunked)},
        {"tableless", makeBLTE(content, tableless)},
    };
}

// The tables of a small storage written by the test kit, caught on their way into it.
struct StorageTables {
    // The two tables exactly as the builder wrote them, and the index files as read back from
    // disk.
    Bytes encoding, root;
    std::vector<Bytes> indexFiles;
};

StorageTables storageTables() {
    StorageTables tables;
    // The storage exists in this temporary folder only until return, which is why the index files
    // must be read here and not later.
    TempDir dir;
    // Two named files and one with an empty name, reachable only by its id. The edit callbacks
    // copy the encoding and root tables without changing them.
    const CascLayout layout = CascBuilder()
                                  .file("Creature/Rabbit/Rabbit.m2", 101, bytesOf("MD20 a model"))
                                  .file("Creature/Rabbit/Rabbit00.skin", 102, bytesOf("SKIN a skin"))
                                  .file("", 103, bytesOf("by id only"))
                                  .editEncodingTable([&](Bytes& table) { tables.encoding = table; })
                                  .editRootTable([&](Bytes& table) { tables.root = table; })
                                  .write(dir.path());
    for (const std::string& path : layout.indexFiles) tables.indexFiles.push_back(varnu::readFileBytes(path));
    return tables;
}

Seeds cascIndexSeeds() {
    Seeds seeds;
    const StorageTables tables = storageTables();
    // One seed per index file, named by its position: index-0, index-1 and so on.
    for (size_t i = 0; i < tables.indexFiles.size(); ++i) seeds["index-" + std::to_string(i)] = tables.indexFiles[i];
    return seeds;
}

// Each of the three CASC seed functions builds a storage of its own and keeps one part of it.
Seeds cascEncodingSeeds() { return {{"encoding", storageTables().encoding}}; }
Seeds cascRootSeeds() {
    Seeds seeds = {{"root", storageTables().root}};
    // The manifest layouts of newer clients: a named block, a block without names, a second
    // locale repeating an id.
    varnu::CascKey key{};
    // Every entry shares this one key, so the seeds vary the locales, the block flags and the ids,
    // not the keys.
    key.fill(0x5A);
    // The deDE block repeats id 101 with the enUS block's name hash. The middle block carries the
    // no-name-hashes flag, and its hashes are zero.
    const std::vector<CascRootBlock> blocks = {
        {kCascLocaleEnUS, 0, {{101, key, 0x1111}, {102, key, 0x2222}}},
        {kCascLocaleAll, varnu::kCascRootNoNameHashes, {{103, key, 0}, {110, key, 0}}},
        {kCascLocaleDeDE, 0x80, {{101, key, 0x1111}}},
    };
    // The same three blocks go into each of the three manifest layouts, so one set of entries
    // reaches each layout's parsing.
    seeds["root-manifest-counts"] = cascRootTable(CascRootLayout::ManifestCounts, blocks);
    seeds["root-manifest-v1"] = cascRootTable(CascRootLayout::ManifestV1, blocks);
    seeds["root-manifest-v2"] = cascRootTable(CascRootLayout::ManifestV2, blocks);
    return seeds;
}

// Each entry pairs a target's folder name with the function that makes its seeds.
const SeedRegistration kReaderSeeds[] = {
    {"blp", blpSeeds},   {"dds", ddsSeeds},          {"dbc", dbcSeeds},
    {"wmo", wmoSeeds},   {"adt", adtSeeds},          {"blte", blteSeeds},        {"m2", m2Seeds},
    {"casc_index", cascIndexSeeds}, {"casc_encoding", cascEncodingSeeds}, {"casc_root", cascRootSeeds},
};

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder, is accepted; anything else exits with code 2.
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <folder>\n";
        return 2;
    }
    // Makers run one target at a time, each writing its seeds into <folder>/<target>/<name>.
    for (const auto& [target, make] : varnu::fuzz::seedMakers()) {
        const fs::path folder = fs::path(argv[1]) / target;
        for (const auto& [name, bytes] : make()) {
            // The first failed write stops the run with code 1, and seeds already written stay on
            // disk.
            if (!varnu::writeFileBytes((folder / name).string(), bytes.data(), bytes.size())) {
                std::cerr << "cannot write " << (folder / name).string() << "\n";
                return 1;
            }
        }
    }
    return 0;
}
