#pragma once

// Reads that hold a whole file in memory take turns. A member is read in pieces, so a worker's
// memory stays at a few MiB; but a member stored in one unit is unpacked whole, and a file built
// from its incremental updates is held whole, with its patch, the patch's unpacked transform and
// what each step makes, each up to 256 MiB. Were every worker to hold such a file at once, a
// small archive of highly packed members could take gigabytes, and the extraction's memory would
// grow with its worker count. So only one read of a file larger than kWholeReadTurnBytes runs at
// a time; the others wait their turn. Smaller ones, nearly every file a game holds, run side by
// side as before.
//
// A thread that holds the turn may take it again (a file built from updates reads its earlier
// copy and its patches through the same reader), and no other lock is taken while it is held.

#include <cstdint>

namespace varnu {

/// Files up to this size are held whole without waiting for a turn.
constexpr uint64_t kWholeReadTurnBytes = uint64_t(2) << 20;

/// Holds the turn for as long as it lives when `bytes` is above kWholeReadTurnBytes.
class WholeReadTurn {
public:
    explicit WholeReadTurn(uint64_t bytes);
    ~WholeReadTurn();
    /// Takes the turn now, when it is not held yet and `bytes` is above kWholeReadTurnBytes: for
    /// a read that learns on its way how much more it is to hold. Call before making room for them.
    void extendTo(uint64_t bytes);
    WholeReadTurn(const WholeReadTurn&) = delete;
    WholeReadTurn& operator=(const WholeReadTurn&) = delete;

private:
    bool took_ = false;  // this one took the turn, rather than an outer one on the same thread
};

}  // namespace varnu
