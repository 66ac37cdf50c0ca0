#include "updates/display_check.h"

#include <set>
#include <system_error>

#include "core/ascii_case.h"
#include "core/file_bytes.h"
#include "storage/model_source.h"
#include "tools/output_paths.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

/// The skin names the rows put into `slots`, or false when some row leaves one of them empty.
bool gatherSkinNames(const std::vector<DisplaySkins>& rows, const std::vector<int32_t>& slots,
                     std::set<std::string>& names) {
    for (const DisplaySkins& row : rows) {
        for (int32_t slot : slots) {
            if (slot < 0 || static_cast<size_t>(slot) >= row.size()) continue;
            const std::string& name = row[static_cast<size_t>(slot)];
            if (name.empty()) return false;
            names.insert(name);
        }
    }
    return true;
}

/// The file `name` below `folder` on disk; empty when it is missing or the name would leave it.
std::vector<uint8_t> readBelow(const std::string& folder, const std::string& name) {
    const auto path = tools::containedPath(folder, name);
    return path ? readFileBytes(*path) : std::vector<uint8_t>();
}

/// True for a file beside a model of stem `stem` that belongs to it: stem, then only digits and
/// "-", then ".skin" or ".anim" (wolf00.skin, wolf0060-01.anim; not wolf.skin or wolfcub00.skin).
bool isCompanion(const fs::path& entry, const std::string& stem) {
    const std::string name = toLower(entry.filename().string());
    const std::string extension = toLower(entry.extension().string());
    if (extension != ".skin" && extension != ".anim") return false;
    if (name.size() <= stem.size() + extension.size() || name.compare(0, stem.size(), stem) != 0) return false;
    const std::string middle = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    return middle.find_first_not_of("0123456789-") == std::string::npos;
}

}  // namespace

DisplayCheck checkDisplayRows(const CreatureDisplays& displays, ModelSource& source, const std::string& indexRoot,
                              const fs::path& overrideDir, const std::string& modelPath,
                              const std::vector<int32_t>& slots) {
    DisplayCheck check;
    const auto rows = displays.find(toLower(modelPath));
    if (rows == displays.end() || rows->second.empty()) {
        check.reason = "no display row names its skins";
        return check;
    }
    std::set<std::string> names;
    if (!gatherSkinNames(rows->second, slots, names)) {
        check.reason = "it draws a skin a display row leaves empty";
        return check;
    }
    for (const std::string& name : names) {
        // Names come from the game's tables: one that would leave the folders is never read.
        const bool contained = tools::containedPath(indexRoot, name).has_value();
        std::vector<uint8_t> later = contained ? source.read(name, 0) : std::vector<uint8_t>();
        if (later.empty()) {
            check.reason = "the later install has no " + name;
            check.files.clear();
            return check;
        }
        const std::vector<uint8_t> extracted = readBelow(indexRoot, name);
        if (!extracted.empty() && extracted == later) {
            check.reason = name + " was not repainted for the later mesh";
            check.files.clear();
            return check;
        }
        if (readBelow(overrideDir.string(), name) == later) continue;
        check.files.push_back({name, std::move(later)});
    }
    check.ok = true;
    return check;
}

void removeEarlierImport(const fs::path& file, uint64_t& removed, const LogSink& log, const std::string& name,
                         const std::string& reason) {
    const std::string stem = toLower(file.stem().string());
    std::vector<fs::path> companions;
    std::error_code error;
    fs::directory_iterator listing(file.parent_path(), error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        if (isCompanion(listing->path(), stem)) companions.push_back(listing->path());
    }
    if (!fs::remove(file, error)) return;
    for (const fs::path& companion : companions) {
        std::error_code ignored;
        fs::remove(companion, ignored);
    }
    ++removed;
    if (log) log("    removed an earlier import of " + name + ": " + reason);
}

}  // namespace varnu::assets
