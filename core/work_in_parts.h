#pragma once

// Splitting a run over many independent items between a few threads: for work that the user
// waits for and that only reads what it shares, such as working out thousands of names.

#include <cstddef>
#include <functional>

namespace varnu {

/// Calls `work(part, begin, end)` for consecutive parts that cover [0, count) together, and returns
/// when all are done. There are at most `mostParts` parts (and no more than the cores), each of
/// at least `leastPerPart` items; every part but the last runs on a thread of its own, or here
/// when no thread can be had. `part` numbers the parts from 0, in order.
void workInParts(size_t count, size_t leastPerPart, unsigned mostParts,
                 const std::function<void(size_t part, size_t begin, size_t end)>& work);

/// The number of parts workInParts splits `count` items into.
size_t partsFor(size_t count, size_t leastPerPart, unsigned mostParts);

}  // namespace varnu
