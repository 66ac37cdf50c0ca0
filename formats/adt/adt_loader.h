#pragma once

// Reads one ADT terrain tile from its bytes.
//
// File layout: top-level chunks one after another, no padding. Each has an 8-byte header, a
// uint32 magic (the four letters read as a big-endian character constant, so "MVER" is stored
// as "REVM") and a uint32 payload size, then the payload. Handled: MVER, MTEX, MMDX, MWMO
// (zero-terminated name lists), MDDF (36-byte records), MODF (64-byte records), MH2O (water) and
// MCNK (map chunks, counted in file order); every other chunk is passed over by its size.
//
// A buffer that does not begin as every terrain tile does (MVER 18, then MHDR) is still read,
// after one Warn line saying so.
//
// The loader never reads outside the buffer and never throws on bad data: a problem is logged
// and the walk goes on or stops, keeping what was read. Only a failed allocation escapes.
//
// Payload operations take the address of the first byte after a chunk header and the payload
// size. The few log lines that repeat for every chunk of every tile (MCVT, MCLY, MCLQ) are
// limited per process, by counters that are spent whether or not their level is enabled.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/adt/adt_terrain.h"

namespace varnu {

/// The 8-byte header in front of every chunk.
struct ADTChunkHeader {
    uint32_t magic = 0;
    uint32_t size = 0;  // payload bytes
};

class ADTLoader {
public:
    /// The whole tile. An empty buffer gives `loaded` false (and an Error line); anything else
    /// gives `loaded` true with whatever chunks lay wholly inside the buffer.
    static ADTTerrain load(const std::vector<uint8_t>& data);

    /// Fills `header` from the chunk at `offset`; true when the whole chunk lies in the buffer.
    /// A chunk running past the end is logged as a Warn; a header cut short is passed silently.
    static bool readChunkHeader(const uint8_t* data, size_t size, uint64_t offset, ADTChunkHeader& header);

    static void parseMVER(const uint8_t* data, size_t size, ADTTerrain& terrain);
    static void parseMTEX(const uint8_t* data, size_t size, ADTTerrain& terrain);
    static void parseMMDX(const uint8_t* data, size_t size, ADTTerrain& terrain);
    static void parseMWMO(const uint8_t* data, size_t size, ADTTerrain& terrain);
    static void parseMDDF(const uint8_t* data, size_t size, ADTTerrain& terrain);
    static void parseMODF(const uint8_t* data, size_t size, ADTTerrain& terrain);

    /// Fills chunk `index` (the running MCNK count) from one MCNK payload. An index outside
    /// 0..255 or a payload shorter than its 128-byte header changes nothing.
    static void parseMCNK(const uint8_t* data, size_t size, int index, ADTTerrain& terrain);
    /// 145 heights (580 bytes); sets hasHeights.
    static void parseMCVT(const uint8_t* data, size_t size, ADTChunk& chunk);
    /// 435 bytes of normals.
    static void parseMCNR(const uint8_t* data, size_t size, ADTChunk& chunk);
    /// size / 16 layers, at most four, appended.
    static void parseMCLY(const uint8_t* data, size_t size, ADTChunk& chunk);
    /// The alpha bytes, replacing what alphaMap held.
    static void parseMCAL(const uint8_t* data, size_t size, ADTChunk& chunk);

    /// The tile-wide water chunk: appends each map chunk's liquid instances as water layers.
    static void parseMH2O(const uint8_t* data, size_t size, ADTTerrain& terrain);
    /// Legacy water inside a map chunk: appends at most one layer to chunk `chunkIndex`
    /// (0..255; any other index is ignored).
    static void parseMCLQ(const uint8_t* data, size_t size, int chunkIndex, uint32_t chunkFlags, ADTTerrain& terrain);

    /// The little-endian value at `offset`, or 0 when it does not lie wholly in the buffer.
    static uint32_t readU32(const uint8_t* data, size_t size, uint64_t offset);
    static float readFloat(const uint8_t* data, size_t size, uint64_t offset);
    static uint16_t readU16(const uint8_t* data, size_t size, uint64_t offset);
};

}  // namespace varnu
