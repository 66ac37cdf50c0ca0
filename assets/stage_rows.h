#pragma once

// The stage list of a build: one row per step of a plan, which the job fills in as it runs and
// the wizard shows, before a build as the plan and during one as its progress.

#include <string>
#include <vector>

#include "assets/profile.h"

namespace varnu::assets {

struct StageRow {
    std::string name;          // the step's title
    bool required = false;     // an extraction: when it fails the build stops
    bool done = false;         // dealt with: run to its end, skipped, or refused as of unknown kind
    bool ok = false;           // succeeded; a skipped stage counts as ok
    bool unavailable = false;  // needs a second installation the user has not supplied
    std::string note;          // why the row is unavailable; empty otherwise
};

/// One row per step of `profile`, in its order. A step that needs a Cataclysm installation
/// while `hasCataclysm` is false, or a Legion-or-later one while `hasLegion` is false, is marked
/// unavailable with a note saying so. An empty plan gives an empty list.
std::vector<StageRow> makeStageRows(const Profile& profile, bool hasCataclysm, bool hasLegion);

}  // namespace varnu::assets
