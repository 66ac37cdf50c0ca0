#include "tools/file_enumeration.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <filesystem>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "core/work_in_parts.h"
#include "storage/path_case.h"
#include "tools/archive_handle.h"
#include "tools/archive_listing.h"
#include "tools/archive_names.h"
#include "tools/output_paths.h"
#include "tools/taken_paths.h"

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

    // Whether the archive holds the name (SFileHasFile) is asked while listing it. The archive
    // key is made only when a filter looks at it: most runs have none, and every name passes here.
    bool accepts(const std::string& name) const {
        if (isInternalName(name)) return false;
        if (!options_.skipDbc && !options_.onlySelectedDbc && options_.includePatterns.empty()) return true;
        const std::string key = normalizeArchivePath(name);
        if (options_.skipDbc && isDbcTableKey(key)) return false;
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

// A name taken from an archive; the file it becomes is the taken path of the same number.
struct Candidate {
    std::string name;
    const std::string* archive;  // the path of the archive that listed it
};

void leaveOut(const Candidate& candidate, const char* reason) {
    std::cerr << "  Left out " << printableName(candidate.name) << " from " << *candidate.archive << ": " << reason
              << "\n";
}

// The names taken so far, each under the number of its file in the taken paths. A deque: it
// grows without moving what it holds.
using Candidates = std::deque<Candidate>;

// What one listed name comes to, worked out before the names are taken in order.
struct NameOutcome {
    enum Kind : uint8_t { Filtered, Unnamed, NotPlainText, File };
    Kind kind = Filtered;
    std::string relative;  // of a File: canonicalRelativePath of the name
    uint64_t hash = 0;     // of `relative`, as TakenPaths keys it
};

// Listings at least twice this long are worked out on several threads.
constexpr size_t kNamesPerPart = 2048;
constexpr unsigned kMostPartsPerListing = 4;

// Works out what each name of `listing` comes to. The names do not depend on each other until
// they are taken in order, and the largest listing is taken while the user waits for the first
// file, so a long one is split over a few threads.
std::vector<NameOutcome> workOutNames(const ArchiveListing& listing, const NameFilter& filter) {
    std::vector<NameOutcome> outcomes(listing.names.size());
    const auto workOut = [&listing, &filter, &outcomes](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const ListedName& listed = listing.names[i];
            NameOutcome& outcome = outcomes[i];
            if (!filter.accepts(listed.name)) continue;
            if (listed.invented) {
                outcome.kind = NameOutcome::Unnamed;
            } else if (!isPlainText(listed.name)) {
                outcome.kind = NameOutcome::NotPlainText;
            } else {
                outcome.kind = NameOutcome::File;
                outcome.relative = canonicalRelativePath(listed.name);
                outcome.hash = TakenPaths::hashOf(outcome.relative);
            }
        }
    };
    workInParts(outcomes.size(), kNamesPerPart, kMostPartsPerListing,
                [&workOut](size_t, size_t begin, size_t end) { workOut(begin, end); });
    return outcomes;
}

// Takes the names of one archive that pass the filter and lead to a file no earlier name leads
// to. Names StormLib made up are counted and left out; names no manifest or terminal can hold
// are reported and left out.
void takeListing(ArchiveListing& listing, const std::string* archive, const NameFilter& filter, TakenPaths& taken,
                 Candidates& candidates) {
    std::vector<NameOutcome> outcomes = workOutNames(listing, filter);
    taken.reserve(taken.size() + outcomes.size());
    uint64_t unnamed = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        NameOutcome& outcome = outcomes[i];
        if (outcome.kind == NameOutcome::Unnamed) {
            ++unnamed;
        } else if (outcome.kind == NameOutcome::NotPlainText) {
            leaveOut({std::move(listing.names[i].name), archive},
                     "the name is not UTF-8 text without control characters");
        } else if (outcome.kind == NameOutcome::File && taken.add(std::move(outcome.relative), outcome.hash)) {
            candidates.push_back({std::move(listing.names[i].name), archive});
        }
    }
    if (unnamed > 0) {
        std::cerr << "  Left out " << unnamed << " files without a name in " << listing.path
                  << " (no listfile names them)\n";
    }
}

// An update archive holds the game's files under its prefix ("base\World\x.m2" for
// "World\x.m2"): its names are taken without it, so that a file it updates or replaces is
// listed once, under its own name. The game looks nothing up outside the prefix, so members there
// (its own internal files aside) are left out, counted in one line.
void takeUpdateArchiveNames(ArchiveListing& listing, const std::string& prefix) {
    uint64_t outside = 0;
    std::deque<ListedName> names;
    for (ListedName& listed : listing.names) {
        if (!listed.invented && listed.name.size() > prefix.size() &&
            toLower(listed.name.substr(0, prefix.size())) == toLower(prefix)) {
            listed.name.erase(0, prefix.size());
        } else if (!listed.invented && !isInternalName(listed.name)) {
            ++outside;
            continue;
        }
        names.push_back(std::move(listed));
    }
    listing.names = std::move(names);
    if (outside > 0) {
        std::cerr << "  Left out " << outside << " files outside the prefix " << prefix << " of the update archive "
                  << listing.path << "\n";
    }
}

