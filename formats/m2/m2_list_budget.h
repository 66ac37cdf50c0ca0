#pragma once

// A limit on the lists whose size multiplies. Animation keys, key times and footfall times are
// named through per-sequence count/offset entries, and nothing stops a file from pointing many
// tracks, sequences or events at the same bytes: a model of a few megabytes could then expand
// into gigabytes. Every byte that a track or footfall reader decodes or keeps is charged here
// first, and a list that is refused stays empty.
//
// A file whose lists do not overlap charges a small multiple of its own size (a per-sequence
// slot of keys costs 96 bytes in memory against 16 in the file; decoded keys take at most four
// times their stored size), so the limit is 32 bytes per byte of the file, plus 8 MiB so that
// small models are never cut.

#include <cstdint>

namespace varnu {

class M2ListBudget {
public:
    static constexpr uint64_t kBytesPerFileByte = 32;
    static constexpr uint64_t kFloorBytes = 8ull * 1024 * 1024;

    explicit M2ListBudget(uint64_t limitBytes) : limit_(limitBytes) {}
    /// The budget of one load of a file of `fileSize` bytes.
    static M2ListBudget forFile(uint64_t fileSize) {
        return M2ListBudget(kFloorBytes + kBytesPerFileByte * fileSize);
    }

    /// Takes `bytes` from what is left and returns true; when fewer are left, takes nothing,
    /// remembers the refusal and returns false.
    bool charge(uint64_t bytes) {
        if (bytes > limit_ - used_) {
            refused_ = true;
            return false;
        }
        used_ += bytes;
        return true;
    }

    uint64_t limit() const { return limit_; }
    uint64_t used() const { return used_; }
    /// True once some charge was refused.
    bool exhausted() const { return refused_; }

private:
    uint64_t limit_;
    uint64_t used_ = 0;
    bool refused_ = false;
};

}  // namespace varnu
