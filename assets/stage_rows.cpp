/*
 * Makes one row per step of the profile, in step order, for the job's list. The extraction row is
 * required; a step whose second installation is missing is marked unavailable, with a note saying
 * why.
 */
#include "assets/stage_rows.h"

#include <utility>

namespace varnu::assets {

std::vector<StageRow> makeStageRows(const Profile& profile, bool hasCataclysm, bool hasLegion) {
    std::vector<StageRow> rows;
    rows.reserve(profile.steps.size());
    for (const ProfileStep& step : profile.steps) {
        StageRow row;
        row.name = step.title;
        row.required = step.kind == StepKind::Extract;
        // Need::Game and Need::None steps are never marked unavailable here.
        if (step.need == Need::Cataclysm && !hasCataclysm) {
            row.unavailable = true;
            row.note = "no second installation to borrow from";
        } else if (step.need == Need::LegionOrLater && !hasLegion) {
            row.unavailable = true;
            row.note = "no later installation to take models from";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace varnu::assets
