// Installs a pack into a folder, all or nothing: the steps of installPack, each in its own file of
// install/, put together.

#include "assets/pack_installer.h"

#include <vector>

#include "assets/install/install_cleanup.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_lock.h"
#include "assets/install/install_moves.h"
#include "assets/install/install_plan.h"
#include "assets/install/install_record.h"
#include "assets/install/install_settle.h"
#include "assets/install/install_site.h"
#include "assets/install/install_staging.h"
#include "assets/install/staging_area.h"
#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/zip_reader.h"
#include "core/pread_stream.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

/// Asks each file system the install writes to whether what lands there fits.
bool checkRoom(const std::vector<ZipEntry>& entries, const InstallJournal& journal,
               const std::vector<OverlayCopy>& copies, uint64_t listBytes, const FreeRoomProbe& freeRoom,
               std::string& error) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        const FreeRoom free = freeRoom(journal.areas[area].hostPath);
        if (!checkFreeRoom(entries, journal, copies, area, listBytes, free, error)) return false;
    }
    return true;
}

/// A pack without asset members installs nothing, but its entries are examined all the same.
PackResult nothingToInstall(uint64_t entries, const ProgressCallback& progress, const std::atomic<bool>& stop) {
    PackResult result;
    if (stop.load()) {
        result.error = "Stopped.";
        return result;
    }
    if (progress) {
        for (uint64_t k = 64; k <= entries; k += 64) progress(k, entries);
        progress(entries, entries);
    }
    result.error = "There were no asset files in that zip.";
    return result;
}

/// What the staging reports, (entries examined, entries), told to `progress` as it is and to
/// `placing` as (Staging, files staged, files), so that its hearer counts the files the install
/// writes in every step: the entries that are no members count as examined from the start.
/// `placing` hears (Staging, 0, files) at once.
ProgressCallback stagingProgress(const ProgressCallback& progress, const MovesProgress& placing, uint64_t entries,
                                 uint64_t files) {
    if (!placing) return progress;
    placing(MovesStep::Staging, 0, files);
    const uint64_t notMembers = entries - files;
    return [&progress, &placing, notMembers, files](uint64_t examined, uint64_t total) {
        if (progress) progress(examined, total);
        // The reports pass each multiple of 64 from the first, though the members begin later.
        if (examined > notMembers) placing(MovesStep::Staging, examined - notMembers, files);
    };
}

/// Stages every file, copies up on an overlay the files it replaces (the plan noted them in
/// `copies`) and moves them into place, the target locked and settled; false with `error` when the
/// install did not happen.
bool stageAndMove(int pack, const std::vector<ZipEntry>& entries, InstallJournal& journal, const std::string& list,
                  InstallSite& site, const StagingOptions& options, const std::vector<OverlayCopy>& copies,
                  const InstallSeams& seams, const MovesProgress& placing, std::string& error) {
    if (!makeStagingAreas(journal, site, list, error)) return false;
    // The Staged record holds only the type of a file the plan found on an overlay; the Moving
    // record, written before any move, holds the identity read after its copy up.
    const bool staged = stageMembers(pack, entries, journal, site, options, error) &&
                        copyUpReplaced(journal, site, copies, error);
    // The folders links lead to on an overlay are copied up with the files, so that the Moving
    // record keeps the birth time each one keeps from then on.
    if (staged) copyUpLinkedFolders(journal.links, site.linkFolders, site.identities);
    if (!staged || !recordPhase(journal, InstallPhase::Moving, site, error)) {
        // Nothing moved: whatever the record came to say (a Moving record is undone, which changes
        // nothing), only the staging goes.
        journal.phase = InstallPhase::Staged;
        cleanUpInstall(journal, site);
        return false;
    }
    switch (completeMoves(journal, site, seams.threads, error, placing)) {
        case MovesEnded::Finished: return true;
        case MovesEnded::Undone: return false;
        case MovesEnded::Unsettled:
            error += ". Every file of the pack is in place, but the install could not make sure that its record says "
                     "so: the next install into " + journal.target + " finishes it, or undoes it.";
            return false;
        default:
            error += "." + wayOutMessage(journal, site);
            return false;
    }
}

