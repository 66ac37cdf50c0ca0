#include "assets/pack_inspector.h"

#include <vector>

#include "assets/pack_format.h"
#include "assets/zip_reader.h"
#include "core/pread_stream.h"
#include "tools/plain_text.h"

namespace varnu::assets {

PackInfo inspectPack(const std::string& packPath) {
    const OpenedPack file(packPath);
    if (!file.isOpen()) {
        PackInfo info;
        info.error = "Cannot open that file.";
        return info;
    }
    PreadStream pack(file.fd());
    return inspectPack(pack);
}

PackInfo inspectPack(std::istream& pack) {
    PackInfo info;
    std::vector<ZipEntry> entries;
    if (!readZipDirectory(pack, entries, info.error)) return info;
    const std::string descriptionName = packDescriptionName(entries);
    std::vector<uint8_t> text;
    for (const ZipEntry& entry : entries) {
        if (entry.name == descriptionName) {
            if (entry.size > kMaxPackDescriptionBytes) continue;
            // A description that does not read is a damaged pack, whatever its other members say.
            PackInfo damaged;
            if (!readZipEntry(pack, entry, text, damaged.error)) return damaged;
            std::string name;
            // Shown in the window's status line: a control character there could break or fake a line.
            if (packNameFromDescription(std::string(text.begin(), text.end()), name)) {
                info.name = tools::printableName(name);
            }
            continue;
        }
        if (!isAssetMember(entry.name, descriptionName)) continue;
        info.fileCount += 1;
        info.totalBytes += entry.size;
    }
    if (info.fileCount > 0) info.ok = true;
    else info.error = "There are no asset files in that zip.";
    return info;
}

}  // namespace varnu::assets
