// Makes, reopens, proves, clears and removes an install's staging areas and their markers.

#include "assets/install/staging_area.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/area_target.h"
#include "assets/install/folder_opener.h"
#include "assets/install/install_buckets.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_record.h"
#include "assets/install/install_sync.h"
#include "assets/install/made_folder.h"
#include "assets/pack_paths.h"
#include "core/file_bytes.h"
#include "core/folder_listing.h"

namespace varnu::assets {

namespace {

// Random bytes in the name of a staging folder on another file system: no other folder, of this
// install's target or any other, ever has it.
constexpr size_t kAreaNameRandomBytes = 8;
// Random bytes in an area's token, which only the install that made the area knows.
constexpr size_t kAreaTokenRandomBytes = 16;
// The file in an area that holds its token; read back, one longer than a token is none.
constexpr const char* kAreaTokenName = "token";
constexpr uint64_t kMostTokenBytes = 2 * kAreaTokenRandomBytes;
// The file in an area that names the target's path, written once the token is whole: no look-alike
// without a token is taken for an area by it.
constexpr const char* kAreaTargetName = "target";

/// `count` random bytes in lower-case hex.
std::string randomHex(size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // the system has no randomness to give: nothing is safe to name
        got += static_cast<size_t>(n);
    }
    std::string text;
    char hex[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

/// Reads the file `name` of the area open at `folder` into `bytes` through the very file judged
/// followed (openFollowedFile); false when it is not followed, no file, larger than `limit`, or
/// cannot be read.
bool readFollowedFile(int folder, const char* name, uint64_t limit, std::vector<uint8_t>& bytes) {
    UniqueFd file;
    Stranger ignored;
    return openFollowedFile(folder, name, file, ignored) == FileOpened::Open && readSmallFile(file.get(), limit, bytes);
}

/// Notes in `left` that `path` could not be removed, for `error`, unless something was noted
/// before; false.
bool noteLeft(LeftBehind& left, const std::string& path, int error) {
    if (left.error == 0) left = {path, error != 0 ? error : EIO};
    return false;
}

/// Removes the folder (rmdir) or file (unlink) `name` in `folder`, which lies at `folderPath`,
/// where one already gone counts as removed; no step is taken for it then, so the steps of a
/// clean-up are the same on every run. False, noted in `left`, when it stays.
bool removeIfThere(InstallSite& site, int folder, const std::string& folderPath, const std::string& name,
                   bool isFolder, LeftBehind& left) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return true;
    const bool removed = isFolder ? site.steps.removeFolder(folder, name) : site.steps.unlink(folder, name);
    if (removed || errno == ENOENT) return true;
    return noteLeft(left, pathIn(folderPath, name), errno);
}

/// The name of area `area`'s marker in the target's staging folder.
std::string markerName(size_t area) { return "area." + std::to_string(area); }

/// Makes area `area`'s staging folder in the folder `hostFd` (held by `site` from now on), opens
/// it, writes its token in it, and marks it once both are on the disk: a marker must never
/// outlive a power cut that its area, on another disk, did not, nor name an area that cannot
/// prove itself.
bool makeArea(InstallJournal& journal, InstallSite& site, size_t area, int hostFd, std::string& error) {
    const StagingArea& made = journal.areas[area];
    const std::string path = stagingFolderPath(journal, area);
    OpenArea& open = site.areas[area];
    open.host.reset(heldCopy(hostFd));
    if (!open.host.valid()) return cannotWrite(error, made.hostPath, errno);
    if (!site.steps.makeFolder(open.host.get(), made.name, kPrivateFolderMode)) return cannotWrite(error, path, errno);
    open.folder.reset(openMadeFolder(open.host.get(), made.name, site.identities));
    if (!open.folder.valid()) return cannotWrite(error, path, errno);
    if (!writeWholeFile(open.folder.get(), kAreaTokenName, made.token.data(), made.token.size(), site.steps)) {
        return cannotWrite(error, pathIn(path, kAreaTokenName), errno);
    }
    // Only for messages: the folder's sync below keeps its name, and what a power cut takes of its
    // bytes leaves a save without the target's name, nothing worse (area_target.h).
    FileIdentity targetFolder;
    if (!site.identities(site.targetFd, "", targetFolder)) targetFolder = FileIdentity{};
    const std::vector<uint8_t> named = encodeAreaTarget(journal.target, targetFolder);
    UniqueFd file(site.steps.createFile(open.folder.get(), kAreaTargetName, true));
    if (!file.valid() || !writeAllTo(file.get(), named.data(), named.size()) || ::close(file.release()) != 0) {
        return cannotWrite(error, pathIn(path, kAreaTargetName), errno);
    }
    if (!syncNewArea(open, site.steps)) return cannotWrite(error, path, errno);
    const std::string marker = markerName(area);
    UniqueFd mark(site.steps.createFile(site.areas[0].folder.get(), marker, true));
    if (!mark.valid()) return cannotWrite(error, pathIn(stagingFolderPath(journal, 0), marker), errno);
    journal.areas[area].marked = true;
    return true;
}

/// Makes and opens the bucket folders the moves of `journal` wait in.
bool makeBuckets(const InstallJournal& journal, InstallSite& site, std::string& error) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        OpenArea& open = site.areas[area];
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            const std::string name = bucketName(bucket);
            const std::string path = pathIn(stagingFolderPath(journal, area), name);
            if (!site.steps.makeFolder(open.folder.get(), name, kPrivateFolderMode)) {
                return cannotWrite(error, path, errno);
            }
            // The staging folder was just proved the install's own: what stands in it is what it made.
            open.buckets[bucket].reset(openFolderIn(open.folder.get(), name));
            if (!open.buckets[bucket].valid()) return cannotWrite(error, path, errno);
        }
    }
    return true;
}

