#pragma once

// How varnu_assets is called, read before anything else is done (usageText shows it):
//
//   varnu_assets [<game folder> [<second installation> [<output folder>]]]            the window
//   varnu_assets --import-later <later installation> [<output folder> [<game id>]]    no window
//   varnu_assets --help                                                                (or -h)
//
// Every argument that begins with "-" is an option, wherever it stands: "--help" or "-h" asks for
// the usage (on standard output, exit code 0) even beside a mistake; any other the tool does not
// know, "--import-later" anywhere but first, or "--import-later" without its folder is a mistake
// (a line saying which, then the usage, on standard error, exit code 2). A folder whose name
// begins with "-" is given as ./-name. Arguments past the last one a form takes are ignored.

#include <string>

namespace varnu::assets {

/// The exit code of a command line the tool cannot take.
constexpr int kUsageExitCode = 2;

enum class CommandMode {
    Window,       // runWindow
    ImportLater,  // importLaterMain
    Help,         // the usage on standard output
    Mistake,      // CommandLine::mistake and the usage on standard error
};

struct CommandLine {
    CommandMode mode = CommandMode::Window;
    std::string mistake;  // Mistake: what is wrong, one line without its line feed
};

/// Reads `argv` (argv[0] is the program) as above.
CommandLine readCommandLine(int argc, const char* const* argv);

/// How the tool is called, a few lines each ending in a line feed.
std::string usageText();

}  // namespace varnu::assets
