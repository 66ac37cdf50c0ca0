#pragma once

// Reading one member out of an archive set, in pieces. A file is looked up from the archive of
// highest priority (the last) down to the first; the first archive that has it provides it, and
// the others are not asked. Its content is read in pieces of a fixed size and handed on piece by
// piece with its CRC-32 computed on the way, so nothing is ever sized from the size an archive
// states: a file of any size costs one piece of memory, and a size that lies costs nothing.
//
// StormLib finds the member and says where it lies; its data is read by our own read
// (storage/mpq_file_unpack.h), sector by sector out of the archive file, every sector checked.
// Only the members that read leaves to StormLib go through StormLib's read, after our look at
// their stored data (storage/mpq_file_check.h).
//
// The handles are StormLib's, which are not safe to use from two threads at once: one set of
// handles belongs to one thread (each extraction worker opens its own).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/mpq_file_check.h"
#include "storage/mpq_file_unpack.h"
#include "tools/archive_handle.h"

namespace varnu::tools {

/// The piece a member is read in: large enough that a read of the archive file takes a good run
/// of sectors at once, small enough that a worker's memory stays at a few MiB.
constexpr size_t kMemberPieceBytes = size_t(1) << 20;

/// Takes one piece of a member's content; false ends the read (a write that failed).
using PieceSink = std::function<bool(const uint8_t* data, size_t size)>;

/// What one reader reuses from member to member: one per thread.
struct ReadBuffers {
    MpqFileReader reader{kMemberPieceBytes};  // our own read, with its decompressor
    std::vector<uint8_t> piece;               // what StormLib's read delivers, a piece at a time
    std::vector<uint8_t> scratch;             // our look at stored data before StormLib's read
};

/// A member opened in the archive of highest priority that has it; closed when it goes away.
class MemberFile {
public:
    /// Looks `name` up in `archives` from the last to the first; not found() when none has it.
    MemberFile(const std::vector<OpenArchive>& archives, const std::string& name);
    /// Looks `name` up in `archive` alone.
    MemberFile(const OpenArchive& archive, const std::string& name);
    ~MemberFile();
    MemberFile(const MemberFile&) = delete;
    MemberFile& operator=(const MemberFile&) = delete;

    bool found() const { return handle_ != nullptr; }
    /// The archive that provides the member.
    const OpenArchive& archive() const { return *archive_; }
    /// The size the archive states; 0 for an empty member, 0xFFFFFFFF when StormLib has none.
    uint32_t statedSize() const { return statedSize_; }
    /// The CRC-32 the archive's (attributes) records for the member, when it records one and
    /// loadRecordedCrcs has read them.
    std::optional<uint32_t> recordedCrc() const { return recordedCrc_; }

    struct Result {
        bool read = false;        // every piece came out of the archive and the sink took it
        bool sinkFailed = false;  // the sink refused a piece
        uint64_t size = 0;        // bytes handed to the sink
        uint32_t crc32 = 0;       // CRC-32 of those bytes
        std::string reason;       // why the read failed, in words, when neither it nor the sink did
    };

    /// Reads the member from its start, all of its bytes, through `buffers` into `sink`, a piece
    /// at a time. Stored data that fails a check (a damaged table, a sector that does not unpack
    /// to exactly its size or fails its method's own check, a member StormLib cannot be trusted
    /// with) fails the member, whatever was handed on before; so does a read StormLib reports
    /// as failed. Call once.
    Result readTo(ReadBuffers& buffers, const PieceSink& sink);

private:
    void open(const OpenArchive& archive, const std::string& name);

    void* handle_ = nullptr;
    const OpenArchive* archive_ = nullptr;
    uint32_t statedSize_ = 0;
    std::optional<uint32_t> recordedCrc_;
};

/// Reads up to `statedSize` bytes of a file StormLib has opened as `file` (fewer where its data
/// ends), from its start, through `piece` (kMemberPieceBytes long) into `sink`, with their CRC-32:
/// StormLib's own read. A read StormLib reports as failed fails the file, whatever it delivered
/// before.
MemberFile::Result readWithStormLib(void* file, uint64_t statedSize, std::vector<uint8_t>& piece,
                                    const PieceSink& sink);

/// Reads the CRC-32 of every block from the archive's "(attributes)" (through MemberFile, so
/// with our own look first) into `archive.recordedCrcs`: of the first blocks only, when the file
/// holds records for fewer blocks than the archive has. The archives are opened without letting
/// StormLib read that file itself: it would do so unchecked, inside its open. Leaves the table
/// empty when the archive records no CRCs or its "(attributes)" does not read.
void loadRecordedCrcs(OpenArchive& archive);

}  // namespace varnu::tools
