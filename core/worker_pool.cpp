/*
 * Starts the workers, runs the caller's share, and joins every started worker on each way out, so
 * no thread outlives the call even when a start or the caller's share throws.
 */
#include "core/worker_pool.h"

#include <thread>
#include <vector>

namespace varnu {

void runWorkerPool(unsigned count, const std::function<void()>& work, const std::function<void()>& stopHandingOut,
                   const std::function<void()>& alongside) {
    std::vector<std::thread> pool;
    try {
        pool.reserve(count);
        for (unsigned i = 0; i < count; ++i) pool.emplace_back(work);
    } catch (...) {
        // A thread left joinable would end the process when the vector goes.
        stopHandingOut();
        for (std::thread& worker : pool) worker.join();
        throw;
    }
    if (alongside) {
        try {
            alongside();
        } catch (...) {
            // Otherwise the workers would keep taking items; stopping the hand-out first lets the
            // joins return.
            stopHandingOut();
            for (std::thread& worker : pool) worker.join();
            throw;
        }
    }
    for (std::thread& worker : pool) worker.join();
}

}  // namespace varnu
