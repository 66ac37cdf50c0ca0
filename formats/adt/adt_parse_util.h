#pragma once

// Small pieces shared by the ADT reader's source files (not part of its interface).

#include <atomic>
#include <cmath>
#include <cstdint>

#include "core/byte_reader.h"

namespace varnu::adt {

/// Spends one of `limit` log lines shared by every thread of the process. The slot is taken
/// whether or not the line's level is enabled, so a later change of level brings no late lines.
inline bool takeLogSlot(std::atomic<uint32_t>& used, uint32_t limit) {
    uint32_t seen = used.load(std::memory_order_relaxed);
    while (seen < limit) {
        if (used.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

/// True when the four bytes at `offset` lie inside the buffer and hold `magic`.
inline bool magicAt(const uint8_t* data, size_t size, uint64_t offset, uint32_t magic) {
    return rangeFits(offset, 1, 4, size) && loadU32LE(data + offset) == magic;
}

/// A float read from a file, with NaN and infinities replaced by 0.
inline float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace varnu::adt
