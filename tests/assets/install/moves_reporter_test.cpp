#include "assets/install/moves_progress.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnu::assets {
namespace {

// Many threads put files in place at once; the hearer takes a lock of its own, as the window's
// status line does. It must be called by one thread at a time, with counts that only grow, and
// hear the finishing step last.
TEST(MovesReporter, TellsOneAtATimeNeverLowerAndFinishesLast) {
    constexpr unsigned kThreads = 8;
    constexpr uint64_t kPerThread = 1000;
    constexpr uint64_t kMoves = kThreads * kPerThread;
    std::mutex hearersLock;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::pair<MovesStep, uint64_t>> heard;
    const MovesProgress progress = [&](MovesStep step, uint64_t done, uint64_t total) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
            std::lock_guard<std::mutex> hold(hearersLock);
            EXPECT_EQ(total, kMoves);
            heard.emplace_back(step, done);
        }
        inside.fetch_sub(1);
    };
    MovesReporter reporter(progress, kMoves);
    reporter.begin();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (uint64_t i = 0; i < kPerThread; ++i) reporter.moved();
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_FALSE(overlapped);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front(), std::make_pair(MovesStep::Placing, uint64_t{0}));
    EXPECT_EQ(heard.back(), std::make_pair(MovesStep::Finishing, kMoves));
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_TRUE(heard[i - 1] < heard[i]) << "report " << i << " went back";
    }
}

// The clean-up after the moves counts against the same total, from one thread: its start, each
// multiple of kMovesPerReport it passes, and its end.
TEST(MovesReporter, TellsTheCleanUpAfterTheMovesAtItsStartEachMultipleAndItsEnd) {
    constexpr uint64_t kMoves = 200;
    std::vector<std::pair<MovesStep, uint64_t>> heard;
    const MovesProgress progress = [&](MovesStep step, uint64_t done, uint64_t total) {
        EXPECT_EQ(total, kMoves);
        heard.emplace_back(step, done);
    };
    MovesReporter reporter(progress, kMoves);
    reporter.begin();
    for (uint64_t i = 0; i < kMoves; ++i) reporter.moved();
    heard.clear();
    for (const uint64_t cleared : {0, 1, 63, 64, 65, 130, 131, 200}) reporter.clearedUp(cleared);
    using Step = std::pair<MovesStep, uint64_t>;
    EXPECT_EQ(heard, (std::vector<Step>{{MovesStep::ClearingUp, 0},
                                        {MovesStep::ClearingUp, 64},
                                        {MovesStep::ClearingUp, 130},
                                        {MovesStep::ClearingUp, 200}}));
}

}  // namespace
}  // namespace varnu::assets
