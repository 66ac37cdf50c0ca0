#pragma once

// Where an extracted file goes. Archive member names are outside input: a name such as
// "..\..\x" or "\etc\x" must not lead a write, or a read during verification, out of the output
// folder, so every target is built from checked components.

#include <optional>
#include <string>

#include "core/ascii_case.h"
#include "tools/manifest.h"

namespace varnu::tools {

/// One byte of an archive name as it stands in the output-relative path: "\" as "/", an ASCII
/// capital letter as its small letter, any other byte as it is.
inline char outputPathChar(char c) { return c == '\\' ? '/' : asciiLower(c); }

/// The output-relative path of an archive name: every "\" turned into "/", then every ASCII
/// capital letter into its small letter ("World\Maps\X.adt" -> "world/maps/x.adt").
std::string outputRelativePath(const std::string& name);

/// `folder` joined, component by component, with the "/"-separated `relative`; empty and "."
/// components are dropped. Nothing when `relative` is absolute, has a ".." component, or names
/// no component at all (it would be the folder itself).
std::optional<std::string> containedPath(const std::string& folder, const std::string& relative);

/// True when a file at `relative` (lower case, "/" separators, as canonicalRelativePath makes
/// it) would stand in the place of the extraction's manifest or of its temporary file, or make a
/// folder of either: its first component is "manifest.json" or begins with "manifest.json.tmp".
/// Such a folder would make every later write of the manifest fail.
bool isManifestPlace(const std::string& relative);

/// True when an extraction may write a file at `relative` (as canonicalRelativePath makes it):
/// plain text (plain_text.h), a path containedPath takes, and not in the manifest's place.
bool isValidOutputPath(const std::string& relative);

/// How a target is named in messages: `folder` and `relative` joined as text, whether or not the
/// result would be refused.
std::string describeTarget(const std::string& folder, const std::string& relative);

/// `path` between double quotes, with a backslash put before every double quote and backslash,
/// and every byte that is a control character or not UTF-8 written as \xNN (printableQuoted).
std::string quotedPath(const std::string& path);

}  // namespace varnu::tools
