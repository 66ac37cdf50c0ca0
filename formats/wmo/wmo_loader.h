#pragma once

// Reads WMO buildings: the root file into a WMOModel, then each group file into its slot.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/wmo/wmo_model.h"

namespace varnu {

class WMOLoader {
public:
    /// Reads a root file. Never fails outright: a damaged file gives a model with fewer or no
    /// parts (logged), and nGroups 0, which callers treat as failure. `groups` always holds
    /// exactly nGroups empty slots, nGroups being clamped to WMOModel::kMaxGroups.
    static WMOModel load(const std::vector<uint8_t>& data);

    /// Reads one group file into model.groups[groupIndex], touching nothing else of the model;
    /// lists are appended to, so a second call adds to the same group. Returns true when the
    /// group then has both vertices and indices; false (logged) for an index without a slot, a
    /// file under 20 bytes, or a file without usable geometry.
    static bool loadGroup(const std::vector<uint8_t>& data, WMOModel& model, uint32_t groupIndex);
};

/// The bytes from `offset` up to the first NUL or the end of `data`, whichever comes first; empty
/// when the offset is at or past the end. Bounded by the buffer, not by any chunk.
std::string readCStringAt(const std::vector<uint8_t>& data, uint32_t offset);

}  // namespace varnu
