/*
 * Builds the WOT JSON document of one terrain tile from the loaded ADT record and renders it as
 * text. Each helper turns one part of the record into a JSON array, terrainDescription places
 * those arrays and the fixed values under their keys, and terrainDescriptionText pretty-prints the
 * finished object with strict UTF-8 checking, which the ASCII-only name lists satisfy.
 */
#include "openformats/terrain_description.h"

#include <array>
#include <vector>

#include "formats/adt/adt_terrain.h"
#include "openformats/finite_value.h"

namespace varnu::tools {

namespace {

using Json = nlohmann::json;

// A NaN or infinite float becomes 0.0 before it is widened.
double asJsonNumber(float value) { return static_cast<double>(finiteOr(value, 0.0f)); }

Json floats(const std::array<float, 3>& values) {
    return Json::array({asJsonNumber(values[0]), asJsonNumber(values[1]), asJsonNumber(values[2])});
}

// Names are the game's bytes in an unknown code page; the JSON text must be UTF-8.
Json sanitisedNames(const std::vector<std::string>& names) {
    Json list = Json::array();
    for (std::string name : names) {
        for (char& c : name) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
        list.push_back(std::move(name));
    }
    return list;
}

Json chunkLayers(const ADTTerrain& terrain) {
    Json list = Json::array();
    // One entry per chunk, in chunk order; a layer contributes only its texture id.
    for (const ADTChunk& chunk : terrain.chunks) {
        Json layers = Json::array();
        for (const ADTTextureLayer& layer : chunk.layers) layers.push_back(layer.textureId);
        list.push_back({{"holes", chunk.holes}, {"layers", std::move(layers)}});
    }
    return list;
}

Json water(const ADTTerrain& terrain) {
    Json list = Json::array();
    // Empty chunks push null so an entry's position equals its chunk index, which "chunk" repeats.
    for (size_t k = 0; k < terrain.waterLayers.size(); ++k) {
        const std::vector<ADTWaterLayer>& layers = terrain.waterLayers[k];
        if (layers.empty()) {
            list.push_back(nullptr);
            continue;
        }
        // Only the first layer of a chunk is described.
        list.push_back({{"chunk", k}, {"height", asJsonNumber(layers.front().maxHeight)}, {"type", layers.front().liquidType}});
    }
    return list;
}

Json doodads(const ADTTerrain& terrain) {
    Json list = Json::array();
    for (const ADTDoodadPlacement& d : terrain.doodadPlacements) {
        list.push_back({{"flags", d.flags}, {"nameId", d.nameId}, {"pos", floats(d.position)},
                        {"rot", floats(d.rotation)}, {"scale", d.scale}, {"uniqueId", d.uniqueId}});
    }
    return list;
}

Json wmos(const ADTTerrain& terrain) {
    Json list = Json::array();
    for (const ADTWMOPlacement& m : terrain.wmoPlacements) {
        list.push_back({{"doodadSet", m.doodadSet}, {"flags", m.flags}, {"nameId", m.nameId},
                        {"pos", floats(m.position)}, {"rot", floats(m.rotation)}, {"uniqueId", m.uniqueId}});
    }
    return list;
}

}  // namespace

Json terrainDescription(const ADTTerrain& terrain, const std::string& heightmapFile) {
    Json document = Json::object();
    // The grid is written as a constant and is not taken from the record.
    document["chunkGrid"] = Json::array({16, 16});
    document["chunkLayers"] = chunkLayers(terrain);
    document["doodadNames"] = sanitisedNames(terrain.doodadNames);
    document["doodads"] = doodads(terrain);
    document["editor"] = "korsel-1.0.0";
    document["format"] = "wot-1.0";
    document["heightmapFile"] = heightmapFile;
    document["textures"] = sanitisedNames(terrain.textureNames);
    document["tileX"] = terrain.tileX;
    document["tileY"] = terrain.tileY;
    document["vertsPerChunk"] = kAdtVertexCount;
    document["water"] = water(terrain);
    document["wmoNames"] = sanitisedNames(terrain.wmoNames);
    document["wmos"] = wmos(terrain);
    return document;
}

std::string terrainDescriptionText(const Json& document) {
    // Indent two blanks, non-ASCII left unescaped and the strict handler raising the type error on
    // invalid UTF-8; the line feed follows the closing brace.
    return document.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
}

}  // namespace varnu::tools
