#pragma once

// Files that update archives change. In a Cataclysm installation most members of the update
// archives (wow-update-base-NNNNN.mpq, <locale>/wow-update-<locale>-NNNNN.mpq) are incremental
// updates: patches against the copy an earlier archive holds, named under the update archive's
// prefix ("base\World\x.m2" updates "World\x.m2"); the other members under the prefix are whole
// files. This is where a file's members are found: its latest whole copy, and the updates of the
// archives after it, in load order. Applying them is storage's (storage/mpq_updated_file.h), by
// our own code from the archive files: StormLib only finds the members and says where they lie.
//
// An update that cannot be applied is left out, and the file stays what the steps before it
// made: never is a patch written as if it were the file. A member StormLib does not take
// (lost_members.h) is never passed over as if the archive did not hold it: a lost update is
// left out with its reason, and a lost whole copy makes the file lost.
//
// A chain belongs to one thread, as the archive handles it is made from (member_reader.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/mpq_file_check.h"
#include "storage/mpq_file_unpack.h"
#include "storage/mpq_updated_file.h"
#include "tools/archive_handle.h"
#include "tools/lost_members.h"

namespace varnu::tools {

/// One archive's member for a file: the archive's index in the set, the member's name there, and
/// where it lies.
struct ArchiveMember {
    size_t archive = 0;
    std::string name;
    MpqFileLayout layout;
};

/// An update that is not applied, and why.
struct LeftOutUpdate {
    ArchiveMember update;
    std::string reason;
};

/// How one file of the list is read. This is the one place that decides between a member read
/// on its own (MemberFile) and a file built from its updates.
struct FileRoute {
    enum Kind : uint8_t {
        Missing,      // no archive holds the file
        Whole,        // `whole` is read on its own
        Updated,      // `whole` with `updates` applied in turn
        NoWholeCopy,  // the file has updates (`leftOut`) but no copy to apply them to
        Lost,         // its latest whole copy, `whole`, is lost, for `lostReason`
    };
    Kind kind = Missing;
    ArchiveMember whole;
    std::string lostReason;
    std::vector<ArchiveMember> updates;  // to apply, in load order
    std::vector<LeftOutUpdate> leftOut;  // not even tried
};

class UpdateChain {
public:
    /// For the archive set `archives` (lowest priority first), whose lost members are `lost` (may
    /// be null: none). Both must outlive it.
    explicit UpdateChain(const std::vector<OpenArchive>& archives, const LostMembers* lost = nullptr);

    /// Where the file `name` (as the file list names it) comes from.
    FileRoute route(const std::string& name) const;

    /// The file of an Updated route, built through `reader` (storage/mpq_updated_file.h).
    UpdatedMpqFile readUpdated(const FileRoute& route, MpqFileReader& reader) const;

private:
    MpqMemberPlace place(const ArchiveMember& member) const;
    const LostMember* lostMember(size_t archive, const std::string& name) const;

    const std::vector<OpenArchive>& archives_;
    std::vector<std::string> prefixes_;  // each archive's ("base\", "enUS\"), empty but for update archives
    std::vector<const LostInArchive*> lost_;  // each archive's; null for none
};

}  // namespace varnu::tools
