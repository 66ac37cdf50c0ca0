#include "assets/pack_inspector.h"

#include <vector>

#include "assets/pack_format.h"
#include "assets/zip_reader.h"
#include "core/pread_stream.h"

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
            if (entry.size <= kMaxPackDescriptionBytes && readZipEntry(pack, entry, text, info.error)) {
                packNameFromDescription(std::string(text.begin(), text.end()), info.name);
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
