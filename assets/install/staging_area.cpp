// Makes, reopens, clears and removes an install's staging areas and their markers.

#include "assets/install/staging_area.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_record.h"
#include "assets/pack_paths.h"
#include "core/folder_listing.h"

namespace varnu::assets {

namespace {

// Random bytes in the name of a staging folder on another file system: no other folder, of this
// install's target or any other, ever has it.
constexpr size_t kAreaNameRandomBytes = 8;
// Random bytes in an area's token, which only the install that made the area knows.
constexpr size_t kAreaTokenRandomBytes = 16;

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

/// Removes the folder (rmdir) or file (unlink) `name` in `folder`, where one already gone counts
/// as removed; no step is taken for it then, so the steps of a clean-up are the same on every run.
bool removeIfThere(InstallSite& site, int folder, const std::string& name, bool isFolder) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return true;
    return (isFolder ? site.steps.removeFolder(folder, name) : site.steps.unlink(folder, name)) || errno == ENOENT;
}

/// The name of area `area`'s marker in the target's staging folder.
std::string markerName(size_t area) { return "area." + std::to_string(area); }

/// Makes area `area`'s staging folder in the folder `hostFd` (held by `site` from now on), opens
/// it, and marks it once it is on the disk: a marker must never outlive a power cut that its
/// area, on another disk, did not.
bool makeArea(InstallJournal& journal, InstallSite& site, size_t area, int hostFd, std::string& error) {
    const std::string path = stagingFolderPath(journal, area);
    OpenArea& open = site.areas[area];
    open.host.reset(heldCopy(hostFd));
    if (!open.host.valid()) return cannotWrite(error, journal.areas[area].hostPath, errno);
    if (!site.steps.makeFolder(open.host.get(), journal.areas[area].name)) return cannotWrite(error, path, errno);
    open.folder.reset(openFolderIn(open.host.get(), journal.areas[area].name));
    if (!open.folder.valid()) return cannotWrite(error, path, errno);
    if (!site.steps.syncFile(open.host.get())) return cannotWrite(error, journal.areas[area].hostPath, errno);
    const std::string marker = markerName(area);
    UniqueFd made(site.steps.createFile(site.areas[0].folder.get(), marker, true));
    if (!made.valid()) return cannotWrite(error, pathIn(stagingFolderPath(journal, 0), marker), errno);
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
            if (!site.steps.makeFolder(open.folder.get(), name)) return cannotWrite(error, path, errno);
            open.buckets[bucket].reset(openFolderIn(open.folder.get(), name));
            if (!open.buckets[bucket].valid()) return cannotWrite(error, path, errno);
        }
    }
    return true;
}

/// An area found by its name proves the links on the way to it, which no stamp could.
void proveLinksTo(std::vector<InstallLink>& links, const std::string& host) {
    for (InstallLink& link : links) {
        if (link.proof == LinkProof::Unproved && liesAtOrBelow(host, link.relative)) link.proof = LinkProof::ThisRun;
    }
}

/// Opens area `area` (not the target's own) of a journal read back; false when it is marked but
/// cannot be reached.
bool reopenArea(InstallJournal& journal, InstallSite& site, FolderOpener& hosts, size_t area) {
    StagingArea& recorded = journal.areas[area];
    struct stat status {};
    recorded.marked = ::fstatat(site.areas[0].folder.get(), markerName(area).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    OpenArea& open = site.areas[area];
    open.host.reset(heldCopy(hosts.open(recorded.host)));
    if (open.host.valid()) open.folder.reset(openFolderIn(open.host.get(), recorded.name));
    if (open.folder.valid()) proveLinksTo(journal.links, recorded.host);
    return open.folder.valid() || !recorded.marked;
}

/// The number a name in a bucket carries, and what follows it, when it has the form
/// "<n><suffix>" with no leading zeros (one name a number).
bool numberNamed(const std::string& name, size_t& number, std::string& suffix) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10) return false;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    number = std::strtoull(name.c_str(), nullptr, 10);
    suffix = name.substr(dot);
    return name == std::to_string(number) + suffix;
}

/// Whether `name` in bucket `bucket` of area `area` is one the install gives there: "<k>.dir" of
/// a folder it makes that waits there, or "<i><suffix>" of a move that does.
bool installsName(const InstallJournal& journal, size_t area, uint32_t bucket, const std::string& name,
                  size_t& number, std::string& suffix) {
    if (!numberNamed(name, number, suffix) || number % kStagingBuckets != bucket) return false;
    if (suffix == ".dir") return number < journal.folders.size() && journal.folders[number].area == area;
    return number < journal.moves.size() && journal.moves[number].area == area;
}

/// Whether the install, in its phase, no longer needs the file `name` of a bucket, which belongs
/// to move `i` (or, "<i>.dir", is folder `i` of those to make).
bool noLongerNeeded(const InstallJournal& journal, InstallSite& site, int bucket, const std::string& name, size_t i,
                    const std::string& suffix) {
    // A folder left waiting was never put in place (another program's stood there), or the
    // install never came to it.
    if (suffix == ".new" || suffix == ".dir") return true;
    if (suffix == ".old") return journal.phase == InstallPhase::Finished;
    if (suffix != ".out") return false;
    // Taken off a path by an undo, it could be another program's file that stood there instead.
    FileIdentity standing;
    return site.identities(bucket, name, standing) &&
           InstallSite::compare(journal, journal.moves[i].staged, standing) == Sameness::Same;
}

