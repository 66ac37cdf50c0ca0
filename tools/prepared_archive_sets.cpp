/*
 * Opens archive sets ahead of time. begin starts one thread per slot, and each thread runs open,
 * waiting on added_ for the next index into the shared paths_. add appends to paths_ under lock_
 * and wakes every opener. finish lets each opener return once it has caught up. take calls finish,
 * hands out slots in start order, joins that slot's thread, and accepts the set only if it opened
 * exactly the paths asked for.
 */
#include "tools/prepared_archive_sets.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tools/member_reader.h"

namespace varnu::tools {

PreparedArchiveSets::~PreparedArchiveSets() {
    // Without finish, an opener still waiting on added_ would never return, and join would block.
    finish();
    for (const std::unique_ptr<Slot>& slot : slots_) {
        // Slots already taken were joined in take and are no longer joinable.
        if (slot->opener.joinable()) slot->opener.join();
    }
}

void PreparedArchiveSets::begin(unsigned count) {
    std::lock_guard<std::mutex> guard(lock_);
    for (unsigned i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        Slot* filled = slot.get();
        // Only slot 0 reads the recorded CRCs.
        const bool withRecordedCrcs = slots_.empty();
        try {
            // The Slot lives behind a unique_ptr, so `filled` stays valid when the pointer moves
            // into slots_. If the thread fails to start, the slots started so far remain.
            slot->opener = std::thread([this, filled, withRecordedCrcs] { open(*filled, withRecordedCrcs); });
        } catch (const std::system_error&) {
            return;
        }
        slots_.push_back(std::move(slot));
    }
}

void PreparedArchiveSets::add(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Once finished, the list is fixed, so every opener sees the same paths.
        if (finished_) return;
        paths_.push_back(path);
    }
    added_.notify_all();
}

// No archive is added any more: each opener ends once it has opened those added.
void PreparedArchiveSets::finish() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
    }
    added_.notify_all();
}

// The opener of one set: opens each archive added, until no more are to come.
void PreparedArchiveSets::open(Slot& slot, bool withRecordedCrcs) {
    for (size_t next = 0;; ++next) {
        std::string path;
        {
            std::unique_lock<std::mutex> guard(lock_);
            added_.wait(guard, [this, next] { return next < paths_.size() || finished_; });
            // Reached only after finish, with every added path already handled. While next < size,
            // opening goes on even after finish.
            if (next == paths_.size()) return;
            path = paths_[next];
        }
        OpenArchive archive;
        std::string reason;
        if (!archive.handle.open(path, ArchiveUse::Reading, "", &reason)) {
            slot.unopened.push_back({path, reason});
            continue;
        }
        archive.path = path;
        if (withRecordedCrcs) loadRecordedCrcs(archive);
        slot.archives.push_back(std::move(archive));
    }
}

std::optional<std::vector<OpenArchive>> PreparedArchiveSets::take(const std::vector<std::string>& paths) {
    finish();
    Slot* slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Each call uses up one slot. With 2 slots, a third take gets nothing.
        if (next_ == slots_.size()) return std::nullopt;
        slot = slots_[next_++].get();
    }
    // Each slot has one taker, so it is joined here without the lock.
    slot->opener.join();
    // Any failed open, or a count that differs (3 paths against 2 opened), rejects the set.
    if (!slot->unopened.empty() || slot->archives.size() != paths.size()) return std::nullopt;
    std::vector<OpenArchive> archives;
    archives.reserve(paths.size());
    for (const std::string& path : paths) {
        const auto opened = std::find_if(slot->archives.begin(), slot->archives.end(),
                                         [&path](const OpenArchive& archive) { return archive.path == path; });
        if (opened == slot->archives.end()) return std::nullopt;
        // Moved out. The emptied entries are destroyed along with the slot.
        archives.push_back(std::move(*opened));
    }
    return archives;
}

}  // namespace varnu::tools
