#pragma once

// Deflates the files of a pack on worker threads and hands the compressed pieces (deflate_pieces.h)
// to the calling thread strictly in order, so the caller writes the pack front to back while the
// workers read and compress ahead of it. Memory stays bounded whatever the file sizes: a worker
// holds one piece's input and output, and at most kPiecesAheadPerWorker pieces per worker wait
// for the caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnu::assets {

/// Pieces that may be compressed and waiting for the caller, per worker.
inline constexpr size_t kPiecesAheadPerWorker = 2;

/// One file to deflate: its path (a link is followed) and its size as the walk found it.
struct DeflateSource {
    std::string path;
    uint64_t size = 0;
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

/// How a run ended; `source` names the file for Unreadable and Undeflatable.
struct DeflateOutcome {
    enum class Kind { Done, Unreadable, Undeflatable, Refused } kind = Kind::Done;
    size_t source = 0;
};

/// Reads and deflates every source in pieces on `workers` threads (fewer when the system will not
/// start that many; the calling thread compresses too when it would otherwise wait for a piece
/// nobody has taken) and calls `take` with each piece in order, sources in list order, on the
/// calling thread. A source that cannot be opened or no longer has the size it was listed with is
/// Unreadable; zlib failing is Undeflatable; `take` returning false is Refused. Any of these ends
/// the run: nothing more is read and every worker is joined before the call returns.
DeflateOutcome deflateInOrder(const std::vector<DeflateSource>& sources, unsigned workers,
                              const std::function<bool(const DeflatedPiece&)>& take);

}  // namespace varnu::assets