// Drops the names whose file cannot be written, each with its line, and hands out the rest. A
// name whose file is also the folder of another name's file is dropped: the folder wins, as it
// may hold any number of files, and which of the two an earlier run wrote must not decide.
void takeWritableNames(Candidates& candidates, const TakenPaths& taken, std::vector<std::string>& names) {
    const std::vector<bool> folders = taken.foldersOfOthers();
    names.reserve(names.size() + candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (isManifestPlace(taken[i])) {
            leaveOut(candidates[i], "manifest.json is the extraction's own record");
        } else if (folders[i]) {
            leaveOut(candidates[i], "a folder of the same name holds other files");
        } else {
            names.push_back(std::move(candidates[i].name));
        }
    }
}

// Takes the archives' listings in priority order as their children end: while the largest
// archives are still being listed, the names of those done are taken already.
class ListingTaker {
public:
    ListingTaker(const Extractor::Options& options, const std::vector<std::string>& byPriority, ExtractionList& list)
        : options_(options), filter_(options), byPriority_(byPriority), list_(list), done_(byPriority.size(), nullptr) {}

    /// Listing `index` (of the archives by priority) is complete: it and every listing after it
    /// that is complete too are taken, once every listing before it has been.
    void finished(size_t index, ArchiveListing& listing) {
        done_[index] = &listing;
        while (next_ < done_.size() && done_[next_] != nullptr) take(next_++);
    }

    /// The names that can be written, once every listing is taken.
    void handOut() { takeWritableNames(candidates_, taken_, list_.names); }

private:
    void take(size_t index) {
        ArchiveListing& listing = *done_[index];
        if (!listing.listed) {
            std::cerr << "  Failed to open: " << listing.path << ": " << listing.reason << "\n";
            list_.unusable.push_back({listing.path, listing.reason});
            return;
        }
        if (options_.verbose) std::cout << "  Scanning: " << listing.path << "\n";
        if (listing.unfoundNames > 0) {
            // The archive's own list of what it holds names files it cannot find: those are lost.
            std::cerr << "  " << listing.unfoundNames << " names in the (listfile) of " << listing.path
                      << " lead to no file in it (its hash table may be damaged)\n";
        }
        // Files the archive holds where StormLib does not take them are listed like the others:
        // the workers name each and count it as failed, and no older archive's copy stands in.
        for (LostMember& lost : listing.lost) {
            listing.names.push_back({lost.name, false});
            const std::string key = lostMemberKey(lost.name);
            list_.lost[listing.path].emplace(key, std::move(lost));
        }
        listing.lost = {};
        const std::string prefix = mpqUpdatePrefix(listing.path);
        if (!prefix.empty()) takeUpdateArchiveNames(listing, prefix);
        takeListing(listing, &byPriority_[index], filter_, taken_, candidates_);
        listing.names = {};  // taken; let the memory go
    }

    const Extractor::Options& options_;
    const NameFilter filter_;
    const std::vector<std::string>& byPriority_;
    ExtractionList& list_;
    std::vector<ArchiveListing*> done_;  // by priority; null until that listing is complete
    size_t next_ = 0;                    // the first listing not yet taken
    TakenPaths taken_;
    Candidates candidates_;
};

// Tells the user what the folder holds instead of archives, and where to point the tool.
void reportFolderWithoutArchives(const std::string& dataDir) {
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

MpqArchiveSet listExtractionArchives(const Extractor::Options& options, std::string* unreadable) {
    // A folder that cannot be listed holds no archive the extraction could use; the caller
    // reports it as such rather than ending in an exception.
    try {
        return listMpqArchives(options.dataDir, options.expansion, options.locale);
    } catch (const fs::filesystem_error& error) {
        if (unreadable) *unreadable = "  Cannot read the folder " + error.path1().string() + ": " + error.code().message();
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

bool enumerateExtraction(const Extractor::Options& options, ExtractionList& list,
                         std::chrono::milliseconds silenceLimit, const ArchiveUsable& onUsable) {
    std::string unreadable;
    const MpqArchiveSet archives = listExtractionArchives(options, &unreadable);
    if (archives.empty()) {
        std::cerr << "No MPQ archives found in: " << options.dataDir << "\n";
        // Advice on where to point the tool only helps when the folder could be looked at.
        if (unreadable.empty()) {
            reportFolderWithoutArchives(options.dataDir);
        } else {
            std::cerr << unreadable << "\n";
        }
        return false;
    }
    std::cout << "Found " << archives.size() << " MPQ archives\n";
    if (!options.listfile.empty()) std::cout << "  Using external listfile: " << options.listfile << "\n";

    // Highest priority first: a file keeps the spelling of the archive that wins it.
    const std::vector<std::string> byPriority(archives.rbegin(), archives.rend());
    ListingTaker taker(options, byPriority, list);
    const std::vector<ArchiveListing> listings = listArchivesApart(
        byPriority, options.listfile, silenceLimit,
        [&taker, &onUsable](size_t index, ArchiveListing& listing) {
            if (listing.listed && onUsable) onUsable(listing.path);
            taker.finished(index, listing);
        });
    // The listings stand in priority order, one per archive: backwards they are in load order.
    for (auto listing = listings.rbegin(); listing != listings.rend(); ++listing) {
        if (listing->listed) list.usable.push_back(listing->path);
    }
    taker.handOut();
    std::cout << "Enumerated " << list.names.size() << " unique files\n";
    return true;
}

bool Extractor::enumerateFiles(const Options& options, std::vector<std::string>& names) {
    ExtractionList list;
    if (!enumerateExtraction(options, list)) return false;
    names.insert(names.end(), std::make_move_iterator(list.names.begin()), std::make_move_iterator(list.names.end()));
    return true;
}

}  // namespace varnu::tools
