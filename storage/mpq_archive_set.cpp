#include "storage/mpq_archive_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <system_error>
#include <tuple>

#include "storage/path_case.h"

namespace fs = std::filesystem;

namespace varnu {

const std::vector<std::string> knownLocales = {"enUS", "enGB", "deDE", "frFR", "esES", "esMX",
                                               "ruRU", "koKR", "zhCN", "zhTW", "ptBR"};

namespace {

// The archive names of one game, lower-cased. Base names load first, in table order; then, for
// each locale prefix, <locale>/<prefix><locale>.mpq; then the patches.
struct ExpansionNames {
    std::vector<std::string> baseNames;
    std::vector<std::string> localePrefixes;
};

const ExpansionNames& namesFor(const std::string& expansion) {
    static const ExpansionNames kClassic = {
        {"base.mpq", "backup.mpq", "dbc.mpq", "fonts.mpq", "interface.mpq", "misc.mpq", "model.mpq", "sound.mpq",
         "speech.mpq", "terrain.mpq", "texture.mpq", "wmo.mpq"},
        {}};
    static const ExpansionNames kCata = {
        {"base-win.mpq", "base-osx.mpq", "art.mpq", "world.mpq", "world2.mpq", "expansion1.mpq", "expansion2.mpq",
         "expansion3.mpq", "sound.mpq", "alternate.mpq"},
        {"locale-", "speech-", "expansion1-locale-", "expansion1-speech-", "expansion2-locale-", "expansion2-speech-",
         "expansion3-locale-", "expansion3-speech-"}};
    static const ExpansionNames kTbc = {
        {"common.mpq", "expansion.mpq"},
        {"backup-", "base-", "locale-", "speech-", "expansion-locale-", "expansion-speech-"}};
    static const ExpansionNames kWotlk = {
        {"common.mpq", "common-2.mpq", "expansion.mpq", "lichking.mpq"},
        {"backup-", "base-", "locale-", "speech-", "expansion-locale-", "expansion-speech-", "lichking-locale-",
         "lichking-speech-"}};
    // Exact comparison: "WotLK", "Cata" and the empty id all read as the latest MPQ game we know.
    if (expansion == "classic" || expansion == "turtle") return kClassic;
    if (expansion == "cata") return kCata;
    if (expansion == "tbc") return kTbc;
    return kWotlk;
}

// The suffixes of numbered patches, in load order: "", then -2 to -9, then -a to -z. There is
// no patch-1 or patch-10.
std::vector<std::string> patchSuffixes() {
    std::vector<std::string> suffixes = {""};
    for (char c = '2'; c <= '9'; ++c) suffixes.push_back(std::string("-") + c);
    for (char c = 'a'; c <= 'z'; ++c) suffixes.push_back(std::string("-") + c);
    return suffixes;
}

// The part of a file name from its last "." on; none when the only "." is the first character.
std::string fileExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return name.substr(dot);
}

bool hasArchiveExtension(const std::string& name) { return toLower(fileExtension(name)) == ".mpq"; }

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// True when some entry of `folder`, of any kind, is named like an archive. Throws when the folder
// cannot be listed.
bool listsArchiveName(const std::string& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (hasArchiveExtension(entry.path().filename().string())) return true;
    }
    return false;
}

// The given folder when it holds archives, else its Data subfolder when that one does, else the
// given folder. An unlistable given folder is not an error yet: the Data search lists it again
// and raises the error there.
std::string chooseDataFolder(const std::string& dataDir) {
    bool holdsArchives = false;
    try {
        holdsArchives = listsArchiveName(dataDir);
    } catch (const fs::filesystem_error&) {
        holdsArchives = false;
    }
    if (holdsArchives) return dataDir;
    const std::string sub = findSubfolderNoCase(dataDir, "Data");
    if (sub.empty()) return dataDir;
    const std::string dataFolder = (fs::path(dataDir) / sub).string();
    if (!listsArchiveName(dataFolder)) return dataDir;
    std::cout << ("Reading archives from " + dataFolder + "\n");
    return dataFolder;
}

// The build number of an update archive: decimal digits only. A number too large for 64 bits
// names no real build; such a file is left out rather than ordered by a wrapped value.
std::optional<int64_t> parseBuildNumber(const std::string& digits) {
    if (digits.empty()) return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The keys of the Cataclysm update archives in the index, in load order. `lowerLocale` may be
// empty, which leaves out the locale's updates.
std::vector<std::string> updateArchiveKeys(const std::unordered_map<std::string, std::string>& index,
                                           const std::string& lowerLocale) {
    std::vector<std::pair<std::string, int32_t>> prefixes = {{"wow-update-base-", 0}};
    if (!lowerLocale.empty()) prefixes.emplace_back(lowerLocale + "/wow-update-" + lowerLocale + "-", 1);
    std::vector<UpdateArchive> updates;
    for (const auto& entry : index) {
        const std::string& key = entry.first;
        for (const auto& [prefix, kind] : prefixes) {
            if (!startsWith(key, prefix)) continue;
            std::string rest = key.substr(prefix.size());
            if (rest.size() >= 4) rest.resize(rest.size() - 4);  // drop ".mpq"
            if (const std::optional<int64_t> number = parseBuildNumber(rest)) {
                updates.push_back(UpdateArchive{key, kind, *number});
            }
        }
    }
    sortUpdateArchives(updates);
    std::vector<std::string> keys;
    for (const UpdateArchive& update : updates) keys.push_back(update.name);
    return keys;
}

constexpr char kUpdateArchiveStart[] = "wow-update-";
constexpr char kBaseUpdateKind[] = "base";
constexpr char kArchiveExtension[] = ".mpq";

}  // namespace

