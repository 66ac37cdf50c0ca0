/*
 * Runs runWorkerPool with 1, 3 and 16 workers sharing one atomic counter over ten items, and
 * checks that every worker started and each item was claimed once.
 */
#include "core/worker_pool.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

TEST(WorkerPool, WorkersShareTheItemsAndAreJoined) {
    for (unsigned count : {1u, 3u, 16u}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> claims(10);
        std::atomic<uint64_t> next{0};
        std::atomic<unsigned> started{0};
        varnu::runWorkerPool(
            count,
            [&] {
                ++started;
                for (uint64_t i = next++; i < claims.size(); i = next++) ++claims[i];
            },
            [&] { next = claims.size(); });
        EXPECT_EQ(started.load(), count);
        for (const std::atomic<int>& claim : claims) EXPECT_EQ(claim.load(), 1);
    }
}
