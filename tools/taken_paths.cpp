#include "tools/taken_paths.h"

#include <algorithm>

#include "core/work_in_parts.h"

namespace varnu::tools {

namespace {

// FNV-1a, 64 bits: each byte folds into the state on its own, so the hash of every folder of a
// path is the state reached at its separator.
constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;
constexpr uint64_t kHashPrime = 0x100000001b3ull;

uint64_t hashStep(uint64_t hash, char byte) { return (hash ^ static_cast<uint8_t>(byte)) * kHashPrime; }

// The slot a hash starts its search at. FNV-1a's lowest bits depend only on the lowest bits of
// each byte (a product's low bits come from its factors' low bits), so the high half is folded in.
size_t homeSlot(uint64_t hash, size_t mask) { return static_cast<size_t>(hash ^ (hash >> 32)) & mask; }

uint32_t checkOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

constexpr size_t kFirstSlots = 1024;
// The folders of at least twice this many paths are looked for on several threads.
constexpr size_t kPathsPerPart = 4096;
constexpr unsigned kMostParts = 4;

}  // namespace

uint64_t TakenPaths::hashOf(std::string_view path) {
    uint64_t hash = kHashStart;
    for (char byte : path) hash = hashStep(hash, byte);
    return hash;
}

bool TakenPaths::add(std::string path, uint64_t hash) {
    if (find(path, hash) != npos) return false;
    if ((entries_.size() + 1) * 2 > slots_.size()) growTo(std::max(kFirstSlots, slots_.size() * 2));
    entries_.push_back({std::move(path), hash});
    place(static_cast<uint32_t>(entries_.size()), hash);
    return true;
}

size_t TakenPaths::find(std::string_view path) const { return find(path, hashOf(path)); }

size_t TakenPaths::find(std::string_view path, uint64_t hash) const {
    if (slots_.empty()) return npos;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = homeSlot(hash, mask);; slot = (slot + 1) & mask) {
        const Slot& entry = slots_[slot];
        if (entry.number == 0) return npos;
        if (entry.check == checkOf(hash) && entries_[entry.number - 1].path == path) return entry.number - 1;
    }
}

void TakenPaths::place(uint32_t number, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t slot = homeSlot(hash, mask);
    while (slots_[slot].number != 0) slot = (slot + 1) & mask;
    slots_[slot] = {number, checkOf(hash)};
}

void TakenPaths::reserve(size_t count) {
    size_t slots = std::max(kFirstSlots, slots_.size());
    while (slots < count * 2) slots *= 2;
    if (slots > slots_.size()) growTo(slots);
}

void TakenPaths::growTo(size_t slots) {
    slots_.assign(slots, Slot{});
    for (size_t i = 0; i < entries_.size(); ++i) place(static_cast<uint32_t>(i + 1), entries_[i].hash);
}

std::vector<bool> TakenPaths::foldersOfOthers() const {
    // Split over a few threads, each noting the folders it finds (few: a folder that is also a
    // file is rare) for the marks to be set once all are done.
    const size_t parts = partsFor(entries_.size(), kPathsPerPart, kMostParts);
    std::vector<std::vector<size_t>> found(parts);
    workInParts(entries_.size(), kPathsPerPart, kMostParts, [this, &found](size_t part, size_t begin, size_t end) {
        for (size_t number = begin; number < end; ++number) {
            const std::string& path = entries_[number].path;
            uint64_t hash = kHashStart;
            for (size_t i = 0; i < path.size(); ++i) {
                // A separator at the very start names no folder.
                if (path[i] == '/' && i > 0) {
                    const size_t folder = find(std::string_view(path).substr(0, i), hash);
                    if (folder != npos) found[part].push_back(folder);
                }
                hash = hashStep(hash, path[i]);
            }
        }
    });
    std::vector<bool> folders(entries_.size(), false);
    for (const std::vector<size_t>& numbers : found) {
        for (size_t number : numbers) folders[number] = true;
    }
    return folders;
}

}  // namespace varnu::tools
