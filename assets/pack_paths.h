#pragma once

// Where a pack member installs. Member names come from outside: a name such as "../x",
// "/etc/x" or "C:/x" must never lead a write out of the target folder, so a name is refused
// rather than repaired when any part of it looks like that.

#include <optional>
#include <string>

namespace varnu::assets {

/// The install path of the member `name` below `target`: a first component "Data" dropped, the
/// rest joined to `target` and normalised lexically (the file system is not asked). Nothing
/// when the name is empty, starts with "/" or "\", has a root, has an empty, "." or ".."
/// component or one holding ":", "/" or "\", is "Data" alone, or would land outside `target`.
std::optional<std::string> packInstallPath(const std::string& target, const std::string& name);

}  // namespace varnu::assets