/// An area proved by its token proves the links on the way to it, which no stamp could: those
/// that cannot be told, and those whose folder now tells another identity (an overlay numbers its
/// folders anew at each mount).
void proveLinksTo(std::vector<InstallLink>& links, const std::string& host) {
    for (InstallLink& link : links) {
        const bool open = link.proof == LinkProof::Unproved || link.proof == LinkProof::Moved;
        if (open && liesAtOrBelow(host, link.relative)) link.proof = LinkProof::ThisRun;
    }
}

/// What a folder of an area's name holds.
enum class AreaHolds {
    Token,    // the area's token (for version 4, which had none: only its buckets): it is the install's
    Nothing,  // nothing at all, or only the start of the token of an area not yet marked
    Other,    // anything else: another token, other names and no token, a token file that is none
    Unread,   // it could not be listed
};

/// What the folder open at `folder`, of the name of area `recorded` (its marker looked at), holds.
AreaHolds whatAreaHolds(int folder, const StagingArea& recorded) {
    FolderListing listing(heldCopy(folder));
    if (!listing.isOpen()) return AreaHolds::Unread;
    bool failed = false, token = false, named = false;
    size_t others = 0;
    while (const dirent* entry = listing.next(failed)) {
        const std::string name = entry->d_name;
        if (name == kAreaTokenName) {
            token = true;
        } else if (name == kAreaTargetName) {
            named = true;
        } else {
            others += 1;
        }
    }
    if (failed) return AreaHolds::Unread;
    // The target's path is written after the token: without one it is no area's.
    if (!token) return others == 0 && !named ? AreaHolds::Nothing : AreaHolds::Other;
    std::vector<uint8_t> bytes;
    if (!readFollowedFile(folder, kAreaTokenName, kMostTokenBytes, bytes)) return AreaHolds::Other;
    const std::string held(bytes.begin(), bytes.end());
    if (held == recorded.token) return AreaHolds::Token;
    // Cut off while the token was written, the install had put nothing else there yet.
    const bool tokenBegun =
        !recorded.marked && others == 0 && !named && recorded.token.compare(0, held.size(), held) == 0;
    return tokenBegun ? AreaHolds::Nothing : AreaHolds::Other;
}

