#pragma once

// The compiled-in choices the wizard offers: five games to extract and four optional updates to
// lay over an extraction. Both tables are built on first use and never change afterwards, so
// references and pointers into them stay valid for the whole run.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

/// One game the tool can extract.
struct GameEntry {
    std::string id;           // what the wizard stores and what a plan's id begins with
    std::string name;         // display name; the extraction step is "Extract " + name
    std::string version;      // client version shown beside the name
    std::string description;  // one sentence about the client
    std::string expansion;    // archive set to extract and folder under "expansions"; equals id
    int32_t minutes = 0;      // estimated minutes of the extraction
};

/// One optional update laid over an extraction.
struct UpdateEntry {
    std::string id;
    std::string title;        // checkbox label and plan step title
    std::string summary;      // one line under the checkbox
    std::string description;  // becomes the plan step's detail
    int32_t kind = 0;         // a StepKind value (profile.h)
    int32_t need = 0;         // a Need value (profile.h)
    std::string sourceGame;   // expansion read through MPQ archives; empty for CASC and sharpening
    std::vector<std::string> categories;     // model categories, one import pass each, in order
    int32_t minutes = 0;
    std::vector<std::string> excludedGames;  // game ids the update is not offered for

    /// False when `game`'s id is one of excludedGames (byte for byte), true otherwise.
    bool appliesTo(const GameEntry& game) const;
};

/// The five games, in the order the wizard lists them.
const std::vector<GameEntry>& games();
/// The four optional updates, in the order the wizard lists them and plans name them.
const std::vector<UpdateEntry>& updates();

/// The first game whose id equals `id` byte for byte; null when none does.
const GameEntry* findGame(const std::string& id);
/// The first update whose id equals `id` byte for byte; null when none does.
const UpdateEntry* findUpdate(const std::string& id);

}  // namespace varnu::assets
