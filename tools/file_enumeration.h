#pragma once

// The pieces of the archive file enumeration that other steps share: the fixed list of data
// tables an extraction can select, and the archive-key test of the delta filter.

#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/mpq_archive_set.h"
#include "tools/archive_handle.h"
#include "tools/archive_listing.h"
#include "tools/extractor.h"
#include "tools/lost_members.h"

namespace varnu::tools {

/// The archive set of an extraction (`dataDir`, `expansion`, `locale` of `options`, through
/// listMpqArchives, which prints its own lines). Empty when a folder on the way cannot be read,
/// with a line naming that folder and the system's reason in `*unreadable` when it is given.
MpqArchiveSet listExtractionArchives(const Extractor::Options& options, std::string* unreadable = nullptr);

/// The files an extraction takes and the archives it may take them from.
struct ExtractionList {
    std::vector<std::string> names;        // as Extractor::enumerateFiles gives them
    std::vector<std::string> usable;       // archives that opened and listed, lowest priority first
    std::vector<UnopenedArchive> unusable;  // the others, with the reason
    LostMembers lost;                      // of the usable archives; those that pass the filters are among `names`
};

/// Called with each archive whose listing got through, as soon as that listing is complete (in
/// the order they complete): what needs only that archive can start while others are listed.
using ArchiveUsable = std::function<void(const std::string& path)>;

/// Extractor::enumerateFiles, which it serves, with the archives that listing found usable:
/// the extraction opens only those, as the others may take the process down. The listing of an
/// archive that stays silent longer than `silenceLimit` is given up (archive_listing.h).
bool enumerateExtraction(const Extractor::Options& options, ExtractionList& list,
                         std::chrono::milliseconds silenceLimit = kListingSilenceLimit,
                         const ArchiveUsable& onUsable = {});

/// The 32 selected data tables, as table names without folder or extension ("AreaTable", ...,
/// "WorldMapArea"); the file of a name is "DBFilesClient\<name>.dbc" in the archives.
std::vector<std::string> selectedDBCNames();

/// True when the archive key of `name` ("/" turned into "\", ASCII letters lower-cased) is in
/// `keys`.
bool hasArchiveKey(const std::unordered_set<std::string>& keys, const std::string& name);

}  // namespace varnu::tools
