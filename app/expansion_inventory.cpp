/*
 * Builds the inventory of an output folder. Each game folder under expansions is listed, and its
 * expansion name, manifest file count, required subfolders, override models and override sharpened
 * textures are read. Per-folder counts from the root's upscale manifest are then added in one
 * pass. scanExpansions sends non-empty roots through a process-wide InventoryCache, while
 * scanExpansionsNow always reads the disk. The status and message functions turn a finished list
 * into the text the window shows.
 */
#include "app/expansion_inventory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/inventory_cache.h"
#include "app/inventory_text.h"
#include "app/model_file_count.h"

namespace fs = std::filesystem;

namespace varnu::assets {

const char* const kRequiredFolders[5] = {"dbfilesclient", "interface", "world", "character", "creature"};

namespace {

// The extractor writes "fileCount" near the top; a huge manifest is never read whole.
constexpr size_t kManifestHeadBytes = 4096;

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that does not open gives empty text rather than an error.
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readExpansionName(const fs::path& file) { return expansionNameIn(readWhole(file)); }

uint64_t readManifestFileCount(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    // Only the first 4096 bytes are read. gcount then trims the buffer to what actually arrived,
    // so a short manifest leaves no trailing zero bytes to search.
    std::string head(kManifestHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return manifestFileCountIn(head);
}

/// The lines of an upscale manifest that name a .dds file under each of `prefixes`, counted in
/// one reading of the file; zeros when it does not open.
std::vector<uint64_t> countDdsEntries(const fs::path& file, const std::vector<std::string>& prefixes) {
    std::vector<uint64_t> counts(prefixes.size(), 0);
    if (prefixes.empty()) return counts;
    std::ifstream in(file, std::ios::binary);
    if (!in) return counts;
    // One reading of the file serves every prefix; each line is tried against each prefix in turn.
    for (std::string line; std::getline(in, line, '\n');) {
        for (size_t i = 0; i < prefixes.size(); ++i) {
            if (isDdsEntryLine(line, prefixes[i])) ++counts[i];
        }
    }
    return counts;
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

ExpansionInfo inspectEntry(const fs::path& path) {
    ExpansionInfo entry;
    entry.folder = path.filename().string();
    entry.path = path.string();
    entry.displayName = readExpansionName(path / "expansion.json");
    if (entry.displayName.empty()) entry.displayName = entry.folder;

    std::error_code error;
    // is_regular_file follows links; an error leaves built false and fileCount 0.
    entry.built = fs::is_regular_file(path / "manifest.json", error);
    if (entry.built) entry.fileCount = readManifestFileCount(path / "manifest.json");

    for (const char* name : kRequiredFolders) {
        if (!isDirectory(path / name)) entry.missing.push_back(name);
    }
    // There are five required folders, so four or fewer missing means at least one is present.
    entry.hasContent = entry.missing.size() <= 4;

    const fs::path overrideFolder = path / "override";
    if (isDirectory(overrideFolder)) {
        entry.importedModels = countModelFiles(overrideFolder.string());
        // The empty prefix counts every .dds line of the override manifest; the root manifest adds
        // its share later, in scanExpansionsNow.
        entry.sharpenedTextures += countDdsEntries(overrideFolder / "upscale_manifest.json", {""})[0];
    }
    return entry;
}

}  // namespace

bool ExpansionList::hasUsable() const {
    return std::any_of(entries.begin(), entries.end(), [](const ExpansionInfo& e) { return e.usable(); });
}

const ExpansionInfo* ExpansionList::find(const std::string& folder) const {
    for (const ExpansionInfo& entry : entries) {
        if (entry.folder == folder) return &entry;
    }
    return nullptr;
}

ExpansionList scanExpansionsNow(const std::string& root) {
    ExpansionList list;
    list.root = root;
    // An empty root would put expansions under the working folder, so it gives an empty list
    // instead.
    if (root.empty()) return list;
    std::error_code error;
    fs::directory_iterator it(fs::path(root) / "expansions", error);
    // increment(error) is used in place of ++ so that a failing walk stops with the entries
    // gathered so far instead of throwing.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (!isDirectory(it->path())) continue;
        list.entries.push_back(inspectEntry(it->path()));
    }
    // The root's upscale manifest counts for every game folder: read once, each line tried with
    // each folder's prefix, which is written with "/" whatever the platform's separator.
    std::vector<std::string> prefixes;
    for (const ExpansionInfo& entry : list.entries) prefixes.push_back("expansions/" + entry.folder + "/");
    const std::vector<uint64_t> sharpened = countDdsEntries(fs::path(root) / "upscale_manifest.json", prefixes);
    // sharpened holds one count per entry in entry order, because prefixes were built from entries
    // before the sort; sorting comes after so this index pairing still holds.
    for (size_t i = 0; i < list.entries.size(); ++i) list.entries[i].sharpenedTextures += sharpened[i];
    std::sort(list.entries.begin(), list.entries.end(),
              [](const ExpansionInfo& a, const ExpansionInfo& b) { return a.folder < b.folder; });
    return list;
}

ExpansionList scanExpansions(const std::string& root) {
    if (root.empty()) return scanExpansionsNow(root);
    // One cache is shared by every call in the process; its scan takes a mutex.
    static InventoryCache cache;
    return cache.scan(root, InventoryCache::Clock::now());
}

std::string groupThousands(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose remaining digit count is a multiple of three. For
        // 1234567 (7 digits), commas come before indices 1 and 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string expansionStatusLine(const ExpansionInfo& entry) {
    if (!entry.built) {
        return entry.displayName +
               (entry.hasContent ? " - an extraction that did not finish" : " - nothing built for it yet");
    }
    std::string line = entry.displayName + " - " + groupThousands(entry.fileCount) + " files";
    if (entry.sharpenedTextures != 0) line += ", " + groupThousands(entry.sharpenedTextures) + " sharpened textures";
    if (entry.importedModels != 0) line += ", " + groupThousands(entry.importedModels) + " imported models";
    if (!entry.missing.empty()) {
        line += "  (missing ";
        for (size_t i = 0; i < entry.missing.size(); ++i) line += (i ? ", " : "") + entry.missing[i];
        line += ")";
    }
    return line;
}

std::string assetFolderMessage(const ExpansionList& list) {
    // One usable entry makes the folder acceptable, whatever state the others are in.
    if (list.hasUsable()) return {};
    std::string lines;
    for (const ExpansionInfo& entry : list.entries) {
        // Entries with no required folder are left out, so a root holding only empty game folders
        // gets the no-assets message.
        if (!entry.hasContent) continue;
        if (!lines.empty()) lines += "; ";
        lines += expansionStatusLine(entry);
    }
    if (lines.empty()) {
        return "No game assets in " + list.root +
               ".  Run varnu_assets to build them from a World of Warcraft installation you own, or to install a pack "
               "somebody sent you.";
    }
    return "The assets in " + list.root + " cannot be used: " + lines + ".  Run varnu_assets to finish or rebuild them.";
}

}  // namespace varnu::assets
