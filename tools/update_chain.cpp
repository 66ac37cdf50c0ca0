#include "tools/update_chain.h"

#include <algorithm>
#include <utility>

#include <StormLib.h>

#include "storage/mpq_archive_set.h"
#include "storage/mpq_patch_check.h"

namespace varnu::tools {

namespace {

// Closes a StormLib file handle when it goes away.
class OpenedFile {
public:
    OpenedFile(void* archive, const std::string& name) {
        if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &handle_)) handle_ = nullptr;
    }
    ~OpenedFile() {
        if (handle_) SFileCloseFile(handle_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    void* get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace

UpdateChain::UpdateChain(const std::vector<OpenArchive>& archives, const LostMembers* lost) : archives_(archives) {
    for (const OpenArchive& archive : archives) {
        prefixes_.push_back(mpqUpdatePrefix(archive.path));
        const auto found = lost ? lost->find(archive.path) : LostMembers::const_iterator();
        lost_.push_back(lost && found != lost->end() ? &found->second : nullptr);
    }
}

const LostMember* UpdateChain::lostMember(size_t archive, const std::string& name) const {
    if (!lost_[archive]) return nullptr;
    const auto found = lost_[archive]->find(lostMemberKey(name));
    return found == lost_[archive]->end() ? nullptr : &found->second;
}

FileRoute UpdateChain::route(const std::string& name) const {
    FileRoute route;
    std::vector<ArchiveMember> updates;  // highest priority first
    std::vector<LeftOutUpdate> lostUpdates;
    std::string wholeUnknown;            // why the whole copy does not read: StormLib cannot place it, or it is lost
    for (size_t i = archives_.size(); i-- > 0;) {
        ArchiveMember found{i, prefixes_[i] + name, {}};
        const OpenedFile file(archives_[i].handle.get(), found.name);
        if (!file.get()) {
            // StormLib does not take a lost member; the archive holds it all the same.
            const LostMember* lost = lostMember(i, found.name);
            if (!lost) continue;
            if (lost->update) {
                lostUpdates.push_back({std::move(found), lost->reason});
                continue;
            }
            route.kind = FileRoute::Lost;
            route.whole = std::move(found);
            route.lostReason = wholeUnknown = lost->reason;
            break;
        }
        std::string unknown;
        // A member StormLib cannot place is taken for a whole file, whose read then fails alike.
        if (!openedMpqFileLayout(file.get(), found.layout, &unknown)) found.layout = {};
        if (isIncrementalUpdate(found.layout.flags)) {
            updates.push_back(std::move(found));
            continue;
        }
        // A deletion marker under updates leaves them nothing to apply to.
        if ((found.layout.flags & MPQ_FILE_DELETE_MARKER) != 0 && (!updates.empty() || !lostUpdates.empty())) break;
        route.kind = FileRoute::Whole;
        route.whole = std::move(found);
        wholeUnknown = std::move(unknown);
        break;
    }
    if (updates.empty() && lostUpdates.empty()) return route;
    std::reverse(updates.begin(), updates.end());
    route.leftOut = std::move(lostUpdates);
    if (route.kind == FileRoute::Missing) {
        route.kind = FileRoute::NoWholeCopy;
        if (!updates.empty()) {
            route.leftOut.push_back({std::move(updates.front()), "no earlier archive holds the whole file it updates"});
        }
        return route;
    }
    for (ArchiveMember& update : updates) {
        if (!wholeUnknown.empty()) {
            route.leftOut.push_back({std::move(update), "its earlier copy does not read: " + wholeUnknown});
        } else if (prefixes_[update.archive].empty()) {
            // Outside the update archives the flag is a bit gone wrong, not a patch to apply.
            route.leftOut.push_back({std::move(update), "an update outside the update archives"});
        } else {
            route.updates.push_back(std::move(update));
        }
    }
    if (!route.updates.empty()) route.kind = FileRoute::Updated;
    return route;
}

MpqMemberPlace UpdateChain::place(const ArchiveMember& member) const {
    const ArchiveHandle& handle = archives_[member.archive].handle;
    return MpqMemberPlace{&handle.file(), &handle.layout(), member.layout};
}

UpdatedMpqFile UpdateChain::readUpdated(const FileRoute& route, MpqFileReader& reader) const {
    std::vector<MpqMemberPlace> updates;
    for (const ArchiveMember& update : route.updates) updates.push_back(place(update));
    return readUpdatedMpqFile(reader, place(route.whole), updates);
}

}  // namespace varnu::tools
