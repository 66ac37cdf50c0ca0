#include "assets/pack_installer.h"

#include <fstream>
#include <vector>

#include "assets/install_failure.h"
#include "assets/install_recovery.h"
#include "assets/install_staging.h"
#include "assets/pack_format.h"
#include "assets/pack_install_plan.h"
#include "assets/zip_reader.h"
#include "core/atomic_file.h"

namespace varnu::assets {

namespace {

/// Inflates one member into the file it waits in, checked, closed and renamed there when whole;
/// false with `error` set.
bool stageMember(std::istream& pack, const ZipEntry& entry, const InstallPlaces::Move& move, std::string& error) {
    AtomicFile file(move.staged);
    bool refused = false;
    const bool read = file.isOpen() && readZipEntry(
                                           pack, entry,
                                           [&](const uint8_t* data, size_t size) {
                                               refused = !file.write(data, size);
                                               return !refused;
                                           },
                                           error);
    if (!file.isOpen() || refused || (read && !file.commit())) {
        error = cannotWriteMessage(move.path, file.error());
        return false;
    }
    return read;
}

/// Asks each file system the plan writes to whether what lands there fits.
bool checkRoom(const std::vector<ZipEntry>& entries, const InstallPlan& plan, const InstallStaging& staging,
               const FreeRoomProbe& freeRoom, std::string& error) {
    for (size_t i = 0; i < plan.fileSystems.size(); ++i) {
        if (!checkFreeRoom(entries, plan, i, freeRoom(staging.places().stagingFolders[i]), error)) return false;
    }
    return true;
}

}  // namespace

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop) {
    return installPack(packPath, targetFolder, progress, stop, InstallSeams{});
}

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop, const InstallSeams& seams) {
    PackResult result;
    std::ifstream pack;
    if (!openPack(packPath, pack)) {
        result.error = "Cannot open that file.";
        return result;
    }
    std::vector<ZipEntry> entries;
    if (!readZipDirectory(pack, entries, result.error)) return result;
    if (!settleEarlierInstall(targetFolder, seams.afterRename, result.notice, result.error)) return result;
    InstallPlan plan;
    if (!planPackInstall(entries, targetFolder, plan, result.error)) return result;
    InstallStaging staging(targetFolder);
    if (!plan.members.empty()) {
        if (!staging.create(plan, result.error)) return result;
        if (!checkRoom(entries, plan, staging, seams.freeRoom, result.error)) return result;
    }

    size_t next = 0;
    const uint64_t n = entries.size();
    for (uint64_t k = 1; k <= n; ++k) {
        if (stop.load()) {
            result.error = "Stopped.";
            return result;
        }
        if (progress && k % 64 == 0) progress(k, n);
        if (next == plan.members.size() || plan.members[next].entry != k - 1) continue;
        if (!stageMember(pack, entries[k - 1], staging.places().moves[next], result.error)) return result;
        ++next;
    }
    if (!plan.members.empty()) {
        if (!staging.startMoves(result.error)) return result;
        const MovesEnded ended = completeMoves(staging.places(), seams.afterRename, result.error);
        if (ended == MovesEnded::Stuck) staging.keep();
        if (ended != MovesEnded::Finished) return result;
    }
    for (const PlannedMember& member : plan.members) {
        result.files += 1;
        result.bytes += entries[member.entry].size;
        result.packedBytes += entries[member.entry].compressedSize;
    }
    if (progress) progress(n, n);
    if (result.files > 0) result.ok = true;
    else result.error = "There were no asset files in that zip.";
    return result;
}

}  // namespace varnu::assets