/// Removes from one bucket folder what the install no longer needs: only names that stand there
/// are looked at, so a bucket emptied by the moves costs nothing however many files passed
/// through it. A folder goes only while empty.
void clearBucket(const InstallJournal& journal, InstallSite& site, size_t area, uint32_t bucket) {
    const int fd = site.areas[area].buckets[bucket].get();
    FolderListing listing(heldCopy(fd));
    if (!listing.isOpen()) return;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        size_t i = 0;
        std::string suffix;
        if (!installsName(journal, area, bucket, entry->d_name, i, suffix) ||
            !noLongerNeeded(journal, site, fd, entry->d_name, i, suffix)) {
            continue;
        }
        if (suffix == ".dir") site.steps.removeFolder(fd, entry->d_name);
        else site.steps.unlink(fd, entry->d_name);
    }
}

}  // namespace

std::string newAreaFolderName() { return kInstallAreaFolderPrefix + randomHex(kAreaNameRandomBytes); }

std::string newAreaToken() { return randomHex(kAreaTokenRandomBytes); }

bool makeStagingAreas(InstallJournal& journal, InstallSite& site, const std::string& list, std::string& error) {
    site.areas.clear();
    site.areas.resize(journal.areas.size());
    // A staging folder this install could not make is none of its own: nothing is cleaned up then.
    if (!site.steps.makeFolder(site.targetFd, kInstallStagingFolder)) {
        return cannotWrite(error, stagingFolderPath(journal, 0), errno);
    }
    site.areas[0].folder.reset(openFolderIn(site.targetFd, kInstallStagingFolder));
    if (!site.areas[0].folder.valid()) return cannotWrite(error, stagingFolderPath(journal, 0), errno);
    bool made = writeInstallRecord(journal, site.areas[0].folder.get(), site.steps, error) &&
                writeInstallList(journal, list, site.areas[0].folder.get(), site.steps, error);
    FolderOpener hosts = site.opener(journal);
    for (size_t area = 1; made && area < journal.areas.size(); ++area) {
        made = makeArea(journal, site, area, hosts.open(journal.areas[area].host), error);
    }
    // The markers on the disk before anything is put in their areas: the next install must then
    // reach them.
    if (made && journal.areas.size() > 1 && !site.steps.syncFile(site.areas[0].folder.get())) {
        made = cannotWrite(error, stagingFolderPath(journal, 0), errno);
    }
    made = made && makeBuckets(journal, site, error);
    if (!made) removeStagingAreas(journal, site);
    return made;
}

bool openStagingAreas(InstallJournal& journal, InstallSite& site, UniqueFd own, std::string& unreachable) {
    site.areas.clear();
    site.areas.resize(journal.areas.size());
    site.areas[0].folder = std::move(own);
    FolderOpener hosts = site.opener(journal, LinkReach::AlsoUnproved);
    for (size_t area = 1; area < journal.areas.size(); ++area) {
        if (!reopenArea(journal, site, hosts, area)) {
            unreachable = stagingFolderPath(journal, area);
            return false;
        }
    }
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        OpenArea& open = site.areas[area];
        if (!open.folder.valid()) continue;
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            open.buckets[bucket].reset(openFolderIn(open.folder.get(), bucketName(bucket)));
            if (!open.buckets[bucket].valid() && errno != ENOENT) {
                unreachable = pathIn(stagingFolderPath(journal, area), bucketName(bucket));
                return false;
            }
        }
    }
    return true;
}

void clearBuckets(const InstallJournal& journal, InstallSite& site) {
    if (journal.phase == InstallPhase::Moving) return;
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        for (const uint32_t bucket : bucketsIn(journal, area)) clearBucket(journal, site, area, bucket);
    }
}

bool removeStagingAreas(InstallJournal& journal, InstallSite& site) {
    const int own = site.areas[0].folder.get();
    if (own < 0) return false;
    bool whole = true;
    for (size_t area = journal.areas.size(); area-- > 0;) {
        OpenArea& open = site.areas[area];
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            if (!open.buckets[bucket].valid()) continue;
            open.buckets[bucket].reset();
            whole = removeIfThere(site, open.folder.get(), bucketName(bucket), true) && whole;
        }
        if (area == 0 || !whole) continue;
        // Unmarked first: an install cut off now finds at most an empty folder it may take for gone.
        if (journal.areas[area].marked) {
            whole = removeIfThere(site, own, markerName(area), false);
            journal.areas[area].marked = !whole;
        }
        if (!whole || !open.folder.valid()) continue;
        open.folder.reset();
        whole = removeIfThere(site, open.host.get(), journal.areas[area].name, true);
    }
    if (!whole) return false;
    const bool cleared = removeIfThere(site, own, kInstallListName, false) &&
                         removeIfThere(site, own, kInstallRecordTemporaryName, false) &&
                         removeIfThere(site, own, kInstallRecordName, false);
    site.areas[0].folder.reset();
    return cleared && removeIfThere(site, site.targetFd, kInstallStagingFolder, true);
}

std::string stagingFoldersText(const InstallJournal& journal) {
    std::string text;
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        if (area > 0) text += area + 1 == journal.areas.size() ? " and " : ", ";
        text += stagingFolderPath(journal, area);
    }
    return text;
}

}  // namespace varnu::assets
