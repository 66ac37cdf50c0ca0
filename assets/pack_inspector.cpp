#include "assets/pack_inspector.h"

#include <vector>

#include "assets/pack_format.h"
#include "assets/pack_members.h"
#include "assets/zip_reader.h"
#include "core/pread_stream.h"
#include "tools/plain_text.h"

namespace varnu::assets {

PackInfo inspectPack(const std::string& packPath, const std::string& target) {
    const OpenedPack file(packPath);
    if (!file.isOpen()) {
        PackInfo info;
        info.error = file.error();
        return info;
    }
    PreadStream pack(file.fd());
    return inspectPack(pack, packPath, target);
}

PackInfo inspectPack(std::istream& pack, const std::string& packPath, const std::string& target) {
    PackInfo info;
    std::vector<ZipEntry> entries;
    if (!readZipDirectory(pack, entries, info.error)) return info;
    // What the install refuses before it reads any data, the window refuses at once.
    std::vector<PackMember> members;
    if (!packMembers(entries, packPath, target, members, info.error)) return info;
    const std::string descriptionName = packDescriptionName(entries);
    for (const ZipEntry& entry : entries) {
        if (entry.name != descriptionName || entry.size > kMaxPackDescriptionBytes) continue;
        // A description that does not read is a damaged pack, whatever its other members say.
        std::vector<uint8_t> text;
        PackInfo damaged;
        if (!readZipEntry(pack, entry, text, damaged.error)) return damaged;
        std::string name;
        // Shown in the window's status line: a control character there could break or fake a line.
        if (packNameFromDescription(std::string(text.begin(), text.end()), name)) {
            info.name = tools::printableName(name);
        }
    }
    for (const PackMember& member : members) {
        info.fileCount += 1;
        info.totalBytes += entries[member.entry].size;
    }
    if (info.fileCount > 0) info.ok = true;
    else info.error = "There are no asset files in that zip.";
    return info;
}

}  // namespace varnu::assets
