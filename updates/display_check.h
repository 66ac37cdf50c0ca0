#pragma once

// Whether a later creature model can be dressed from this game's creature display rows, and
// the removal of earlier imports that cannot.
//
// A creature model names no skin textures itself: its texture table holds creature skin slots
// (types 11, 12, 13 = slots 0, 1, 2) that the display rows fill. A later model's skins were
// repainted for its new mesh, so it is taken only when every slot it draws is filled by every
// display row of the model, each named skin exists in the later installation, and each differs
// from the skin this game extracted. The later skins not yet in `override` are handed back to
// be written there.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/callbacks.h"
#include "updates/creature_displays.h"

namespace varnu::assets {

class ModelSource;

/// A file to write: its name relative to the folder it goes into ("/" form) and its bytes.
struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

struct DisplayCheck {
    bool ok = false;
    std::string reason;            // why not, for the log; empty when ok
    std::vector<NamedFile> files;  // when ok: later skins for `override`, names in byte order
};

/// Checks the display rows of `modelPath` (a LocalModel's path) for the skin `slots` (0 to 2)
/// that the later model draws. Reads skins from `source` and from `indexRoot` and `overrideDir`
/// on disk; writes nothing. The reasons, exactly: "no display row names its skins", "it draws a
/// skin a display row leaves empty", "the later install has no " + name, name + " was not
/// repainted for the later mesh". A skin name that is absolute or has a ".." component is never
/// read: the later install is taken to lack it.
DisplayCheck checkDisplayRows(const CreatureDisplays& displays, ModelSource& source, const std::string& indexRoot,
                              const std::filesystem::path& overrideDir, const std::string& modelPath,
                              const std::vector<int32_t>& slots);

/// Removes the model file `file` (an earlier import) and, only when that removed it, its
/// numbered skins and animations beside it (the model's stem, then only digits and "-", then
/// ".skin" or ".anim", in any letter case); adds 1 to `removed` and writes "    removed an
/// earlier import of " + name + ": " + reason to `log` when set.
void removeEarlierImport(const std::filesystem::path& file, uint64_t& removed, const LogSink& log,
                         const std::string& name, const std::string& reason);

}  // namespace varnu::assets
