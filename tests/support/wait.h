#pragma once

// Waiting for what another thread or process does. A test never sleeps a fixed time in the hope
// that it has happened by then (on a busy machine it may not have): it waits for the thing
// itself, with a deadline that only a fault reaches.

#include <chrono>
#include <functional>
#include <thread>

namespace varnu::test {

/// The longest a test waits for something it expects: far beyond what a sanitizer build on a
/// busy two-core machine needs, and well inside the time ctest gives a test.
constexpr std::chrono::minutes kLongestWait{5};

/// Waits until `done` returns true, asking every millisecond; false once kLongestWait has passed
/// (a hang is a fault).
inline bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace varnu::test