/// What the folder open at `folder`, of the name of area `area` of a record of version 4 (whose
/// areas held no token), holds: that version proved an area the install's by its random name,
/// which nothing else is given, and put nothing in it but the bucket folders its moves wait in.
/// So it is the install's when it holds nothing else; anything else (a token: the area of an
/// install of this version) is not.
AreaHolds whatNamedAreaHolds(int folder, const InstallJournal& journal, size_t area) {
    const std::vector<uint32_t> buckets = bucketsIn(journal, area);
    FolderListing listing(heldCopy(folder));
    if (!listing.isOpen()) return AreaHolds::Unread;
    bool failed = false, any = false;
    while (const dirent* entry = listing.next(failed)) {
        const std::string name = entry->d_name;
        const bool bucket = std::any_of(buckets.begin(), buckets.end(), [&](uint32_t b) { return name == bucketName(b); });
        if (!bucket || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) return AreaHolds::Other;
        any = true;
    }
    if (failed) return AreaHolds::Unread;
    return any ? AreaHolds::Token : AreaHolds::Nothing;
}

/// What reopening one area of a journal read back found.
enum class AreaFound { Open, Missing, Unreachable, Foreign, Stranger };

/// Opens area `area` (not the target's own) of a journal read back (openArea), when it stands and
/// is the install's (or holds nothing); Missing when it does not stand, Unreachable when it cannot
/// be looked at, Foreign when what stands there is not the install's, Stranger (`stranger`, its
/// places whole) when it, its token or its target file is not followed.
AreaFound reopenArea(InstallJournal& journal, InstallSite& site, FolderOpener& hosts, size_t area, Stranger& stranger) {
    StagingArea& recorded = journal.areas[area];
    struct stat status {};
    recorded.marked = ::fstatat(site.areas[0].folder.get(), markerName(area).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    OpenArea& open = site.areas[area];
    open.host.reset(heldCopy(hosts.open(recorded.host)));
    if (!open.host.valid()) return AreaFound::Missing;
    UniqueFd folder;
    switch (openArea(open.host.get(), recorded.name, folder, stranger)) {
        case AreaOpened::Open: break;
        case AreaOpened::Missing: return AreaFound::Missing;
        case AreaOpened::NotAFolder: return AreaFound::Foreign;
        case AreaOpened::Unreachable: return AreaFound::Unreachable;
        case AreaOpened::Stranger:
            stranger = strangerIn(stranger, recorded.hostPath);
            // Named by the record, as what lies in the target's own staging folder is.
            stranger.staging = false;
            return AreaFound::Stranger;
    }
    switch (recorded.hasToken ? whatAreaHolds(folder.get(), recorded) : whatNamedAreaHolds(folder.get(), journal, area)) {
        case AreaHolds::Token: proveLinksTo(journal.links, recorded.host); break;
        case AreaHolds::Nothing: break;
        case AreaHolds::Other: return AreaFound::Foreign;
        case AreaHolds::Unread: return AreaFound::Unreachable;
    }
    open.folder = std::move(folder);
    return AreaFound::Open;
}

/// Opens the bucket folders that stand in the open areas; Unreachable, with the one that cannot be
/// opened in `unreachable`, or Stranger (`stranger`) when one belongs to a user the install does
/// not follow.
AreasFound reopenBuckets(const InstallJournal& journal, InstallSite& site, std::string& unreachable,
                         Stranger& stranger) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        OpenArea& open = site.areas[area];
        if (!open.folder.valid()) continue;
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            const std::string name = bucketName(bucket);
            open.buckets[bucket].reset(openFolderIn(open.folder.get(), name));
            const int reason = errno;
            if (open.buckets[bucket].valid() && !followedIn(open.buckets[bucket].get(), stranger)) {
                const std::string folder = stagingFolderPath(journal, area);
                stranger.place = pathIn(folder, name);
                stranger.folder = folder;
                stranger.staging = false;
                return AreasFound::Stranger;
            }
            if (!open.buckets[bucket].valid() && reason != ENOENT) {
                unreachable = pathIn(stagingFolderPath(journal, area), name);
                return AreasFound::Unreachable;
            }
        }
    }
    return AreasFound::All;
}