PackResult install(const std::string& packPath, const std::string& targetFolder, const ProgressCallback& progress,
                   const std::atomic<bool>& stop, const InstallSeams& seams, const MovesProgress& placing) {
    PackResult result;
    const OpenedPack pack(packPath);
    if (!pack.isOpen()) {
        result.error = pack.error();
        return result;
    }
    std::vector<ZipEntry> entries;
    PreadStream directory(pack.fd());
    if (!readZipDirectory(directory, entries, result.error)) return result;
    InstallJournal journal;
    if (!planMoves(directory, entries, packPath, targetFolder, journal, result.error)) return result;
    if (journal.moves.empty()) return nothingToInstall(entries.size(), progress, stop);

    InstallSteps steps(seams.beforeStep);
    TargetLock lock(targetFolder, steps);
    if (lock.state() == TargetLock::State::Busy || lock.state() == TargetLock::State::InStaging ||
        lock.state() == TargetLock::State::LinkRefused) {
        result.error = lock.message();
        return result;
    }
    // A target that is no folder and cannot be made one: nothing can be written below it.
    if (lock.state() != TargetLock::State::Held) {
        result.error = cannotWriteMessage(InstallTarget(targetFolder).belowChecked(journal.moves.front().relative), lock.reason());
        return result;
    }
    InstallSite site(lock.fd(), steps, seams.identities);
    std::vector<OverlayCopy> copies;
    // The folders the target's links lead to are written too: locked before anything is.
    if (!settleEarlierInstall(site, lock, lock.path(), result.notice, result.error) ||
        !planPlaces(entries, lock.fd(), lock.path(), site.identities, steps, journal, site.linkFolders, copies,
                    result.error) ||
        !lockLinkedFolders(lock, journal, site, result.error)) {
        return result;
    }
    if (seams.afterPlan) {
        seams.afterPlan(journal);
        noteBuckets(journal);
    }
    // Built once: the room check counts it, and the staging writes it.
    const std::string list = installListText(journal);
    // A copy up fills the upper layer of an overlay: counted here, before anything is written.
    if (!checkRoom(entries, journal, copies, list.size(), seams.freeRoom, result.error)) return result;
    const ProgressCallback staging = stagingProgress(progress, placing, entries.size(), journal.moves.size());
    const StagingOptions options{seams.threads, staging, stop, entries.size()};
    if (!stageAndMove(pack.fd(), entries, journal, list, site, options, copies, seams, placing, result.error)) {
        return result;
    }
    lock.keepFolders();
    // Every file is in place, so the install is done even when its clean-up left something: that
    // is said now, not left for a later save to find.
    const std::string left = leftBehindNotice(journal, site);
    if (!left.empty()) result.notice += (result.notice.empty() ? "" : " ") + left;

    for (const InstallMove& move : journal.moves) {
        result.files += 1;
        result.bytes += entries[move.entry].size;
        result.packedBytes += entries[move.entry].compressedSize;
    }
    if (progress) progress(entries.size(), entries.size());
    result.ok = true;
    return result;
}

/// `result` with its error and notice as printableName shows them: every step's messages name
/// places that the pack, the disk or an earlier install's record gave, which may be shown but
/// never obeyed by the terminal. What is shown so already stays as it is.
PackResult shown(PackResult result) {
    result.error = tools::printableName(result.error);
    result.notice = tools::printableName(result.notice);
    return result;
}

}  // namespace

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop) {
    return shown(install(packPath, targetFolder, progress, stop, InstallSeams{}, {}));
}

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop, const MovesProgress& placing) {
    return shown(install(packPath, targetFolder, progress, stop, InstallSeams{}, placing));
}

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop, const InstallSeams& seams) {
    return shown(install(packPath, targetFolder, progress, stop, seams, {}));
}

}  // namespace varnu::assets
