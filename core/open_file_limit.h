#pragma once

// The number of files the process may hold open. An extraction holds every archive of the game
// open once per worker, twice over (StormLib's handle and our own reader's), and once more per
// worker for the chain that applies update archives: a Cataclysm installation of about fifty
// archives on eight or more cores passes the usual soft limit of 1,024, while the hard limit the
// system allows is far higher.

#include <cstdint>

namespace varnu {

/// Raises the process's soft limit of open files to its hard limit, but no higher than
/// kOpenFileLimitWanted; never lowers it. Returns the soft limit in force afterwards (0 when it
/// cannot be read).
uint64_t raiseOpenFileLimit();

/// More than any extraction holds open; a hard limit of "unlimited" is not taken at its word.
inline constexpr uint64_t kOpenFileLimitWanted = 65536;

}  // namespace varnu
