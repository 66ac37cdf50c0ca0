/*
 * Checks partsFor and workInParts together. For each case it bounds the number of parts, runs
 * workInParts while recording every (part, begin, end) call, and checks that the ranges come back
 * as parts 0 to n-1. The ranges must start at 0, run on without gaps or overlap to the item count,
 * and touch every item exactly once.
 */
#include "core/work_in_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

using varnu::partsFor;
using varnu::workInParts;

TEST(WorkInParts, PartsCoverEveryItemOnceInOrder) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    struct Case {
        size_t count;
        size_t leastPerPart;
        unsigned mostParts;
    };
    // Count 0 still expects one call with an empty range, since at least one part is required.
    // Count 1001 with leastPerPart 1 may split as finely as mostParts and the core count allow.
    const Case cases[] = {{0, 10, 4}, {5, 10, 4}, {19, 10, 4}, {20, 10, 4}, {1000, 10, 4}, {1001, 1, 3}, {7, 0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const size_t parts = partsFor(c.count, c.leastPerPart, c.mostParts);
        EXPECT_GE(parts, 1u);
        EXPECT_LE(parts, std::max<size_t>(1, std::min<size_t>(c.mostParts, cores)));
        std::mutex lock;
        std::vector<std::tuple<size_t, size_t, size_t>> seen;
        std::vector<int> visits(c.count, 0);
        workInParts(c.count, c.leastPerPart, c.mostParts, [&](size_t part, size_t begin, size_t end) {
            // The callback can run on several threads at once, so both vectors are written only
            // under the mutex.
            std::lock_guard<std::mutex> guard(lock);
            seen.emplace_back(part, begin, end);
            for (size_t i = begin; i < end; ++i) ++visits[i];
        });
        ASSERT_EQ(seen.size(), parts);
        // Parts may finish in any order; sorting the tuples orders them by part index first.
        std::sort(seen.begin(), seen.end());
        size_t next = 0;
        for (size_t part = 0; part < seen.size(); ++part) {
            EXPECT_EQ(std::get<0>(seen[part]), part);
            EXPECT_EQ(std::get<1>(seen[part]), next);
            // Only split work must give each part leastPerPart items: a lone part may hold fewer,
            // as five items with a minimum of ten do.
            if (parts > 1) {
                EXPECT_GE(std::get<2>(seen[part]) - std::get<1>(seen[part]), c.leastPerPart);
            }
            next = std::get<2>(seen[part]);
        }
        EXPECT_EQ(next, c.count);
        EXPECT_EQ(visits, std::vector<int>(c.count, 1));
    }
}
