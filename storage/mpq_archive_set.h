#pragma once

// The MPQ archives of a game installation, in the order the game loads them.
//
// An installation of the MPQ era keeps base archives in its data folder, locale archives in a
// subfolder named after the client's locale (enUS, deDE, ...), and patch or update archives that
// replace files of earlier ones. A reader gives a file found in a later archive precedence over
// the same file in an earlier one, so it searches the set from its end.
//
// Every name is matched without regard to letter case (Data, DATA; DBC.MPQ, dbc.mpq; enUS, ENUS);
// the paths handed out keep the case found on disk.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnu {

/// Full paths of archive files that exist, lowest priority first, without duplicates; empty when
/// nothing matched.
using MpqArchiveSet = std::vector<std::string>;

/// The 11 client locale codes: enUS, enGB, deDE, frFR, esES, esMX, ruRU, koKR, zhCN, zhTW, ptBR.
extern const std::vector<std::string> knownLocales;

/// One numbered update archive of a Cataclysm installation (wow-update-base-NNNNN.mpq in the data
/// folder, <locale>/wow-update-<locale>-NNNNN.mpq in the locale folder).
struct UpdateArchive {
    std::string name;     // the archive key: lower-cased, "enus/..." for a locale archive
    int32_t kind = 0;     // 0 base archive, 1 locale archive
    int64_t number = 0;   // the build number in the file name
};

/// The name prefix under which an update archive of a Cataclysm installation holds the game's
/// files ("base\World\..." for "World\..."): "base\" for wow-update-base-NNNNN.mpq,
/// "<locale>\" for wow-update-<locale>-NNNNN.mpq (the locale spelt as in knownLocales); empty for
/// an archive of any other name. Only the file name of `archivePath` counts, in any letter case.
std::string mpqUpdatePrefix(const std::string& archivePath);

/// Lists the archives of the installation at `dataDir` in load order.
///
/// `dataDir` is the data folder itself, or the installation root whose "Data" subfolder (any
/// letter case) holds the archives; taking the subfolder prints "Reading archives from <folder>"
/// on standard output. `expansion` is "classic", "turtle", "tbc", "wotlk", "cata" (compared with
/// letter case; anything else is read as "wotlk"). An empty `locale` asks for the locale folder to
/// be found, which prints "Using locale archives: <name>" on standard output, or a warning on
/// standard error when there is none; a given locale is used unchanged.
///
/// A folder that does not exist gives an empty set. Throws std::filesystem::filesystem_error when
/// a folder on the way exists but cannot be listed.
MpqArchiveSet listMpqArchives(const std::string& dataDir, const std::string& expansion, const std::string& locale);

/// The name, as on disk, of the first subfolder of `folder` in listing order whose name is one of
/// `knownLocales` in any letter case; empty when there is none, or `folder` is missing or not a
/// folder. Throws std::filesystem::filesystem_error when `folder` exists but cannot be listed.
std::string findLocaleFolder(const std::string& folder);

/// Lower-cased name -> name on disk, for every regular file of `folder` whose extension is ".mpq"
/// in any letter case and whose name does not begin with "._" (Mac resource forks). Of two names
/// that differ only in case, the one listed later wins. Empty when `folder` is missing or not a
/// folder; throws std::filesystem::filesystem_error when it exists but cannot be listed.
std::unordered_map<std::string, std::string> indexMpqFiles(const std::string& folder);

/// Sorts by number, then kind (base before locale), then name in byte order.
void sortUpdateArchives(std::vector<UpdateArchive>& archives);

}  // namespace varnu
