/*
 * Splits [0, count) into partsFor ranges, runs all but the last on helper threads and the last one
 * here, then joins every helper before returning.
 */
#include "core/work_in_parts.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace varnu {

size_t partsFor(size_t count, size_t leastPerPart, unsigned mostParts) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t fitting = leastPerPart == 0 ? count : count / leastPerPart;
    // E.g. 1000 items, at least 300 each, at most 8 parts on 4 cores give min(3, 8, 4) = 3 parts;
    // 100 items give 0, which is raised to 1.
    return std::max<size_t>(1, std::min<size_t>({fitting, mostParts, cores}));
}

void workInParts(size_t count, size_t leastPerPart, unsigned mostParts,
                 const std::function<void(size_t part, size_t begin, size_t end)>& work) {
    const size_t parts = partsFor(count, leastPerPart, mostParts);
    std::vector<std::thread> helpers;
    size_t begin = 0;
    for (size_t part = 0; part + 1 < parts; ++part) {
        // Ends are spread evenly: 10 items in 3 parts give 0-3, 3-6 and 6-10.
        const size_t end = count * (part + 1) / parts;
        try {
            helpers.emplace_back(work, part, begin, end);
        } catch (const std::system_error&) {
            work(part, begin, end);
        }
        begin = end;
    }
    work(parts - 1, begin, count);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace varnu
