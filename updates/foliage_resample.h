#pragma once

// The second half of the "Sharper foliage" update: for every texture the scan listed, a sharper
// copy at `factor` times its size, written as a DXT5 DDS file beside it under the texture's name
// with the extension ".dds". The texture itself is never touched, so deleting the DDS files
// undoes the update, and a texture whose DDS file exists is not worked on again.
//
// Per texture: colour bleed (6 passes, alpha 8 and below takes its neighbours' colour), coverage
// at alpha 0.5, Lanczos enlargement, unsharp mask (radius factor, at least 1; amount 0.45),
// coverage match of the enlarged image, mip chain, DDS. The enlarged sides are capped at the
// largest side the tool's DDS reader accepts (8192): a larger texture counts as failed before
// anything is allocated for it. A DDS file appears only when whole (written beside it under a
// temporary name and renamed), so a failed write never leaves a file that would count as done.

#include <atomic>
#include <cstdint>

#include "core/callbacks.h"
#include "updates/foliage_scan.h"

namespace varnu::assets {

struct ResampleCounts {
    uint64_t written = 0;      // DDS files written
    uint64_t failed = 0;       // reading, decoding, enlarging, encoding or writing failed
    uint64_t alreadyDone = 0;  // a DDS file already stood there
};

/// Works through `scan.textures` in order on the calling thread, reading `stop` before each
/// texture and returning the counts so far once it is set (a null flag never stops). Every
/// texture reached adds 1 to exactly one count. After every 25th file written, `log` (when set)
/// gets "    <written> of <listed> textures".
ResampleCounts resampleFoliageTextures(const FoliageScan& scan, int32_t factor, const LogSink& log,
                                       const std::atomic<bool>* stop);

}  // namespace varnu::assets
