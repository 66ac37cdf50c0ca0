#pragma once

// How an install's step after the staging goes, told to whoever shows it: a replacing install of
// tens of thousands of files spends many seconds putting them in place, on the disk and clearing
// up after the last member was staged, and a count that stood still there would look stuck.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace varnu::assets {

enum class MovesStep : uint8_t {
    Placing,    // (files in place, files)
    Finishing,  // (files, files): every file is in place; the disk, the record and the clean-up follow
};

/// Hears how the moves go; may be empty.
using MovesProgress = std::function<void(MovesStep step, uint64_t done, uint64_t total)>;

/// Files put in place between two reports.
inline constexpr uint64_t kMovesPerReport = 64;

/// Tells a MovesProgress how the moves of one install go, from the threads that make them: one
/// call at a time, and never a count lower than one told before.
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

private:
    void tell(MovesStep step, uint64_t done) {
        if (!progress_) return;
        // Two threads that passed two marks may come here in either order: the later mark wins.
        const uint64_t mark = static_cast<uint64_t>(step) * (moves_ + 1) + done;
        std::lock_guard<std::mutex> hold(mutex_);
        if (told_ && mark <= lastMark_) return;
        told_ = true;
        lastMark_ = mark;
        progress_(step, done, moves_);
    }

    const MovesProgress& progress_;
    const uint64_t moves_;
    std::atomic<uint64_t> done_{0};
    std::mutex mutex_;
    bool told_ = false;
    uint64_t lastMark_ = 0;
};

}  // namespace varnu::assets
