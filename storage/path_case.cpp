/*
 * Case-blind lookups on disk, and the lower-cased key form of archive paths. Both folder readers
 * first test the folder with an error code, so a missing folder yields an empty result rather than
 * an exception.
 */
#include "storage/path_case.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace varnu {

std::string normalizeArchivePath(const std::string& path) {
    // Lower-casing comes first, then the separators: Data/Foo.MPQ becomes data\foo.mpq.
    std::string key = toLower(path);
    for (char& c : key) {
        if (c == '/') c = '\\';
    }
    return key;
}

std::string findSubfolderNoCase(const std::string& folder, const std::string& name) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::string();
    const std::string wanted = toLower(name);
    // The throwing iterator: a folder that exists but will not list is the caller's error.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::error_code kindError;
        // An entry whose kind cannot be learnt is skipped rather than thrown.
        if (!entry.is_directory(kindError)) continue;
        const std::string onDisk = entry.path().filename().string();
        if (toLower(onDisk) == wanted) return onDisk;
    }
    return std::string();
}

std::unordered_set<std::string> regularFileNamesNoCase(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    std::unordered_set<std::string> names;
    while (it != fs::directory_iterator()) {
        std::error_code kindError;
        if (it->is_regular_file(kindError)) names.insert(toLower(it->path().filename().string()));
        it.increment(ec);
        if (ec) return {};  // an incomplete walk proves nothing
    }
    return names;
}

// Lists the whole folder on every call; regularFileNamesNoCase lets many names share one listing.
bool hasFileNoCase(const std::string& folder, const std::string& name) {
    return regularFileNamesNoCase(folder).count(toLower(name)) != 0;
}

}  // namespace varnu
