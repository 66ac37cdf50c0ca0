#pragma once

// A file as its updates leave it: the latest whole copy of it, read by our own read, with each
// later incremental update (mpq_patch_check.h) applied in load order by our own code. Each update
// names the file it expects before it and the file it makes, by size and MD5, and both are
// checked:
//   - the current file is the one it expects: it is applied, and what it makes must be the file
//     it names after it;
//   - the current file is already the one it makes: it is skipped, as the game's updates are
//     cumulative (a later archive may carry a step an earlier one made already);
//   - neither, or its patch is damaged: it is left out with the reason, and the file stays what
//     the steps before it made.
// The file, each patch, its unpacked transform and what a step makes are held in memory, none
// larger than 256 MiB, and a build that holds a large one takes its turn (whole_read_turn.h); no
// buffer is sized from a count that the bytes read cannot back.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/mpq_file_unpack.h"
#include "storage/positioned_file.h"
#include "storage/whole_read_turn.h"

namespace varnu {

/// One member of an archive: the archive file, what the archive check learnt of the archive, and
/// where and how the member lies in it.
struct MpqMemberPlace {
    const PositionedFile* file = nullptr;
    const MpqArchiveLayout* archive = nullptr;
    MpqFileLayout member;
};

/// What became of one update.
struct MpqUpdateStep {
    enum Kind : uint8_t {
        Applied,         // the file is now the one it makes
        AlreadyApplied,  // the file was the one it makes already
        LeftOut,         // not applied, for `reason`
    };
    Kind kind = LeftOut;
    std::string reason;
};

struct UpdatedMpqFile {
    bool read = false;                 // `bytes` hold the file; false when its whole copy did not read
    std::string reason;                // why it did not, in words
    std::vector<uint8_t> bytes;
    std::vector<MpqUpdateStep> steps;  // one per update, in their order; empty when `read` is false
                                       // for a whole copy that did not read
    /// The turn of a large file (whole_read_turn.h), held while `bytes` are: let the result go
    /// on the thread that read it, once the file is handed on.
    std::unique_ptr<WholeReadTurn> turn;
    /// True when some update changed the file from its whole copy.
    bool changed() const;
};

/// The file whose latest whole copy is `whole` (not an update, not a deletion marker), with each
/// of `updates` (incremental updates of it from later archives, in load order) applied, through
/// `reader`. Not read, with every update left out, when the whole copy is larger than 256 MiB:
/// the caller may read that copy on its own. Not read, with the reader's reason, when the whole
/// copy is damaged.
UpdatedMpqFile readUpdatedMpqFile(MpqFileReader& reader, const MpqMemberPlace& whole,
                                  const std::vector<MpqMemberPlace>& updates);

/// One step: applies `patch` (an update's whole patch, unpacked) of a member whose block states
/// `statedSize` to `file`, as readUpdatedMpqFile does, a large transform unpacked in its turn for
/// the step's length. `file` changes only when it is Applied.
MpqUpdateStep applyMpqPatch(std::vector<uint8_t>& file, const std::vector<uint8_t>& patch, uint32_t statedSize);

}  // namespace varnu
