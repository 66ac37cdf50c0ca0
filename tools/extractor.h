#pragma once

// The extraction of a game's MPQ archives into a tree of loose files with its manifest.json.
//
// A run lists every file that the archive set holds (once per file it becomes, spelled as the
// archive of highest priority lists it, an update archive's files without its name prefix; the
// listing runs in a child process, see archive_listing.h), extracts them on a pool of workers that
// each read through their own read-only handles of the archive set, writes each under its
// output-relative path (lower case, "/" separators) and records its size and CRC-32 in manifest.json,
// merged with the manifest already there. Each file is read in pieces straight into a temporary
// file beside its target and renamed when whole, so a stopped run never leaves a cut file under
// its name, and memory stays the same whatever the files' sizes. A file that update archives
// update is written with their updates applied, or as its earlier copy where they cannot be
// (update_chain.h), which counts as failed: it is not the game's. The archives are only ever
// opened read-only, after our own checks, and an output folder inside the game installation is
// refused: nothing is written into the game.
//
// On request it then writes the selected data tables as CSV and converts the extracted tree into
// the client's open formats (side files beside their sources).
//
// It reports on standard output (progress, summary) and standard error (problems); it writes
// nothing to the process log itself (the readers its optional steps call do) and takes no stop
// flag.

#include <cstdint>
#include <string>
#include <vector>

#include "core/callbacks.h"

namespace varnu::tools {

/// Called with the files done and the files in total; may be called from several workers at once.
using ProgressCallback = varnu::ProgressCallback;

struct ExtractionShared;

/// What a run did with its files, for a caller that reports them in its own words (the build
/// job). Filled in once the workers are through; zeros when the run ended before that.
struct ExtractionCounts {
    uint64_t files = 0;      // to extract
    uint64_t extracted = 0;
    uint64_t skipped = 0;    // nothing to write: empty members and deletion markers
    uint64_t failed = 0;     // could not be read or written: refused names, members the archives
                             // hold where StormLib does not take them, and files left at an
                             // earlier edition included
    uint64_t refused = 0;    // of them: names that lead out of the output folder, never meant to be written
    uint64_t outdated = 0;   // of them: written as an earlier edition, as some of their updates were left out
};

class Extractor {
public:
    struct Options {
        std::string dataDir;              // game folder, or its Data folder
        std::string outputDir;            // output folder
        std::string expansion;            // game id: archive names, per-game folder, manifest
        std::string locale;               // empty: found beside the archives
        bool perExpansionLayout = false;  // write into outputDir/expansions/<expansion>
        int32_t threads = 0;              // below 1: the hardware concurrency (4 when unknown)
        bool verify = false;              // check every manifest entry on disk afterwards
        bool verbose = false;             // one line per archive while listing
        bool dbcToCsv = false;            // selected data tables as CSV after the manifest
        bool skipDbc = false;             // leave out DBFilesClient\*.dbc
        bool onlySelectedDbc = false;     // list only the selected data tables
        std::string csvDir;               // CSV folder; empty: the default one
        std::string referenceManifest;    // files it lists are not extracted again; empty: off
        std::string listfile;             // external listfile added to every archive; empty: none
        std::vector<std::string> includePatterns;  // a key must contain one; empty: all pass
        bool emitPng = false;             // side files beside the extracted sources, by kind
        bool emitJson = false;
        bool emitWom = false;
        bool emitWob = false;
        bool emitTerrain = false;
        ProgressCallback progress;        // may be empty
    };

    /// Extracts the archive set of `options` and writes the manifest. True when the manifest was
    /// written; false when there is no archive or nothing to extract, the output folder lies in
    /// the game installation or cannot be created, no archive opens, or the manifest cannot be
    /// written; and false after the manifest is written when no file at all could be extracted,
    /// an archive of the set would not open, or a selected data table fails to convert to CSV.
    /// Single failed or skipped files, and side files that fail, do not make it false. Whatever
    /// the result, and when the run is stopped halfway, the manifest only lists files as they are
    /// on disk. Exceptions of the standard library (from thread creation or the walk of the tree,
    /// for two) reach the caller.
    static bool run(const Options& options);
    /// run, with what it did with its files in `counts`.
    static bool run(const Options& options, ExtractionCounts& counts);

    /// Appends to `names` the archive names to extract, after the filters of `options`, and
    /// returns true; false, after describing the folder on standard error, when the data folder
    /// holds no archive (or cannot be read). Of names that lead to one file only the first in
    /// priority order is kept; names that cannot be extracted as they stand are left out, each
    /// with a line on standard error: a file whose path is another file's folder, a name
    /// StormLib made up (counted per archive), a name that is not plain UTF-8 text, and a name
    /// that would take the manifest's place. An update archive's names are taken without its
    /// prefix ("base\", "<locale>\"); its members outside the prefix are left out, counted.
    /// The names of members an archive holds where StormLib does not take them (lost_members.h)
    /// are among the names: the run counts each as failed.
    static bool enumerateFiles(const Options& options, std::vector<std::string>& names);

    /// One extraction worker: takes files from the shared list until it is used up.
    static void extractWorker(ExtractionShared& shared);
};

}  // namespace varnu::tools
