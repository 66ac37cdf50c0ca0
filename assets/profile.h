#pragma once

// A build plan: one game and the updates ticked for it, as the ordered steps the job runs. The
// extraction always comes first; imports follow in table order and sharpening goes last, since
// it works on whatever the earlier steps put in place. The plan also says which installations
// it needs, so the wizard can tell the user what is missing before anything starts.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/game_tables.h"

namespace varnu::assets {

/// What a step does; held in a signed 32-bit integer.
namespace StepKind {
inline constexpr int32_t Extract = 0;  // the only kind the job treats as required
inline constexpr int32_t Sharpen = 1;
inline constexpr int32_t Import = 2;
}  // namespace StepKind

/// Which installation a step needs; held in a signed 32-bit integer. Values outside 1..3 count
/// as met.
namespace Need {
inline constexpr int32_t None = 0;
inline constexpr int32_t Game = 1;           // the game folder holds MPQ archives
inline constexpr int32_t Cataclysm = 2;      // the second installation holds MPQ archives
inline constexpr int32_t LegionOrLater = 3;  // the second installation is a CASC client
}  // namespace Need

struct ProfileStep {
    int32_t kind = StepKind::Extract;
    int32_t need = Need::None;
    std::string title;   // the stage's name in the job's list and log
    std::string detail;  // travels with the plan; nothing displays it
    std::string source;  // expansion to extract, or the update's sourceGame
    std::vector<std::string> categories;  // import categories in order; empty otherwise
    int32_t minutes = 0;
};

struct Profile {
    std::string id;  // game id, then "-" + each update id taken, in update table order
    std::string name;
    std::string version;
    std::string description;
    std::string expansion;  // folder under "expansions" that later steps work in
    std::vector<ProfileStep> steps;

    /// The sum of the steps' minutes.
    int32_t totalMinutes() const;
    /// Every non-zero need of the steps, each once, in order of first appearance.
    std::vector<int32_t> needs() const;
};

/// True when `a` goes before `b`: a is not a sharpening and b is. Extract and Import rank the
/// same, so a stable sort keeps their order.
bool stepOrderLess(const ProfileStep& a, const ProfileStep& b);

/// The plan for `game` (a row of the game table) with the updates of `chosenUpdateIds` that
/// apply to it. Order and repeats of the ids do not matter; unknown ids are passed over.
Profile buildProfile(const GameEntry& game, const std::vector<std::string>& chosenUpdateIds);

/// Whether `need` is met by the three facts; `why` (when given) receives the message of an
/// unmet need and is cleared otherwise.
bool needMet(int32_t need, bool gameReady, bool hasCataclysm, bool hasLegion, std::string* why);

/// Whether every need of `profile` is met; `why` (when given) receives the message of the first
/// unmet need in the order of Profile::needs and is cleared otherwise.
bool canBuild(const Profile& profile, bool gameReady, bool hasCataclysm, bool hasLegion, std::string* why);

}  // namespace varnu::assets
