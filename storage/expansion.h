#pragma once

// Which game a folder of MPQ archives belongs to, told from the archive names alone.
//
// Ids: "cata" (Cataclysm), "wotlk" (Wrath of the Lich King), "tbc" (The Burning Crusade),
// "turtle" (Turtle WoW), "classic" (the game before its first expansion), and the empty id for
// archives of no known game. They are also the expansion ids listMpqArchives takes.

#include <string>

namespace varnu {

/// The id of the game whose archives `dataDir` holds. Reads file names only (never archive
/// contents) and prints nothing; a missing folder gives the empty id.
std::string detectExpansion(const std::string& dataDir);

}  // namespace varnu
