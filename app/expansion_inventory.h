#pragma once

// What an output folder already holds: one entry per game folder under "expansions", with
// whether an extraction finished there, how many files its manifest lists, how many models were
// imported and textures sharpened for it, and which of the folders a usable extraction needs
// are absent. Only reads; the files it looks into are searched for fixed texts, never parsed as
// JSON.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

/// The five folders a usable extraction must hold, in the order they are reported missing.
extern const char* const kRequiredFolders[5];

struct ExpansionInfo {
    std::string folder;                // the folder's own name: sort key and find key
    std::string displayName;           // "name" of its expansion.json, else `folder`
    std::string path;                  // root/expansions/folder
    bool built = false;                // manifest.json is a regular file here
    uint64_t fileCount = 0;            // "fileCount" of that manifest; 0 when absent
    uint64_t importedModels = 0;       // .m2 files anywhere under override/
    uint64_t sharpenedTextures = 0;    // .dds lines of the two upscale_manifest.json files
    std::vector<std::string> missing;  // required folders that are not here, in table order
    bool hasContent = false;           // at least one required folder is here

    bool usable() const { return built && missing.empty(); }
};

struct ExpansionList {
    std::string root;                    // the scanned folder, as passed in
    std::vector<ExpansionInfo> entries;  // ascending by folder, byte-wise

    /// Some entry is built and misses no required folder.
    bool hasUsable() const;
    /// The first entry whose folder is `folder`, byte for byte; null when none.
    const ExpansionInfo* find(const std::string& folder) const;
};

/// The inventory of one output folder, read now. Nothing is reported and nothing throws on
/// account of the file system: a walk that fails ends quietly with what it has counted.
ExpansionList scanExpansionsNow(const std::string& root);

/// The inventory of one output folder as the window shows it: the one read last, while its
/// folders are unchanged and it is younger than a second, else read now (see inventory_cache.h).
ExpansionList scanExpansions(const std::string& root);

/// "Wrath - 1,234,567 files, 12 sharpened textures, 3 imported models  (missing world)", or
/// the name with " - an extraction that did not finish" / " - nothing built for it yet".
std::string expansionStatusLine(const ExpansionInfo& entry);

/// The decimal digits of `n` with "," between groups of three: 1234567 gives "1,234,567".
std::string groupThousands(uint64_t n);

/// Why the output folder cannot be used, or the empty string when it can.
std::string assetFolderMessage(const ExpansionList& list);

}  // namespace varnu::assets
