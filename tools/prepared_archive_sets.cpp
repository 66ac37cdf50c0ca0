#include "tools/prepared_archive_sets.h"

#include <system_error>
#include <utility>

#include "tools/member_reader.h"

namespace varnu::tools {

PreparedArchiveSets::~PreparedArchiveSets() {
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (slot->opener.joinable()) slot->opener.join();
    }
}

void PreparedArchiveSets::start(const std::vector<std::string>& paths, unsigned count) {
    std::lock_guard<std::mutex> guard(lock_);
    for (unsigned i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        Slot* filled = slot.get();
        const bool withRecordedCrcs = slots_.empty();
        try {
            slot->opener = std::thread([filled, paths, withRecordedCrcs] {
                filled->archives = openArchiveSet(paths, ArchiveUse::Reading, "", filled->unopened);
                if (!withRecordedCrcs) return;
                for (OpenArchive& archive : filled->archives) loadRecordedCrcs(archive);
            });
        } catch (const std::system_error&) {
            return;
        }
        slots_.push_back(std::move(slot));
    }
}

std::optional<std::vector<OpenArchive>> PreparedArchiveSets::take(const std::vector<std::string>& paths) {
    Slot* slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (next_ == slots_.size()) return std::nullopt;
        slot = slots_[next_++].get();
    }
    // Each slot has one taker, so it is joined here without the lock.
    slot->opener.join();
    std::vector<OpenArchive> archives = std::move(slot->archives);
    bool same = slot->unopened.empty() && archives.size() == paths.size();
    for (size_t i = 0; same && i < paths.size(); ++i) same = archives[i].path == paths[i];
    if (!same) return std::nullopt;
    return archives;
}

}  // namespace varnu::tools
