/*
 * Runs the two closing steps of an extraction: the selected data tables found under the output
 * folder are converted to CSV, and the extracted tree is turned into open-format side files. Each
 * step prints a header line, works through its inputs, and prints a summary. Failures are counted
 * rather than stopping the run. somethingAt gives the table lookup a check that cannot throw, and
 * printKindLine formats the one count line each emitted kind gets.
 */
#include "tools/extraction_side_steps.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/ascii_case.h"
#include "openformats/dbc_to_csv.h"
#include "openformats/open_format_emitter.h"
#include "tools/file_enumeration.h"

namespace varnu::tools {

namespace {

// An error while checking, such as a denied permission, counts as nothing being there, so the
// lookup never throws.
bool somethingAt(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Prints the label and the ok count, adding the failed count only when some failed: 3 and 0 give
// "<label>3 ok".
void printKindLine(const char* label, uint32_t ok, uint32_t failed) {
    std::cout << label << ok << " ok";
    if (failed != 0) std::cout << ", " << failed << " failed";
    std::cout << "\n";
}

}  // namespace

bool writeSelectedTablesAsCSV(const Extractor::Options& options, const std::string& outputFolder) {
    std::cout << "Converting selected DBCs to CSV for committing...\n";
    const std::string sourceFolder = outputFolder + "/dbfilesclient";
    const std::string targetFolder =
        options.csvDir.empty() ? options.outputDir + "/expansions/" + options.expansion + "/db" : options.csvDir;

    uint32_t converted = 0;
    uint32_t missing = 0;
    uint32_t failed = 0;
    for (const std::string& name : selectedDBCNames()) {
        // The extraction writes lower-case names; a tree from elsewhere may keep the listed case.
        std::string tablePath = sourceFolder + "/" + toLower(name) + ".dbc";
        if (!somethingAt(tablePath)) tablePath = sourceFolder + "/" + name + ".dbc";
        // When neither spelling exists, the table is named on standard error and counted as
        // missing.
        if (!somethingAt(tablePath)) {
            std::cerr << "  Missing extracted DBC: " << tablePath << "\n";
            ++missing;
            continue;
        }
        if (convertDBCToCSV(tablePath, targetFolder + "/" + name + ".csv")) {
            ++converted;
        } else {
            ++failed;
        }
    }

    std::cout << "DBC CSV conversion: " << converted << " ok";
    if (missing != 0) std::cout << ", " << missing << " missing";
    // Only a failed conversion makes the step return false; missing tables are reported but still
    // allow true.
    if (failed != 0) {
        std::cout << ", " << failed << " failed\n";
        std::cerr << "DBC CSV conversion failed for some files\n";
        return false;
    }
    std::cout << "\n";
    return true;
}

void writeSideFiles(const Extractor::Options& options, const std::string& outputFolder) {
    std::cout << "Emitting varnu open-format side-files...\n";
    OpenFormatStats stats;
    emitOpenFormats(outputFolder, options.emitPng, options.emitJson, options.emitWom, options.emitWob,
                    options.emitTerrain, stats, 0, false);
    // A line is printed only for a kind switched on, so counts of kinds not emitted stay unshown.
    if (options.emitPng) printKindLine("  PNG (BLP→PNG)     : ", stats.pngOk, stats.pngFailed);
    if (options.emitJson) printKindLine("  JSON (DBC→JSON)   : ", stats.jsonOk, stats.jsonFailed);
    if (options.emitWom) printKindLine("  WOM (M2→WOM)      : ", stats.womOk, stats.womFailed);
    if (options.emitWob) printKindLine("  WOB (WMO→WOB)     : ", stats.wobOk, stats.wobFailed);
    if (options.emitTerrain) printKindLine("  WHM/WOT/WOC (ADT) : ", stats.terrainOk, stats.terrainFailed);
}

}  // namespace varnu::tools
