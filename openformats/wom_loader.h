#pragma once

// WOMLoader: tests for, writes, reads and looks up WOM files (the layout is in wom_model.h).
// Every operation takes the file's path without its extension and appends ".wom" itself.
//
// Reading checks each count before it sizes a list from it: against the format's limits, and
// against the bytes the file has left. The reader stops at the first read that passes the end
// of the file; a section that the file does not hold whole is left empty and nothing after it is
// read, while the sections read before it are kept.

#include <cstdint>
#include <string>
#include <vector>

#include "openformats/wom_model.h"

namespace varnu {

class WOMLoader {
public:
    /// Whether anything (a file or any other entry) stands at outputBase + ".wom". A status query
    /// that fails for another reason than absence raises the file system's error.
    static bool exists(const std::string& outputBase);

    /// Writes `model` to outputBase + ".wom" in the variant its content calls for (its `version`
    /// is not consulted), capping every count to the format's limits, replacing NaN and infinite
    /// values, zeroing indices past the written vertices, unlinking parents past the written
    /// bones and leaving out batches whose range or texture lies outside the model. The missing
    /// folders are created; the file appears only when whole. False, with nothing logged and any
    /// earlier file left as it was, when it cannot be written; else one Info line.
    static bool save(const WOMModel& model, const std::string& outputBase);

    /// The model in outputBase + ".wom"; the empty model, with nothing logged, when the file
    /// cannot be read or its magic is no WOM magic, and with one Error line when a header count,
    /// the name or a texture path passes its limit. Texture paths that could leave their folder
    /// are logged at Warn and kept as empty strings; batches outside the mesh are logged at Warn
    /// and dropped. One Info line after a read.
    static WOMModel load(const std::string& outputBase);

    /// The first model with vertices and indices found for `name` (cut at its last dot,
    /// backslashes made slashes) under each root in turn (the root and the name are joined as
    /// they are, so roots end in "/"), then under "custom_zones/models/" and "output/models/" of
    /// the working folder; the empty model when none is.
    static WOMModel find(const std::string& name, const std::vector<std::string>& roots);
};

/// The reading half of WOMLoader::load: the model in `bytes`, the whole content of the WOM file
/// at `outputBase` + ".wom" (`outputBase` only names the file in log lines).
WOMModel parseWOM(const std::vector<uint8_t>& bytes, const std::string& outputBase);

}  // namespace varnu