/// Whether the install of `journal`, in its phase, no longer needs `name` in bucket `bucket` of
/// area `area`: one of the names it gives there (install_buckets.h), for a move or a folder that
/// waits there, that its phase lets go; `kind` says which kind it is.
bool noLongerNeeded(const InstallJournal& journal, InstallSite& site, size_t area, uint32_t bucket,
                    const std::string& name, BucketItem& kind) {
    const std::optional<BucketName> read = readBucketName(name, bucket);
    if (!read) return false;
    kind = read->kind;
    const size_t n = read->number;
    const bool waitsHere = kind == BucketItem::Folder ? n < journal.folders.size() && journal.folders[n].area == area
                                                      : n < journal.moves.size() && journal.moves[n].area == area;
    if (!waitsHere) return false;
    switch (bucketRemoval(kind, journal.phase)) {
        case BucketRemoval::Kept: return false;
        case BucketRemoval::Now: return true;
        case BucketRemoval::WhenProvedStaged: break;
    }
    FileIdentity standing;
    return site.identities(site.areas[area].buckets[bucket].get(), name, standing) &&
           InstallSite::compare(journal, journal.moves[n].staged, standing) == Sameness::Same;
}

/// Removes from one bucket folder what the install no longer needs: only names that stand there
/// are looked at, so a bucket emptied by the moves costs nothing however many files passed
/// through it. A folder goes only while empty.
void clearBucket(const InstallJournal& journal, InstallSite& site, size_t area, uint32_t bucket, LeftBehind& left,
                 const BucketsClearing& clearing) {
    const int fd = site.areas[area].buckets[bucket].get();
    const std::string path = pathIn(stagingFolderPath(journal, area), bucketName(bucket));
    FolderListing listing(heldCopy(fd));
    if (!listing.isOpen()) {
        noteLeft(left, path, errno);
        return;
    }
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        BucketItem kind = BucketItem::Staged;
        if (!noLongerNeeded(journal, site, area, bucket, entry->d_name, kind)) continue;
        const bool removed = kind == BucketItem::Folder ? site.steps.removeFolder(fd, entry->d_name)
                                                        : site.steps.unlink(fd, entry->d_name);
        if (!removed && errno != ENOENT) noteLeft(left, pathIn(path, entry->d_name), errno);
        if (clearing) clearing(area, bucket, false);
    }
    if (failed) noteLeft(left, path, errno);
}

/// Removes the bucket folders of area `area`, which must be empty by now.
bool removeBuckets(const InstallJournal& journal, InstallSite& site, size_t area, LeftBehind& left) {
    OpenArea& open = site.areas[area];
    const std::string path = stagingFolderPath(journal, area);
    bool whole = true;
    for (const uint32_t bucket : bucketsIn(journal, area)) {
        if (!open.buckets[bucket].valid()) continue;
        open.buckets[bucket].reset();
        whole = removeIfThere(site, open.folder.get(), path, bucketName(bucket), true, left) && whole;
    }
    return whole;
}

/// Removes area `area` (past the target's own): its buckets and token, on its disk; then its
/// marker, on the target's; then its folder, on its disk. An area that is not open has at most its
/// marker.
bool removeArea(InstallJournal& journal, InstallSite& site, size_t area, LeftBehind& left) {
    OpenArea& open = site.areas[area];
    const std::string path = stagingFolderPath(journal, area);
    if (open.folder.valid()) {
        // The token last: an area that still holds anything of the install's can prove it.
        if (!removeBuckets(journal, site, area, left) ||
            !removeIfThere(site, open.folder.get(), path, kAreaTargetName, false, left) ||
            !removeIfThere(site, open.folder.get(), path, kAreaTokenName, false, left)) {
            return false;
        }
        if (!syncClearedArea(open, site.steps)) return noteLeft(left, path, errno);
    }
    if (journal.areas[area].marked) {
        const std::string staging = stagingFolderPath(journal, 0);
        if (!removeIfThere(site, site.areas[0].folder.get(), staging, markerName(area), false, left)) return false;
        if (!syncMarkers(site)) return noteLeft(left, staging, errno);
        journal.areas[area].marked = false;
    }
    if (!open.folder.valid()) return true;
    open.folder.reset();
    const std::string& host = journal.areas[area].hostPath;
    if (!removeIfThere(site, open.host.get(), host, journal.areas[area].name, true, left)) return false;
    return syncAreaRemoved(open, site.steps) || noteLeft(left, host, errno);
}

