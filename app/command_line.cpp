/*
 * Sorts argv into one of four modes in three passes. A help flag anywhere wins first. Then every
 * argument after an optional leading --import-later is checked for stray options. Last,
 * --import-later is checked for its required folder.
 */
#include "app/command_line.h"

#include <string_view>
#include <utility>

namespace varnu::assets {

namespace {

constexpr std::string_view kImportLater = "--import-later";

bool isOption(std::string_view argument) { return !argument.empty() && argument.front() == '-'; }

bool asksForHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

CommandLine mistake(std::string text) { return CommandLine{CommandMode::Mistake, std::move(text)}; }

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        // Help is searched for before any mistake check, so "x --bogus -h" still gives Help.
        if (asksForHelp(argv[i])) return CommandLine{CommandMode::Help, {}};
    }
    // argv[1] converts to a string_view here, so this compares text, not pointers.
    const bool importLater = argc > 1 && argv[1] == kImportLater;
    for (int i = importLater ? 2 : 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // This test comes before the option test so that a misplaced --import-later gets its own
        // message rather than "Unknown option".
        if (argument == kImportLater) return mistake("--import-later comes first, before its folders.");
        if (isOption(argument)) return mistake("Unknown option " + std::string(argument) + ".");
    }
    if (!importLater) return CommandLine{CommandMode::Window, {}};
    // argc below 3 means argv[2], the later installation, is absent: {prog, --import-later} has
    // argc 2.
    if (argc < 3) return mistake("--import-later needs the folder of the later installation.");
    return CommandLine{CommandMode::ImportLater, {}};
}

std::string usageText() {
    return "Usage:\n"
           "  varnu_assets [<game folder> [<second installation> [<output folder>]]]\n"
           "      Opens the window, its folder fields filled with the folders given.\n"
           "  varnu_assets --import-later <later installation> [<output folder> [<game id>]]\n"
           "      Takes better models from a later client into the extraction in <output folder>\n"
           "      (the per-user data folder when left out) for <game id> (wotlk when left out),\n"
           "      without a window.\n"
           "  varnu_assets --help\n"
           "      Shows this text.\n"
           "A folder whose name begins with \"-\" is given as ./-name.\n";
}

}  // namespace varnu::assets
