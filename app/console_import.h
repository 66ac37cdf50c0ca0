#pragma once

// The console mode, without a window:
//
//   varnu_assets --import-later <later installation> [<output folder> [<game id>]]
//
// takes better models from a later client's CASC storage into an extraction that already exists
// (<output folder>/expansions/<game id>): it clears stale texture names of earlier imports, then
// imports the categories "creature", "world" and "item". Progress and results go to standard
// output, a line at a time and flushed at once; failures go to standard error. The output folder
// defaults to the App's default output folder, the game id to "wotlk".
//
// Nothing is ever written into an installation, so an output folder that is the later
// installation, or lies inside it, is refused before anything is read or written.

#include <string>

namespace varnu::assets {

/// The console mode's whole run over `argv` (see above); returns the exit code, 0 or 1.
/// Expects a command line that readCommandLine (command_line.h) reads as ImportLater.
int importLaterMain(int argc, const char* const* argv);

/// Imports from the CASC storage at `later` into outputDir/expansions/expansion. True when it
/// failed: the output lies inside the later installation, there is no extraction folder (or its
/// status cannot be read), no folder stands at `later` or it cannot be read (both checked before anything is cleaned
/// up), or
/// the storage does not open; the reason is on standard error.
bool runImportLater(const std::string& later, const std::string& outputDir, const std::string& expansion);

/// Writes `text` and a line feed to standard output and flushes it.
void printLine(const char* text);

}  // namespace varnu::assets
