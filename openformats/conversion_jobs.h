#pragma once

// Three jobs of the open-format emitter: a BLP texture as a PNG image, an M2 model (with its
// first skin) as a WOM model, and a root WMO building (with its group files) as a WOB building.
// Each reads its sources whole, leaves the reasons of a refusal to the readers and writers it
// calls, and answers true or false; none keeps state, so several run at once on different jobs.
// Every file they write appears only when whole. A folder that cannot be created, or a library
// exception from a reader or writer, is not caught here but reaches the caller.

#include <string>

#include "formats/textures/decoded_image.h"

namespace varnu::tools {

/// The largest side of a texture written as PNG.
constexpr int32_t kMaxPngSide = 8192;

/// Writes the decoded top level of the BLP at `blpPath` as an 8-bit RGBA PNG at `pngPath`. False
/// when the BLP is missing, empty or refused, or the PNG cannot be written whole (no partial
/// file is left).
bool convertBLPToPNG(const std::string& blpPath, const std::string& pngPath);

/// Writes the RGBA pixels of `image` (rows from the top) as a PNG at `pngPath`, creating its
/// folders. False, with nothing written, when a side is not in 1..kMaxPngSide or the pixels are
/// fewer than width x height x 4 bytes; false, leaving no file, when encoding or writing fails.
bool writeImageAsPNG(const DecodedImage& image, const std::string& pngPath);

/// Writes the model at `m2Path`, with the skin beside it (Model.m2 takes Model00.skin; a missing
/// skin is no error), to outputBase + ".wom". False, with nothing written, when the model gives
/// no vertex or no index; else the WOM writer's result.
bool convertM2ToWOM(const std::string& m2Path, const std::string& outputBase);

/// Writes the building whose root is at `wmoPath` to outputBase + ".wob", named after the root's
/// stem. Its group files lie beside the root as castle_000.wmo, castle_001.wmo and so on; one
/// that is missing or empty leaves its group empty. False when the root declares no group;
/// else the WOB writer's result.
bool convertWMOToWOB(const std::string& wmoPath, const std::string& outputBase);

}  // namespace varnu::tools
