#pragma once

// What the listing checks of an archive before StormLib reads members of it on its own.
//
// Opening and listing an archive reads members out of it: its "(listfile)", for the names, and
// the first bytes of every member no listfile names, to guess its kind. Those reads go through
// StormLib's sector code, which a damaged member's sector table sends past its buffers. So the
// "(listfile)" is loaded only after our look at its stored data, and the members StormLib will
// guess at are looked at before the listing. The same look at the tables finds an archive that
// opens but whose hash table leads to none of its files: listed, it would pass for an empty one.
// Where StormLib finds the files through a HET table instead, what the listing gives is held
// against what the BET table holds once the listing is through.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/mpq_archive_check.h"
#include "storage/positioned_file.h"
#include "tools/archive_handle.h"
#include "tools/lost_members.h"

namespace varnu::tools {

/// The archive's own files that the listing names itself, by opening each, before StormLib lists
/// it (StormLib, kept from reading "(attributes)", would not name them): no guess is made at the
/// members they lead to.
inline constexpr const char* kNamedByListing[] = {"(listfile)", "(attributes)", "(signature)"};

/// Adds the archive's own "(listfile)" to `archive` (a StormLib handle opened from `file` without
/// it) after our look at its stored data (storage/mpq_file_check.h). An archive without one
/// passes. False, with the reason in `*reason` when given, when its data has a form StormLib
/// mishandles.
bool addCheckedListfile(void* archive, const PositionedFile& file, const MpqArchiveLayout& layout,
                        std::string* reason = nullptr);

/// What the checks before a listing found besides the names.
struct ListingFindings {
    uint32_t unfoundNames = 0;  // names the archive's own "(listfile)" gives that lead to no file
    uint32_t betHeldFiles = 0;  // of an archive with a BET table: the files it holds
    std::vector<LostMember> lost;  // names it gives of files StormLib does not take (lost_members.h)
};

/// Checks an archive opened for listing before StormLib lists it. False, with the reason, when
/// its hash table finds none of the files its block table holds (an archive that holds none
/// passes), or when a member no listfile names has a sector table StormLib would read past its
/// buffer. Names that an external listfile gives are not known here, so such members are looked
/// at too. The names of the archive's own "(listfile)" that lead to no file StormLib takes are
/// told apart: lost members, with the reason, and names no hash entry holds. Archives whose
/// files StormLib finds through a HET table are only counted, and checked by checkAfterListing.
bool checkBeforeListing(const ArchiveHandle& archive, ListingFindings& findings, std::string& reason);

/// Checks an archive whose listing gave `listedFiles` names. False, with the reason, when the
/// listing found none of the files its BET table holds: StormLib lists such an archive as if it
/// were empty, while it finds each of them by name. An archive that holds none passes.
bool checkAfterListing(const ListingFindings& findings, uint64_t listedFiles, std::string& reason);

}  // namespace varnu::tools
