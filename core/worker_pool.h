#pragma once

// The one way a pool of worker threads is run: every worker takes its items from shared state
// (an atomic next index) until none are left, and the pool is joined before the call returns.

#include <functional>

namespace varnu {

/// Starts `count` threads that each run `work`, runs `alongside` (when given: the calling thread's
/// share, for work that must report on the calling thread) once they are all started, and joins
/// them all. When a thread cannot be started, `stopHandingOut` is called so that the workers
/// already running find nothing more to take; they are joined and the error of the failed start
/// is raised, `alongside` not run.
void runWorkerPool(unsigned count, const std::function<void()>& work, const std::function<void()>& stopHandingOut,
                   const std::function<void()>& alongside = {});

}  // namespace varnu
