#include "openformats/terrain_files.h"

#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "core/log_line.h"
#include "formats/adt/adt_loader.h"
#include "openformats/collision_mesh.h"
#include "openformats/terrain_description.h"
#include "openformats/terrain_heightmap.h"
#include "openformats/woc_loader.h"

namespace varnu::tools {

namespace {

namespace fs = std::filesystem;

// A decimal number at the start of `text`: blanks and one sign first, at least one digit, the
// rest ignored; empty when there is no digit or the value leaves the signed 32-bit range.
std::optional<int32_t> leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        digits = true;
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (!digits) return std::nullopt;
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

TerrainTile terrainTileFromName(const std::string& sourcePath) {
    const std::string stem = fs::path(sourcePath).stem().string();
    TerrainTile tile;
    const size_t last = stem.rfind('_');
    if (last == std::string::npos) return tile;
    const size_t prev = last == 0 ? last : stem.rfind('_', last - 1);
    if (prev == std::string::npos) return tile;
    // With a single leading '_' both numbers are read from what follows it.
    const std::string xText = prev == last ? stem.substr(last + 1) : stem.substr(prev + 1, last - prev - 1);
    const std::optional<int32_t> x = leadingNumber(xText);
    if (!x) return tile;
    tile.x = *x;
    tile.y = leadingNumber(stem.substr(last + 1)).value_or(32);
    return tile;
}

bool emitTerrainFiles(const std::string& sourcePath, const std::string& outputBase) {
    const std::vector<uint8_t> bytes = readFileBytes(sourcePath);
    if (bytes.empty()) return false;
    ADTTerrain terrain = ADTLoader::load(bytes);
    if (!terrain.loaded) return false;
    const TerrainTile tile = terrainTileFromName(sourcePath);
    terrain.tileX = tile.x;
    terrain.tileY = tile.y;

    try {
        const fs::path parent = fs::path(outputBase).parent_path();
        if (!parent.empty()) fs::create_directories(parent);
        const std::string heightmapPath = outputBase + ".whm";
        if (!writeFileAtomically(heightmapPath, terrainHeightmapBytes(terrain))) return false;
        const nlohmann::json description = terrainDescription(terrain, fs::path(heightmapPath).filename().string());
        if (!writeFileAtomically(outputBase + ".wot", terrainDescriptionText(description))) return false;
        // A tile without its collision file is as unfinished as one without its heights.
        return WOCLoader::save(buildTerrainCollision(terrain, kTerrainMaxSlopeDegrees), outputBase + ".woc");
    } catch (const std::exception& e) {
        logLine(LogLevel::Error, "Terrain emission failed for ", sourcePath, ": ", e.what());
        return false;
    }
}

}  // namespace varnu::tools
