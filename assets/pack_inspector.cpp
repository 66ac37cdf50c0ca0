/*
 * Tells the window what installing a pack would bring, without writing anything: the file is
 * opened as OpenedPack does, its ZIP directory is read, and judgePack applies the install's own
 * early refusals; only then are the judged asset members counted and their recorded sizes summed.
 */
#include "assets/pack_inspector.h"

#include <vector>

#include "assets/pack_format.h"
#include "assets/pack_members.h"
#include "assets/zip_reader.h"
#include "core/pread_stream.h"

namespace varnu::assets {

PackInfo inspectPack(const std::string& packPath, const std::string& target) {
    const OpenedPack file(packPath);
    if (!file.isOpen()) {
        PackInfo info;
        info.error = file.error();
        return info;
    }
    // The stream reads through the descriptor `file` owns, and `file` is declared first, so it
    // outlives the stream.
    PreadStream pack(file.fd());
    return inspectPack(pack, packPath, target);
}

PackInfo inspectPack(std::istream& pack, const std::string& packPath, const std::string& target) {
    PackInfo info;
    std::vector<ZipEntry> entries;
    if (!readZipDirectory(pack, entries, info.error)) return info;
    // What the install refuses before it reads any asset data, the window refuses at once.
    JudgedPack judged;
    if (!judgePack(pack, entries, packPath, target, judged, info.error)) return info;
    info.name = std::move(judged.name);
    for (const PackMember& member : judged.members) {
        info.fileCount += 1;
        // Sizes as the directory records them; no asset member is inflated to confirm them.
        info.totalBytes += entries[member.entry].size;
    }
    if (info.fileCount > 0) info.ok = true;
    else info.error = "There are no asset files in that zip.";
    return info;
}

}  // namespace varnu::assets
