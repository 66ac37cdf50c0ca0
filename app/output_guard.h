#pragma once

// Nothing is ever written into a game installation. A build writes into the output folder, an
// installed pack writes below it, and a saved pack goes beside it; so the output folder must be
// neither an installation nor inside one, and must not hold one (a pack's members could reach
// an installation below it). The wizard disables the buttons that write while this fails.

#include <string>

namespace varnu::assets {

/// Whether `a` and `b` name the same folder or one lies inside the other, comparing whole names
/// of their weakly canonical forms (links that exist are resolved, "." and ".." removed, a
/// trailing separator ignored). False when either is empty.
bool foldersOverlap(const std::string& a, const std::string& b);

/// The one-line reason the output folder cannot be used beside these installation folders, the
/// game folder's first; empty when it can. Empty folder texts are not compared.
std::string outputOverlapReason(const std::string& output, const std::string& gameFolder,
                                const std::string& secondFolder);

}  // namespace varnu::assets
