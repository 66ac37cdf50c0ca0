#pragma once

// Members an archive holds that StormLib does not take: the archive's own "(listfile)" names
// them and its tables hold them, but their hash entry leads past the block table, their block
// states 2 GiB or more, or their data start past the end of the archive file (one cut short).
// StormLib neither lists nor opens them, so without a word they would pass for files the archive
// never held, and an older archive's copy, or none, would stand in for them. The listing finds
// them (listing_guard.h); the extraction names each with its reason and counts it as failed: a
// whole file is lost, an update left out (update_chain.h).

#include <string>
#include <unordered_map>

#include "core/ascii_case.h"

namespace varnu::tools {

/// One lost member of an archive.
struct LostMember {
    std::string name;    // as the archive's (listfile) names it
    std::string reason;  // why StormLib does not take it, in words
    bool update = false;  // an incremental update rather than a whole file
};

/// The lost members of one archive, by lostMemberKey of their names.
using LostInArchive = std::unordered_map<std::string, LostMember>;
/// Those of an archive set, by archive path.
using LostMembers = std::unordered_map<std::string, LostInArchive>;

/// The key of a member name: the archive's name hash folds ASCII letters and nothing else.
inline std::string lostMemberKey(const std::string& name) { return toLower(name); }

}  // namespace varnu::tools