std::string mpqUpdatePrefix(const std::string& archivePath) {
    const std::string name = toLower(fs::path(archivePath).filename().string());
    if (!startsWith(name, kUpdateArchiveStart) || name.size() < std::strlen(kArchiveExtension) ||
        name.compare(name.size() - std::strlen(kArchiveExtension), std::string::npos, kArchiveExtension) != 0) {
        return "";
    }
    const std::string rest = name.substr(std::strlen(kUpdateArchiveStart),
                                         name.size() - std::strlen(kUpdateArchiveStart) - std::strlen(kArchiveExtension));
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || !parseBuildNumber(rest.substr(dash + 1))) return "";
    const std::string kind = rest.substr(0, dash);
    if (kind == kBaseUpdateKind) return std::string(kBaseUpdateKind) + "\\";
    for (const std::string& locale : knownLocales) {
        if (toLower(locale) == kind) return locale + "\\";
    }
    return "";
}

namespace {

std::vector<std::string> candidateNames(const std::string& expansion, const std::string& lowerLocale,
                                        const std::unordered_map<std::string, std::string>& index) {
    const ExpansionNames& names = namesFor(expansion);
    std::vector<std::string> candidates = names.baseNames;
    if (!lowerLocale.empty()) {
        for (const std::string& prefix : names.localePrefixes) {
            candidates.push_back(lowerLocale + "/" + prefix + lowerLocale + ".mpq");
        }
    }
    if (expansion == "cata") {
        for (std::string& key : updateArchiveKeys(index, lowerLocale)) candidates.push_back(std::move(key));
        return candidates;
    }
    for (const std::string& suffix : patchSuffixes()) {
        candidates.push_back("patch" + suffix + ".mpq");
        if (!lowerLocale.empty()) candidates.push_back(lowerLocale + "/patch-" + lowerLocale + suffix + ".mpq");
    }
    return candidates;
}

}  // namespace

std::string findLocaleFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::string();
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::error_code kindError;
        if (!entry.is_directory(kindError)) continue;
        const std::string onDisk = entry.path().filename().string();
        const std::string lower = toLower(onDisk);
        for (const std::string& locale : knownLocales) {
            if (toLower(locale) == lower) return onDisk;
        }
    }
    return std::string();
}

std::unordered_map<std::string, std::string> indexMpqFiles(const std::string& folder) {
    std::unordered_map<std::string, std::string> index;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return index;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (startsWith(name, "._") || !hasArchiveExtension(name)) continue;
        std::error_code kindError;
        if (!entry.is_regular_file(kindError)) continue;
        index[toLower(name)] = name;
    }
    return index;
}

void sortUpdateArchives(std::vector<UpdateArchive>& archives) {
    std::sort(archives.begin(), archives.end(), [](const UpdateArchive& a, const UpdateArchive& b) {
        return std::tie(a.number, a.kind, a.name) < std::tie(b.number, b.kind, b.name);
    });
}

MpqArchiveSet listMpqArchives(const std::string& dataDir, const std::string& expansion, const std::string& locale) {
    const std::string dataFolder = chooseDataFolder(dataDir);

    std::string chosenLocale = locale;
    if (chosenLocale.empty()) {
        chosenLocale = findLocaleFolder(dataFolder);
        if (!chosenLocale.empty()) {
            std::cout << ("Using locale archives: " + chosenLocale + "\n");
        } else {
            std::cerr << ("Warning: no locale folder beside the archives in " + dataFolder +
                          " - DBFilesClient and Interface come from the locale archives, so an extraction without"
                          " one is missing both.\n");
        }
    }

    std::unordered_map<std::string, std::string> index = indexMpqFiles(dataFolder);
    const std::string lowerLocale = toLower(chosenLocale);
    if (!chosenLocale.empty()) {
        std::string localeFolder = findSubfolderNoCase(dataFolder, chosenLocale);
        if (localeFolder.empty()) localeFolder = chosenLocale;
        for (const auto& [key, name] : indexMpqFiles((fs::path(dataFolder) / localeFolder).string())) {
            index[lowerLocale + "/" + key] = localeFolder + "/" + name;
        }
    }

    MpqArchiveSet archives;
    for (const std::string& candidate : candidateNames(expansion, lowerLocale, index)) {
        const auto found = index.find(toLower(candidate));
        if (found != index.end()) archives.push_back((fs::path(dataFolder) / found->second).string());
    }
    return archives;
}

}  // namespace varnu
