#pragma once

// The files an extraction takes, by the canonical relative path each name becomes: a name whose
// file is already taken is left out, and a file that is also the folder of another is found once
// every name is in. Tens of thousands of paths are looked up several times each while the user
// waits for the first file, so the set keeps each path's hash beside its number in one flat
// table, and finds the folders of a path while hashing it once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace varnu::tools {

class TakenPaths {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    /// The hash add() keys a path by; it may be worked out ahead, on any thread.
    static uint64_t hashOf(std::string_view path);

    /// Takes `path` unless it is taken already; true when taken now, as number size() - 1.
    bool add(std::string path) { return add(std::move(path), hashOf(path)); }
    /// add() with the path's hashOf() worked out already.
    bool add(std::string path, uint64_t hash);

    /// Makes room for `count` paths in all, so that taking them never grows the table midway.
    void reserve(size_t count);

    /// The number of `path` when it is taken, else npos.
    size_t find(std::string_view path) const;

    size_t size() const { return entries_.size(); }
    const std::string& operator[](size_t number) const { return entries_[number].path; }

    /// For each path taken, whether it is also the folder of another path taken ("a/b" is the
    /// folder of "a/b/c" and of "a/b/c/d"), by number.
    std::vector<bool> foldersOfOthers() const;

private:
    struct Slot {
        uint32_t number = 0;  // of the path + 1; 0 when the slot is free
        uint32_t check = 0;   // the high half of the path's hash, to pass most others by unread
    };

    size_t find(std::string_view path, uint64_t hash) const;
    void place(uint32_t number, uint64_t hash);
    void growTo(size_t slots);

    struct Entry {
        std::string path;
        uint64_t hash;
    };

    std::deque<Entry> entries_;  // by number; a deque grows without moving what it holds
    std::vector<Slot> slots_;    // a power of two long, at most half full
};

}  // namespace varnu::tools