/// Removes the target's own area once every other one is gone: its buckets and the list, on the
/// disk; then the record; then its folder.
bool removeOwnArea(InstallJournal& journal, InstallSite& site, LeftBehind& left) {
    const int own = site.areas[0].folder.get();
    const std::string path = stagingFolderPath(journal, 0);
    if (!removeBuckets(journal, site, 0, left) || !removeIfThere(site, own, path, kInstallListName, false, left) ||
        !removeIfThere(site, own, path, kInstallRecordTemporaryName, false, left)) {
        return false;
    }
    // A staging folder without a record holds nothing the next install would have to clear.
    if (!syncClearedStaging(site)) return noteLeft(left, path, errno);
    if (!removeIfThere(site, own, path, kInstallRecordName, false, left)) return false;
    site.areas[0].folder.reset();
    return removeIfThere(site, site.targetFd, journal.target, kInstallStagingFolder, true, left);
}

}  // namespace

std::string newAreaFolderName() { return kInstallAreaFolderPrefix + randomHex(kAreaNameRandomBytes); }

std::string newAreaToken() { return randomHex(kAreaTokenRandomBytes); }

bool makeStagingAreas(InstallJournal& journal, InstallSite& site, const std::string& list, std::string& error) {
    site.areas.clear();
    site.areas.resize(journal.areas.size());
    // A staging folder this install could not make is none of its own: nothing is cleaned up then.
    if (!site.steps.makeFolder(site.targetFd, kInstallStagingFolder, kPrivateFolderMode)) {
        return cannotWrite(error, stagingFolderPath(journal, 0), errno);
    }
    // Not proved the folder it made, what stands there is left as it is: nothing is written into it,
    // nor removed.
    site.areas[0].folder.reset(openMadeFolder(site.targetFd, kInstallStagingFolder, site.identities));
    if (!site.areas[0].folder.valid()) return cannotWrite(error, stagingFolderPath(journal, 0), errno);
    bool made = writeInstallRecord(journal, site.areas[0].folder.get(), site.steps, error) &&
                writeInstallList(journal, list, site.areas[0].folder.get(), site.steps, error);
    FolderOpener hosts = site.opener(journal);
    for (size_t area = 1; made && area < journal.areas.size(); ++area) {
        made = makeArea(journal, site, area, hosts.open(journal.areas[area].host), error);
    }
    if (made && journal.areas.size() > 1 && !syncMarkers(site)) {
        made = cannotWrite(error, stagingFolderPath(journal, 0), errno);
    }
    made = made && makeBuckets(journal, site, error);
    LeftBehind ignored;
    if (!made) removeStagingAreas(journal, site, ignored);
    return made;
}

AreasFound openStagingAreas(InstallJournal& journal, InstallSite& site, UniqueFd own, std::string& place,
                            Stranger& stranger) {
    site.areas.clear();
    site.areas.resize(journal.areas.size());
    site.areas[0].folder = std::move(own);
    // The record was found on this file system: a folder there may be proved by what survives a
    // remount (compareIdentity).
    journal.areas[0].fileSystem = fileSystemOfOpen(site.areas[0].folder.get());
    FolderOpener hosts = site.opener(journal, LinkReach::AlsoUnproved);
    bool contradicted = false, strange = false;
    place.clear();
    for (size_t area = 1; area < journal.areas.size(); ++area) {
        Stranger found;
        const AreaFound reopened = reopenArea(journal, site, hosts, area, found);
        if (reopened == AreaFound::Stranger && !strange) {
            strange = true;
            stranger = found;
        }
        contradicted |= reopened == AreaFound::Foreign;
        const bool reached =
            reopened == AreaFound::Open || (reopened == AreaFound::Missing && !journal.areas[area].marked);
        if (!reached && reopened != AreaFound::Foreign && reopened != AreaFound::Stranger && place.empty()) {
            place = stagingFolderPath(journal, area);
        }
    }
    if (strange) return AreasFound::Stranger;
    if (contradicted) return AreasFound::Contradicted;
    if (!place.empty()) return AreasFound::Unreachable;
    return reopenBuckets(journal, site, place, stranger);
}

