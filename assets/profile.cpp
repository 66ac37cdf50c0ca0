/*
 * Turns a game row and the chosen update ids into a Profile and checks whether the installations
 * at hand can run it. The extraction step goes first; the updates that apply follow in the order
 * of the updates() table; a stable sort then moves sharpening steps to the end. needs() gathers
 * the installations the steps ask for, and canBuild checks them one by one through needMet.
 */
#include "assets/profile.h"

#include <algorithm>

namespace varnu::assets {

namespace {

const char* const kExtractDetail =
    "Reads the archives and writes a tree of loose files. Nothing is written into the game install itself.";

bool chosen(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

int32_t Profile::totalMinutes() const {
    int32_t total = 0;
    for (const ProfileStep& step : steps) total += step.minutes;
    return total;
}

std::vector<int32_t> Profile::needs() const {
    std::vector<int32_t> result;
    for (const ProfileStep& step : steps) {
        // A need already listed is skipped, so each appears once, at the place of the first step
        // that asks for it.
        if (step.need != Need::None && std::find(result.begin(), result.end(), step.need) == result.end()) {
            result.push_back(step.need);
        }
    }
    return result;
}

bool stepOrderLess(const ProfileStep& a, const ProfileStep& b) {
    // Only a non-sharpening step ranks before a sharpening one, so a stable sort turns Sharpen,
    // Import into Import, Sharpen.
    return a.kind != StepKind::Sharpen && b.kind == StepKind::Sharpen;
}

Profile buildProfile(const GameEntry& game, const std::vector<std::string>& chosenUpdateIds) {
    Profile plan;
    plan.id = game.id;
    plan.name = game.name;
    plan.version = game.version;
    plan.description = game.description;
    plan.expansion = game.expansion;

    plan.steps.push_back(
        {StepKind::Extract, Need::Game, "Extract " + game.name, kExtractDetail, game.expansion, {}, game.minutes});

    for (const UpdateEntry& update : updates()) {
        // Walking the table rather than the ids is what makes their order and repeats not matter:
        // game "g" with updates "a" and "b" taken gets id "g-a-b".
        if (!chosen(chosenUpdateIds, update.id) || !update.appliesTo(game)) continue;
        plan.id += "-" + update.id;
        plan.steps.push_back({update.kind, update.need, update.title, update.description, update.sourceGame,
                              update.categories, update.minutes});
    }

    // The extraction stays first whatever it is; only the steps after it are ordered.
    if (plan.steps.size() >= 2) std::stable_sort(plan.steps.begin() + 1, plan.steps.end(), stepOrderLess);
    return plan;
}

bool needMet(int32_t need, bool gameReady, bool hasCataclysm, bool hasLegion, std::string* why) {
    // A need outside 1..3 sets no message, so it counts as met.
    const char* message = nullptr;
    if (need == Need::Game && !gameReady) message = "Point at the game you want to extract first.";
    if (need == Need::Cataclysm && !hasCataclysm) message = "Needs a Cataclysm installation as well.";
    if (need == Need::LegionOrLater && !hasLegion) message = "Needs a Legion or later installation as well.";
    if (why) *why = message ? message : "";
    return message == nullptr;
}

bool canBuild(const Profile& profile, bool gameReady, bool hasCataclysm, bool hasLegion, std::string* why) {
    for (int32_t need : profile.needs()) {
        if (!needMet(need, gameReady, hasCataclysm, hasLegion, why)) return false;
    }
    // With no needs at all the loop never ran, so `why` is cleared here.
    if (why) why->clear();
    return true;
}

}  // namespace varnu::assets
