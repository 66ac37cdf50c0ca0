#pragma once

// How an install goes, told to whoever shows it, every step counted against one total, the files
// the install writes: a replacing install of tens of thousands of files spends many seconds
// staging them, putting them in place, on the disk and clearing away what it kept, and a count
// that stood still, or changed its total, would look stuck or wrong.

#include <atomic>
#include <cstdint>
#include <functional>

namespace varnu::assets {

// In the order an install takes them; a later step's report is later than any of an earlier one.
enum class MovesStep : uint8_t {
    Staging,     // (files staged, files)
    Placing,     // (files in place, files)
    Finishing,   // (files, files): every file is in place; the disk and the record follow
    ClearingUp,  // (files cleared up after, files): what the install kept for each goes
};

/// Hears how the moves go; may be empty.
using MovesProgress = std::function<void(MovesStep step, uint64_t done, uint64_t total)>;

/// Files put in place, or cleared up after, between two reports.
inline constexpr uint64_t kMovesPerReport = 64;

/// Tells a MovesProgress how the moves of one install and its clean-up after them go, from the
/// threads that make them: one call at a time, and never a report earlier than one told before. No
/// lock is held while the hearer is called, so it may take its own (the window's status line has
/// one).
class MovesReporter {
public:
    MovesReporter(const MovesProgress& progress, uint64_t moves) : progress_(progress), moves_(moves) {}

    /// The moves begin: (Placing, 0, moves).
    void begin() { tell(MovesStep::Placing, 0); }

    /// One more file is in place: (Placing, done, moves) at every kMovesPerReport-th and at the
    /// last, then (Finishing, moves, moves).
    void moved() {
        if (!progress_) return;
        const uint64_t done = done_.fetch_add(1) + 1;
        if (done % kMovesPerReport == 0 || done == moves_) tell(MovesStep::Placing, done);
        if (done == moves_) tell(MovesStep::Finishing, done);
    }

    /// The clean-up after a finished install has cleared up after `done` files:
    /// (ClearingUp, done, moves) at its first call, whenever it passes a multiple of
    /// kMovesPerReport, and at the last. From one thread, once the moves are through.
    void clearedUp(uint64_t done) {
        if (done / kMovesPerReport == clearedTold_ / kMovesPerReport && done != moves_) return;
        clearedTold_ = done;
        tell(MovesStep::ClearingUp, done);
    }

private:
    // A report as one growing number, so that the later of two always wins: 1 + step * (moves + 1)
    // + done; 0 is none.
    uint64_t markOf(MovesStep step, uint64_t done) const {
        return 1 + static_cast<uint64_t>(step) * (moves_ + 1) + done;
    }

    void tell(MovesStep step, uint64_t done) {
        if (!progress_) return;
        const uint64_t mark = markOf(step, done);
        uint64_t latest = latest_.load();
        while (latest < mark && !latest_.compare_exchange_weak(latest, mark)) {
        }
        // One thread tells at a time, the latest mark; a thread that finds another telling leaves
        // its mark to that one, which looks again once it has let go.
        while (!telling_.exchange(true)) {
            for (uint64_t want = latest_.load(); want != told_.load(); want = latest_.load()) {
                told_.store(want);
                const uint64_t atStep = (want - 1) / (moves_ + 1);
                progress_(static_cast<MovesStep>(atStep), want - 1 - atStep * (moves_ + 1), moves_);
            }
            telling_.store(false);
            if (latest_.load() == told_.load()) return;
        }
    }

    const MovesProgress& progress_;
    const uint64_t moves_;
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> latest_{0};  // the mark to tell
    std::atomic<uint64_t> told_{0};    // the mark told last
    std::atomic<bool> telling_{false};
    uint64_t clearedTold_ = UINT64_MAX;  // none yet; the clean-up's thread alone
};

}  // namespace varnu::assets