void clearBuckets(const InstallJournal& journal, InstallSite& site, LeftBehind& left, const BucketsClearing& clearing) {
    if (journal.phase == InstallPhase::Moving) return;
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            if (site.areas[area].buckets[bucket].valid()) clearBucket(journal, site, area, bucket, left, clearing);
            if (clearing) clearing(area, bucket, true);
        }
    }
}

bool removeStagingAreas(InstallJournal& journal, InstallSite& site, LeftBehind& left) {
    if (!site.areas[0].folder.valid()) return noteLeft(left, stagingFolderPath(journal, 0), EBADF);
    bool whole = true;
    for (size_t area = 1; area < journal.areas.size(); ++area) whole = removeArea(journal, site, area, left) && whole;
    return whole && removeOwnArea(journal, site, left);
}

AreaOpened openArea(int hostFd, const std::string& name, UniqueFd& folder, Stranger& stranger) {
    folder.reset(openFolderIn(hostFd, name));
    if (!folder.valid()) {
        const int reason = errno;
        if (reason == ENOENT) return AreaOpened::Missing;
        if (reason == ENOTDIR || reason == ELOOP) return AreaOpened::NotAFolder;
        // Looked at only to say whose it is, when it may not be opened.
        struct stat status {};
        if (::fstatat(hostFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && strangerForReason(reason, status.st_uid)) {
            stranger = Stranger{name, status.st_uid, true, Unfollowed::Unreadable, 1, name};
            return AreaOpened::Stranger;
        }
        return AreaOpened::Unreachable;
    }
    stranger = Stranger{name, 0, true, Unfollowed::Owner, 1, name};
    bool followed = followedIn(folder.get(), stranger);
    for (const char* file : {kAreaTokenName, kAreaTargetName}) {
        if (!followed) break;
        UniqueFd item;
        stranger.place = pathIn(name, file);
        stranger.staging = false;
        followed = openFollowedFile(folder.get(), file, item, stranger) != FileOpened::NotFollowed;
    }
    if (followed) return AreaOpened::Open;
    folder.reset();
    return AreaOpened::Stranger;
}

AreaTarget areaTargetOf(int areaFd) {
    std::vector<uint8_t> bytes;
    AreaTarget target;
    if (!readFollowedFile(areaFd, kAreaTargetName, kMostAreaTargetBytes, bytes) || !decodeAreaTarget(bytes, target)) {
        return {};
    }
    return target;
}

std::vector<bool> openAreas(const InstallSite& site) {
    std::vector<bool> open;
    for (const OpenArea& area : site.areas) open.push_back(area.folder.valid());
    return open;
}

std::string stagingFoldersText(const InstallJournal& journal, const std::vector<bool>& which) {
    // Written straight into one text, sized first, with no copy of each path: a record may name a
    // great many areas, and the messages that name them all must not cost several times the record.
    const auto named = [&](size_t area) { return which.empty() || (area < which.size() && which[area]); };
    size_t count = 0, length = 0;
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        if (!named(area)) continue;
        ++count;
        length += journal.areas[area].hostPath.size() + 1 + journal.areas[area].name.size() + std::strlen(" and ");
    }
    std::string text;
    text.reserve(length);
    size_t written = 0;
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        if (!named(area)) continue;
        if (written > 0) text += written + 1 == count ? " and " : ", ";
        text += stagingFolderPath(journal, area);
        ++written;
    }
    return text;
}

std::string joinedText(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace varnu::assets
