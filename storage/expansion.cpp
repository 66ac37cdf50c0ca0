#include "storage/expansion.h"

#include <filesystem>
#include <unordered_set>

#include "storage/path_case.h"

namespace fs = std::filesystem;

namespace varnu {

std::string detectExpansion(const std::string& dataDir) {
    // Every test below is a question about the same folder: list it once.
    const std::unordered_set<std::string> files = regularFileNamesNoCase(dataDir);
    const auto has = [&files](const std::string& name) { return files.count(name) != 0; };

    // The client after Cataclysm ships expansion4.mpq beside expansion3.mpq, art.mpq and
    // world.mpq; it must not pass for Cataclysm, whose archives it does not share.
    if (!has("expansion4.mpq")) {
        if (has("expansion3.mpq")) return "cata";
        if (has("art.mpq") && has("world.mpq")) return "cata";
    }
    if (has("lichking.mpq")) return "wotlk";
    if (has("expansion.mpq")) return "tbc";
    if (!has("dbc.mpq") && !has("terrain.mpq")) return "";

    // Turtle WoW is a classic client with its own executable and extra numbered patches. The
    // parent is read from the path's text: for "Data/" it is the Data folder itself.
    if (hasFileNoCase(fs::path(dataDir).parent_path().string(), "TurtleWoW.exe")) return "turtle";
    std::string suffixes = "89";
    for (char c = 'a'; c <= 'z'; ++c) suffixes += c;
    for (char suffix : suffixes) {
        if (has(std::string("patch-") + suffix + ".mpq")) return "turtle";
    }
    return "classic";
}

}  // namespace varnu
