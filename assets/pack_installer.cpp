#include "assets/pack_installer.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/zip_reader.h"
#include "core/atomic_file.h"

namespace varnu::assets {

namespace {

const char* const kUntrustedPath =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";

/// The install path of every entry (none for entries that are not asset members), or false with
/// the message of the first entry that would be refused: nothing is written before all pass.
bool planInstall(std::istream& pack, const std::vector<ZipEntry>& entries, const std::string& target,
                 std::vector<std::optional<std::string>>& paths, std::string& error) {
    paths.reserve(entries.size());
    const std::string descriptionName = packDescriptionName(entries);
    for (const ZipEntry& entry : entries) {
        if (!isAssetMember(entry.name, descriptionName)) {
            paths.emplace_back();
            continue;
        }
        std::optional<std::string> path = packInstallPath(target, entry.name);
        if (!path) {
            error = kUntrustedPath + entry.name;
            return false;
        }
        if (!checkZipEntry(pack, entry, error)) return false;
        paths.push_back(std::move(path));
    }
    return true;
}

/// Writes one member to `path` through a temporary file; false with `error` set.
bool installMember(std::istream& pack, const ZipEntry& entry, const std::string& path, uint64_t& written,
                   std::string& error) {
    AtomicFile file(path);
    if (!file.isOpen()) {
        error = "Cannot write " + path;
        return false;
    }
    written = 0;
    bool full = false;
    const bool read = readZipEntry(
        pack, entry,
        [&](const uint8_t* data, size_t size) {
            full = !file.write(data, size);
            written += size;
            return !full;
        },
        error);
    if (full) {
        error = "Ran out of room writing " + path;
        return false;
    }
    if (!read) return false;
    if (!file.commit()) {
        error = "Cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop) {
    PackResult result;
    std::ifstream pack;
    if (!openPack(packPath, pack)) {
        result.error = "Cannot open that file.";
        return result;
    }
    std::vector<ZipEntry> entries;
    if (!readZipDirectory(pack, entries, result.error)) return result;
    std::vector<std::optional<std::string>> paths;
    if (!planInstall(pack, entries, targetFolder, paths, result.error)) return result;

    std::error_code ignored;  // a folder that cannot be made shows as "Cannot write "
    std::filesystem::create_directories(targetFolder, ignored);
    const uint64_t n = entries.size();
    for (uint64_t k = 1; k <= n; ++k) {
        if (stop.load()) {
            result.error = "Stopped.";
            return result;
        }
        if (progress && k % 64 == 0) progress(k, n);
        const ZipEntry& entry = entries[k - 1];
        if (!paths[k - 1]) continue;
        uint64_t written = 0;
        if (!installMember(pack, entry, *paths[k - 1], written, result.error)) return result;
        result.files += 1;
        result.bytes += written;
        result.packedBytes += entry.compressedSize;
    }
    if (progress) progress(n, n);
    if (result.files > 0) result.ok = true;
    else result.error = "There were no asset files in that zip.";
    return result;
}

}  // namespace varnu::assets
