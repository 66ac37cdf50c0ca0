#include "tools/update_chain.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <StormLib.h>

#include "core/ascii_case.h"
#include "core/crc32.h"
#include "core/md5.h"
#include "storage/mpq_archive_check.h"
#include "storage/mpq_archive_set.h"
#include "storage/mpq_file_check.h"
#include "storage/mpq_patch_check.h"
#include "storage/storm_error.h"
#include "tools/archive_names.h"

namespace varnu::tools {

namespace {

constexpr uint32_t kPatchHeaderBytes = 68;  // where a COPY update's new file begins in its patch
// StormLib builds the name it looks up in an update archive (prefix, then name) in a buffer of
// this many bytes.
constexpr size_t kStormLibPathBytes = MAX_PATH;
// In an archive attached to a chain StormLib looks a name starting with this up without it.
constexpr char kStrippedByChain[] = "oldworld\\";
// The archive's own files that StormLib reads inside the open of an archive it attaches.
const char* const kReadInsideOpen[] = {"(listfile)", "(attributes)"};
constexpr char kNotThroughChain[] = "StormLib's patch chain would look it up under another name";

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

// True when StormLib's two ways of looking a name up (the one that opens a member and the one
// the patch chain uses to find the latest whole copy) cannot differ in `archive`: at most one
// entry of its hash table bears the name. Where it has no hash table, both go by its HET table.
bool holdsAtMostOneEntry(void* archive, const std::string& member) {
    DWORD hashEntries = 0;
    if (!SFileGetFileInfo(archive, SFileMpqHashTableSize, &hashEntries, sizeof hashEntries, nullptr)) return false;
    if (hashEntries == 0) return true;
    LCID locales[2] = {};
    DWORD count = 2;
    return SFileEnumLocales(archive, member.c_str(), locales, &count, SFILE_OPEN_FROM_MPQ) == ERROR_SUCCESS &&
           count <= 1;
}

}  // namespace

UpdateChain::UpdateChain(const std::vector<OpenArchive>& archives) : archives_(archives) {
    for (const OpenArchive& archive : archives) {
        prefixes_.push_back(mpqUpdatePrefix(archive.path));
        longestPrefix_ = std::max(longestPrefix_, prefixes_.back().size());
    }
}

UpdateChain::~UpdateChain() {
    if (chain_) SFileCloseArchive(chain_);
}

FileRoute UpdateChain::route(const std::string& name, std::vector<uint8_t>& scratch) {
    FileRoute route;
    std::vector<ArchiveMember> updates;  // highest priority first
    for (size_t i = archives_.size(); i-- > 0;) {
        std::string member = prefixes_[i] + name;
        const OpenedFile file(archives_[i].handle.get(), member);
        if (!file.get()) continue;
        DWORD flags = 0;
        SFileGetFileInfo(file.get(), SFileInfoFlags, &flags, sizeof flags, nullptr);
        if (isIncrementalUpdate(flags)) {
            updates.push_back({i, std::move(member)});
            continue;
        }
        // A deletion marker under updates leaves them nothing to apply to.
        if ((flags & MPQ_FILE_DELETE_MARKER) != 0 && !updates.empty()) break;
        route.kind = FileRoute::Whole;
        route.whole = {i, std::move(member)};
        break;
    }
    if (updates.empty()) return route;
    std::reverse(updates.begin(), updates.end());
    route.leftOut = updates.front();
    if (route.kind == FileRoute::Missing) {
        route.kind = FileRoute::NoWholeCopy;
        route.reason = "no earlier archive holds the whole file it updates";
        return route;
    }
    route.updates = std::move(updates);
    route.reason = whyNotThroughChain(name, route, scratch);
    route.kind = route.reason.empty() ? FileRoute::Patched : FileRoute::UpdateLeftOut;
    return route;
}

// Empty when the file of `route` may be read through the chain; else why not, with the update to
// blame in `route.leftOut`.
std::string UpdateChain::whyNotThroughChain(const std::string& name, FileRoute& route, std::vector<uint8_t>& scratch) {
    for (const ArchiveMember& update : route.updates) {
        if (!prefixes_[update.archive].empty()) continue;
        route.leftOut = update;
        return "an update outside the update archives";
    }
    if (toLower(name.substr(0, std::strlen(kStrippedByChain))) == kStrippedByChain || hasInventedNameForm(name)) {
        return kNotThroughChain;
    }
    if (longestPrefix_ + name.size() >= kStormLibPathBytes) return "its name is too long for StormLib's patch chain";
    // From the whole copy up, every archive must give StormLib's chain what it gave us.
    for (size_t i = route.whole.archive; i < archives_.size(); ++i) {
        if (!holdsAtMostOneEntry(archives_[i].handle.get(), prefixes_[i] + name)) {
            return "an archive holds several entries of that name";
        }
    }
    const OpenedFile whole(archives_[route.whole.archive].handle.get(), route.whole.name);
    if (!whole.get() || SFileGetFileSize(whole.get(), nullptr) > kMaxPatchedFileBytes) {
        return "its earlier copy is larger than 256 MiB";
    }
    for (const ArchiveMember& update : route.updates) {
        const OpenArchive& archive = archives_[update.archive];
        const OpenedFile file(archive.handle.get(), update.name);
        std::string reason;
        MpqPatchFacts facts;
        if (!file.get() || !checkOpenedMpqPatch(file.get(), archive.handle.file(), archive.handle.layout(), scratch,
                                                &reason, &facts)) {
            route.leftOut = update;
            return reason.empty() ? lastStormLibErrorText() : reason;
        }
        route.last = facts;
    }
    return "";
}

bool UpdateChain::openChain(std::vector<uint8_t>& scratch) {
    chainTried_ = true;
    // StormLib reads these inside the open of every archive of the chain, where our look cannot
    // come first: they are looked at here. The first archive is opened with them too: the MD5 its
    // (attributes) records of a whole copy tells StormLib which cumulative updates to skip.
    for (size_t i = 0; i < archives_.size(); ++i) {
        const OpenArchive& archive = archives_[i];
        for (const char* internal : kReadInsideOpen) {
            const OpenedFile file(archive.handle.get(), internal);
            std::string reason;
            if (file.get() && !checkOpenedMpqFile(file.get(), archive.handle.file(), archive.handle.layout(), scratch,
                                                  &reason)) {
                chainFailure_ = std::string("the ") + internal + " of " + archive.path + " is damaged: " + reason;
                return false;
            }
        }
    }
    std::string reason;
    chain_ = openCheckedMpqArchive(archives_.front().path, 0, &reason);
    if (!chain_) {
        chainFailure_ = "the patch chain would not open: " + reason;
        return false;
    }
    // Each archive was opened by our own code before (its tables checked, StormLib finding its
    // header where we did), so StormLib's own open of it finds the same.
    for (size_t i = 1; i < archives_.size(); ++i) {
        if (SFileOpenPatchArchive(chain_, archives_[i].path.c_str(), prefixes_[i].c_str(), 0)) continue;
        chainFailure_ = "the patch chain would not take " + archives_[i].path + ": " + lastStormLibErrorText();
        SFileCloseArchive(std::exchange(chain_, nullptr));
        return false;
    }
    return true;
}

MemberFile::Result UpdateChain::readPatched(const std::string& name, const FileRoute& route, ReadBuffers& buffers,
                                            const PieceSink& sink) {
    return route.last.copy ? readCopied(route, sink) : readThroughChain(name, route, buffers, sink);
}

// The new file a COPY update holds, after its patch header, taken whole once its MD5 is the one
// the update names.
MemberFile::Result UpdateChain::readCopied(const FileRoute& route, const PieceSink& sink) {
    MemberFile::Result result;
    const ArchiveMember& update = route.updates.back();
    const OpenedFile file(archives_[update.archive].handle.get(), update.name);
    std::vector<uint8_t> bytes(route.last.sizeAfter);
    DWORD got = 0;
    if (!file.get() || SFileSetFilePointer(file.get(), kPatchHeaderBytes, nullptr, FILE_BEGIN) != kPatchHeaderBytes ||
        (!SFileReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
         got != bytes.size())) {
        result.reason = "applying it failed: " + lastStormLibErrorText();
        return result;
    }
    if (got != bytes.size() || md5Of(bytes) != route.last.md5After) {
        result.reason = "applying it failed: the file it makes is not the one it names by its MD5";
        return result;
    }
    result.crc32 = crc32Update(0, bytes.data(), bytes.size());
    if (!bytes.empty() && !sink(bytes.data(), bytes.size())) {
        result.sinkFailed = true;
        return result;
    }
    result.size = bytes.size();
    result.read = true;
    return result;
}

MemberFile::Result UpdateChain::readThroughChain(const std::string& name, const FileRoute& route,
                                                 ReadBuffers& buffers, const PieceSink& sink) {
    MemberFile::Result result;
    if (!chainTried_) openChain(buffers.scratch);
    if (!chain_) {
        result.reason = chainFailure_;
        return result;
    }
    const OpenedFile file(chain_, name);
    if (!file.get()) {
        result.reason = "the patch chain does not find it: " + lastStormLibErrorText();
        return result;
    }
    // The copy the chain starts from must be the one found here, and as sound as any member.
    const OpenArchive& archive = archives_[route.whole.archive];
    const OpenedFile whole(archive.handle.get(), route.whole.name);
    MpqFileLayout expected, found;
    if (!whole.get() || !openedMpqFileLayout(whole.get(), expected) || !openedMpqFileLayout(file.get(), found) ||
        expected.offset != found.offset || expected.storedSize != found.storedSize || expected.flags != found.flags) {
        result.reason = "the patch chain starts from another copy";
        return result;
    }
    if (!checkOpenedMpqFile(file.get(), archive.handle.file(), archive.handle.layout(), buffers.scratch,
                            &result.reason)) {
        return result;
    }
    if (SFileGetFileSize(file.get(), nullptr) != route.last.sizeAfter) {
        result.reason = "the patch chain builds a file of another size";
        return result;
    }
    result = readWithStormLib(file.get(), route.last.sizeAfter, buffers.piece, sink);
    // StormLib applies the chain inside its first read and, when a step fails its MD5 or does not
    // fit the file before it, gives back nothing and says only that the data ended.
    if (!result.read && !result.sinkFailed) {
        result.reason = "applying it failed: the patch chain makes no file of the MD5 its updates name";
    }
    if (result.read && result.size != route.last.sizeAfter) {
        result.read = false;
        result.reason = "the patched file ends early";
    }
    return result;
}

}  // namespace varnu::tools
