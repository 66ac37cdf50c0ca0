#pragma once

// The failure that counts when items are worked on side by side: the one of the earliest item in
// the work's own order, whichever thread met it first, so the message does not depend on how the
// threads happened to run.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace varnu::assets {

class FirstFailure {
public:
    /// Notes that item `item` failed with `message`; safe from any thread.
    void record(size_t item, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (item < item_) {
            item_ = item;
            message_ = message;
        }
        happened_ = true;
    }
    /// Whether any item failed: the workers stop taking items once one did.
    bool happened() const { return happened_.load(); }
    /// The earliest item's message; read once the workers are joined.
    const std::string& message() const { return message_; }

private:
    std::atomic<bool> happened_{false};
    std::mutex mutex_;
    size_t item_ = SIZE_MAX;
    std::string message_;
};

}  // namespace varnu::assets
