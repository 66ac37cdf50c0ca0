#pragma once

// Converts an extracted tree into the client's open formats in one pass: walks a folder, queues
// one job per source of a chosen kind, converts the queue on a pool of worker threads and adds
// the outcome to an OpenFormatStats. Every side file lies beside its source, under the source's
// name with the new extension (Foo.BLP gives Foo.png):
//
//   kind     source (extension in any case)   side files
//   Png      .blp                             .png
//   Json     .dbc                             .json
//   Wom      .m2 (with its 00.skin)           .wom
//   Wob      .wmo root, not a group file      .wob (reads the root's group files)
//   Terrain  .adt                             .whm, .wot, .woc
//
// A group file of a building is a .wmo whose name ends in "_", three decimal digits and the
// extension (castle_000.wmo); its root converts it. Any other .wmo (tent_inn.wmo) is a root.
// The emitter prints nothing and reports no progress; the readers and writers the jobs call log
// their own reasons.

#include <cstdint>
#include <string>

namespace varnu::tools {

/// Counts of one or more passes. The caller zeroes the record; a pass only adds to it.
struct OpenFormatStats {
    uint32_t pngOk = 0;
    uint32_t pngFailed = 0;
    uint32_t jsonOk = 0;
    uint32_t jsonFailed = 0;
    uint32_t womOk = 0;
    uint32_t womFailed = 0;
    uint32_t wobOk = 0;
    uint32_t wobFailed = 0;
    uint32_t terrainOk = 0;
    uint32_t terrainFailed = 0;
    uint32_t terrainOkMirror = 0;      // receives what terrainOk receives
    uint32_t terrainFailedMirror = 0;  // receives what terrainFailed receives
    uint32_t skippedUpToDate = 0;      // sources whose output was at least as new as they are
};

enum class OpenFormatKind : uint32_t { Png = 0, Json = 1, Wom = 2, Wob = 3, Terrain = 4 };

/// One queued source.
struct OpenFormatJob {
    std::string sourcePath;  // as the walk yields it
    std::string outputBase;  // sourcePath less its extension; the converters add theirs
    OpenFormatKind kind = OpenFormatKind::Png;
};

/// Converts every source below `outDir` whose kind is switched on. `threads` workers (0: the
/// hardware concurrency, 1 when unknown) share the jobs; all are joined before it returns. With
/// `skipUpToDate`, a source whose tested output (the .png, .json, .wom, .wob or, for terrain,
/// the .whm) is at least as new as it is left out and counted in `skippedUpToDate`. A failed
/// job counts as failed of its kind; a standard exception inside a job is logged at Error as
/// "Unhandled exception in worker: " and its text, and counts the same. Does nothing when
/// `outDir` does not exist or no kind is on. Errors of the walk raise the file system's
/// exception with no job run; when a worker cannot be started, no further job is handed out,
/// the workers running are joined, their counts are added and the error is raised.
void emitOpenFormats(const std::string& outDir, bool png, bool json, bool wom, bool wob, bool terrain,
                     OpenFormatStats& stats, uint32_t threads, bool skipUpToDate);

}  // namespace varnu::tools
