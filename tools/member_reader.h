#pragma once

// Reading one member out of an archive set, in pieces. A file is looked up from the archive of
// highest priority (the last) down to the first; the first archive that has it provides it, and
// the others are not asked. Its content is read in pieces of a fixed size and handed on piece by
// piece with its CRC-32 computed on the way, so nothing is ever sized from the size an archive
// states: a file of any size costs one piece of memory, and a size that lies costs nothing.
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
#include "tools/archive_handle.h"

namespace varnu::tools {

/// The piece a member is read in: large enough that StormLib decompresses whole runs of 4 KiB
/// sectors per call, small enough that a worker's memory stays at a few MiB.
constexpr size_t kMemberPieceBytes = size_t(1) << 20;

/// Takes one piece of a member's content; false ends the read (a write that failed).
using PieceSink = std::function<bool(const uint8_t* data, size_t size)>;

/// The memory one reader reuses from member to member: the piece the content passes through,
/// and room for the look at a member's stored data.
struct ReadBuffers {
    std::vector<uint8_t> piece;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> sector;  // an encrypted sector, decrypted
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

    /// Reads the member from its start, up to its stated size or the end of its data, through
    /// `buffers.piece` (kMemberPieceBytes long) into `sink`. A read StormLib reports as failed
    /// fails the member, whatever it delivered before; so does stored data our own look
    /// (storage/mpq_file_check.h) finds StormLib cannot be trusted with. Call once.
    Result readTo(ReadBuffers& buffers, const PieceSink& sink);

private:
    void open(const OpenArchive& archive, const std::string& name);
    Result unpackStored(const CheckedMpqFile& checked, ReadBuffers& buffers, const PieceSink& sink);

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
