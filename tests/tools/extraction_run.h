#pragma once

// Helpers shared by the extraction tests: a run with its standard output and standard error
// captured, and the options a build passes for the fixture installation.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/tree_snapshot.h"
#include "tools/extractor.h"

namespace varnu::test {

struct RunResult {
    bool ok = false;
    std::string out;
    std::string err;
    tools::ExtractionCounts counts;
};

inline RunResult runExtraction(const tools::Extractor::Options& options) {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    RunResult result;
    result.ok = tools::Extractor::run(options, result.counts);
    result.out = out.text();
    result.err = err.text();
    return result;
}

/// What a build passes, with one worker so that messages come in file-list order.
inline tools::Extractor::Options buildOptions(const std::string& dataDir, const std::string& outputDir) {
    tools::Extractor::Options options;
    options.dataDir = dataDir;
    options.outputDir = outputDir;
    options.expansion = "wotlk";
    options.perExpansionLayout = true;
    options.threads = 1;
    return options;
}

/// What a build passes for a game folder of archives alone, without a locale folder: naming the
/// locale keeps the listing's warning about a missing one out of the transcript.
inline tools::Extractor::Options plainOptions(const std::string& dataDir, const std::string& outputDir,
                                              int32_t threads = 1) {
    tools::Extractor::Options options = buildOptions(dataDir, outputDir);
    options.locale = "enUS";
    options.threads = threads;
    return options;
}

/// True when `text` holds `line` followed by a line feed.
inline bool hasLine(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

/// How many times `fragment` stands in `text`, overlaps counted.
inline size_t countOf(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
}

/// A path as the extractor's messages quote it, for paths that hold no double quote or backslash.
inline std::string quoted(const std::string& path) { return "\"" + path + "\""; }

/// Output-relative path -> content of every regular file below `folder`, manifest.json aside.
inline std::map<std::string, std::vector<uint8_t>> filesBelow(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files = treeSnapshot(folder);
    files.erase("manifest.json");
    return files;
}

}  // namespace varnu::test
