#include "tools/file_enumeration.h"

#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include <StormLib.h>

#include "storage/path_case.h"
#include "tools/archive_handle.h"

namespace fs = std::filesystem;

namespace varnu::tools {

namespace {

// Files that StormLib keeps inside every archive for itself; they are not game files.
const char* const kInternalNames[] = {"(listfile)", "(attributes)", "(signature)", "(patch_metadata)"};
constexpr char kDbcFolderKey[] = "dbfilesclient\\";
constexpr char kDbcExtension[] = ".dbc";
// The folder listing in the report of a folder without archives stops growing once it is
// longer than this: enough to recognise the folder without flooding the terminal.
constexpr size_t kMaxListingLength = 119;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isInternalName(const std::string& name) {
    for (const char* internal : kInternalNames) {
        if (name == internal) return true;
    }
    return false;
}

bool isDbcTableKey(const std::string& key) {
    return key.size() >= std::strlen(kDbcFolderKey) && key.compare(0, std::strlen(kDbcFolderKey), kDbcFolderKey) == 0 &&
           endsWith(key, kDbcExtension);
}

// The filters of the run's options, applied to every listed name in a fixed order.
class NameFilter {
public:
    explicit NameFilter(const Extractor::Options& options) : options_(options) {
        if (!options.onlySelectedDbc) return;
        for (const std::string& table : selectedDBCNames()) {
            selectedKeys_.insert(normalizeArchivePath("DBFilesClient\\" + table + kDbcExtension));
        }
    }

    bool accepts(HANDLE archive, const std::string& name, const std::string& key) const {
        if (isInternalName(name)) return false;
        if (options_.skipDbc && isDbcTableKey(key)) return false;
        if (!SFileHasFile(archive, name.c_str())) return false;
        if (options_.onlySelectedDbc && selectedKeys_.count(key) == 0) return false;
        return matchesIncludePatterns(key);
    }

private:
    bool matchesIncludePatterns(const std::string& key) const {
        if (options_.includePatterns.empty()) return true;
        for (const std::string& pattern : options_.includePatterns) {
            if (pattern.empty() || key.find(pattern) != std::string::npos) return true;
        }
        return false;
    }

    const Extractor::Options& options_;
    std::unordered_set<std::string> selectedKeys_;
};

// Appends the names of one archive that pass the filter and whose key is new.
void listArchive(HANDLE archive, const NameFilter& filter, std::set<std::string>& seen,
                   std::vector<std::string>& names) {
    SFILE_FIND_DATA data;
    HANDLE find = SFileFindFirstFile(archive, "*", &data, nullptr);
    if (find == nullptr) return;
    do {
        const std::string name(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
        const std::string key = normalizeArchivePath(name);
        if (filter.accepts(archive, name, key) && seen.insert(key).second) {
            names.push_back(name);
        }
    } while (SFileFindNextFile(find, &data));
    SFileFindClose(find);
}

// Tells the user what the folder holds instead of archives, and where to point the tool.
void reportFolderWithoutArchives(const std::string& dataDir) {
    std::cerr << "No MPQ archives found in: " << dataDir << "\n";
    std::error_code error;
    fs::directory_iterator it(dataDir, error);
    uint64_t files = 0;
    uint64_t folders = 0;
    std::string listing;
    while (!error && it != fs::directory_iterator()) {
        std::error_code kindError;
        if (it->is_directory(kindError)) {
            ++folders;
            if (listing.size() <= kMaxListingLength) listing += "  " + it->path().filename().string() + "/";
        } else {
            ++files;
        }
        it.increment(error);
    }
    if (error || files + folders == 0) {
        std::cerr << "  That folder is empty or cannot be read.\n";
        return;
    }
    std::cerr << "  It holds " << files << " file(s) and " << folders << " folder(s):" << listing << "\n";
    std::cerr << "  Point this at the folder holding the .mpq archives - the Data folder of a World of Warcraft "
                 "installation, or the folder that has Data inside it. If the game is still in a .zip or an "
                 "installer, unpack it first.\n";
}

}  // namespace

MpqArchiveSet listExtractionArchives(const Extractor::Options& options) {
    // A folder that cannot be listed holds no archive the extraction could use; the caller
    // reports it as such rather than ending in an exception.
    try {
        return listMpqArchives(options.dataDir, options.expansion, options.locale);
    } catch (const fs::filesystem_error&) {
        return {};
    }
}

std::vector<std::string> selectedDBCNames() {
    return {"AreaTable",       "CharSections",          "CharHairGeosets",  "CharacterFacialHairStyles",
            "BarberShopStyle", "gtBarberShopCostBase",  "CreatureDisplayInfo", "CreatureDisplayInfoExtra",
            "CreatureModelData", "Emotes",             "EmotesText",       "EmotesTextData",
            "Faction",         "FactionTemplate",       "GameObjectDisplayInfo", "ItemDisplayInfo",
            "Light",           "LightParams",           "LightIntBand",     "LightFloatBand",
            "Map",             "SkillLine",             "SkillLineAbility", "Spell",
            "SpellIcon",       "Talent",                "TalentTab",        "TaxiNodes",
            "TaxiPath",        "TaxiPathNode",          "TransportAnimation", "WorldMapArea"};
}

bool hasArchiveKey(const std::unordered_set<std::string>& keys, const std::string& name) {
    return keys.count(normalizeArchivePath(name)) != 0;
}

bool Extractor::enumerateFiles(const Options& options, std::vector<std::string>& names) {
    const MpqArchiveSet archives = listExtractionArchives(options);
    if (archives.empty()) {
        reportFolderWithoutArchives(options.dataDir);
        return false;
    }
    std::cout << "Found " << archives.size() << " MPQ archives\n";
    if (!options.listfile.empty()) std::cout << "  Using external listfile: " << options.listfile << "\n";

    const NameFilter filter(options);
    std::set<std::string> seen;
    // Highest priority first: a file keeps the spelling of the archive that wins it.
    for (auto path = archives.rbegin(); path != archives.rend(); ++path) {
        ArchiveHandle archive;
        if (!archive.open(*path, options.listfile)) {
            std::cerr << "  Failed to open: " << *path << "\n";
            continue;
        }
        if (options.verbose) std::cout << "  Scanning: " << *path << "\n";
        listArchive(archive.get(), filter, seen, names);
    }
    std::cout << "Enumerated " << names.size() << " unique files\n";
    return true;
}

}  // namespace varnu::tools
