#pragma once

// What an archive member name may be before the extraction writes it, and how it is shown.
//
// Member names are outside input. Several names can lead to one file: the archives fold letter
// case, and a name may hold "." components or doubled separators that the file system ignores
// ("A\.\b", "a\\B" and "a\b" are all the file a/b). What text a name may hold is in
// plain_text.h.

#include <string>

#include "tools/plain_text.h"

namespace varnu::tools {

/// The path below the output folder that a member name is written to: outputRelativePath of the
/// name ("/" separators, ASCII letters lower-cased) with empty and "." components dropped. ".."
/// components are kept as they are, so that the target check refuses them.
std::string canonicalRelativePath(const std::string& name);

/// True when `name` has the form of the names StormLib makes up for members that no listfile
/// names: "File", eight digits and a "." ("File00000012.xxx"), "File" in any letter case.
bool hasInventedNameForm(const std::string& name);

}  // namespace varnu::tools
