// varnu_assets: builds the asset tree of the Varnu client out of a game installation. With
// "--import-later" and a later installation it runs the console import; with "--help" it shows
// how it is called; otherwise it opens the window (command_line.h).

#include <iostream>

#include "app/command_line.h"
#include "app/console_import.h"
#include "app/window.h"

int main(int argc, char** argv) {
    using namespace varnu::assets;
    const CommandLine line = readCommandLine(argc, argv);
    switch (line.mode) {
        case CommandMode::Help:
            std::cout << usageText() << std::flush;
            return 0;
        case CommandMode::Mistake:
            std::cerr << line.mistake << '\n' << usageText() << std::flush;
            return kUsageExitCode;
        case CommandMode::ImportLater: return importLaterMain(argc, argv);
        case CommandMode::Window: break;
    }
    return runWindow(argc, argv);
}
