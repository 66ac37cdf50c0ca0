#pragma once

// Where a pack member installs. Member names come from outside: a name such as "../x",
// "/etc/x" or "C:/x" must never lead a write out of the target folder, so a name is refused
// rather than repaired when any part of it looks like that.

#include <optional>
#include <string>

namespace varnu::assets {

/// The folder inside the target that holds an install's files until all of them are whole, so
/// that whatever a killed install leaves lies in one place, which the next install removes. No
/// member installs into it, and no save packs it.
inline constexpr const char* kInstallStagingFolder = ".varnu-install";

/// The install path of the member `name` below `target`: a first component "Data" dropped, the
/// rest joined to `target` and normalised lexically (the file system is not asked). Nothing
/// when the name is empty, starts with "/" or "\", has a root, has an empty, "." or ".."
/// component or one holding ":", "/" or "\", is "Data" alone, would land outside `target`, or
/// would land in the install's staging folder (kInstallStagingFolder).
std::optional<std::string> packInstallPath(const std::string& target, const std::string& name);

}  // namespace varnu::assets
