#pragma once

// Counts the model files (".m2", in any case) below a folder, for the inventory, which the
// window asks for several times a frame: an imported tree holds tens of thousands of files.
//
// The walk reads each folder's listing once and takes an entry's type from the listing itself;
// only an entry the listing does not type, or a link, costs a status call (links are followed
// to tell a file, never walked into as folders). Folders are opened relative to their parent,
// so no path is built per entry.

#include <cstdint>
#include <string>

namespace varnu::assets {

/// Regular files anywhere below `folder` whose name, lower-cased, is longer than three bytes and
/// ends in ".m2"; links to files count, links to folders are not followed. The walk ends
/// quietly at its first error (a folder that does not open or list) with what it has counted.
uint64_t countModelFiles(const std::string& folder);

}  // namespace varnu::assets
