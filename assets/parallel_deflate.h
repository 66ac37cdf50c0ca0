#pragma once

// Deflates the files of a pack on worker threads and hands the compressed pieces (deflate_pieces.h)
// to the calling thread strictly in order, so the caller writes the pack front to back while the
// workers read and compress ahead of it. Memory stays bounded whatever the file sizes: a worker
// holds one piece's input and output, and at most kPiecesAheadPerWorker pieces per worker wait
// for the caller.
//
// Every byte of a file is read once. A piece is primed with the tail of the piece before it as
// that piece read it, never with a second read: a file rewritten between two reads would
// otherwise give a stream that inflates to other bytes than its CRC covers. A file whose size,
// change time or identity differs between its reads, or from the size it was listed with, has
// changed while it was read, and the run ends there; so has one that is not the file it was listed
// as (another file put in its place since).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "assets/stamped_read.h"

namespace varnu::assets {

/// Pieces that may be compressed and waiting for the caller, per worker.
inline constexpr size_t kPiecesAheadPerWorker = 2;

/// One file to deflate: its path (a link is followed) and its size as the walk found it.
struct DeflateSource {
    std::string path;
    uint64_t size = 0;
    // The file the walk found at the path, when it noted one (`known`): its first read must find
    // that file, told by its device, its size and modification time, and its inode number unless
    // its drive may give it another one while it stands (`inodeMayChange`).
    bool known = false;
    bool inodeMayChange = false;
    FileStamp found{};
};

/// One compressed piece as the caller receives it.
struct DeflatedPiece {
    size_t source = 0;            // index into the list of sources
    bool first = false;           // the first piece of its source
    bool last = false;            // the last piece of its source
    uint64_t inputSize = 0;       // uncompressed bytes in it
    uint32_t crc = 0;             // CRC-32 of those bytes alone
    const std::vector<uint8_t>* bytes = nullptr;  // the raw deflate, valid during the call
};

/// How a run ended; `source` names the file for every kind but Done.
struct DeflateOutcome {
    enum class Kind { Done, Unreadable, Changed, Undeflatable, Refused } kind = Kind::Done;
    size_t source = 0;
    int reason = 0;  // Unreadable: the system's error number
};

/// Reads and deflates every source in pieces on `workers` threads (fewer when the system will not
/// start that many; the calling thread compresses too when it would otherwise wait for a piece
/// nobody has taken) and calls `take` with each piece in order, sources in list order, on the
/// calling thread. A source that cannot be opened or read is Unreadable; one that changed while
/// it was read (see above), no longer has the size it was listed with or is not the file found,
/// is Changed; zlib failing is Undeflatable; `take` returning false is Refused. Any of these ends
/// the run before its piece is handed over: nothing more is read and every worker is joined
/// before the call returns.
DeflateOutcome deflateInOrder(const std::vector<DeflateSource>& sources, unsigned workers,
                              const std::function<bool(const DeflatedPiece&)>& take);

}  // namespace varnu::assets
