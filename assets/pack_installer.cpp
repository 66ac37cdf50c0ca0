#include "assets/pack_installer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <sys/statvfs.h>

#include "assets/pack_format.h"
#include "assets/pack_install_plan.h"
#include "assets/zip_reader.h"
#include "core/atomic_file.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

/// The install's staging folder inside the target, and the folders made to hold it. Everything
/// staged is gone when the object is, and so are the made folders unless the install put files
/// into them (they are removed only while empty).
class Staging {
public:
    explicit Staging(const std::string& target)
        : target_(target), folder_((fs::path(target) / kInstallStagingFolder).string()) {
        // What a killed install left: nothing in it is anyone's file.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ~Staging() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        for (const fs::path& made : made_) fs::remove(made, ignored);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const std::string& folder() const { return folder_; }

    bool create(std::string& error) {
        std::error_code ec;
        for (fs::path missing(target_); !missing.empty() && !fs::exists(fs::symlink_status(missing, ec));
             missing = missing.parent_path()) {
            made_.push_back(missing);
            if (missing == missing.parent_path()) break;
        }
        fs::create_directories(folder_, ec);
        if (!fs::is_directory(folder_, ec)) {
            error = "Cannot write " + folder_;
            return false;
        }
        return true;
    }

    /// A staged file's temporary name: the tool's temporary form, so nothing takes it for an asset.
    std::string temporaryFor(size_t entry) const {
        return temporaryNameFor((fs::path(folder_) / std::to_string(entry)).string());
    }

private:
    std::string target_;
    std::string folder_;
    std::vector<fs::path> made_;  // deepest first
};

std::string readableSize(uint64_t bytes) {
    char text[64];
    if (bytes >= (uint64_t(1) << 30)) std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(1 << 30));
    else if (bytes >= (uint64_t(1) << 20)) std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1 << 20));
    else std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    return text;
}

bool checkFreeSpace(uint64_t needed, const std::optional<uint64_t>& free, const std::string& target,
                    std::string& error) {
    if (!free || *free >= needed) return true;
    error = "Not enough free space in " + target + ": installing that pack takes " + readableSize(needed) +
            ", and " + readableSize(*free) + " are free.";
    return false;
}

/// Inflates one member into its staged file, checked and closed; false with `error` set.
bool stageMember(std::istream& pack, const ZipEntry& entry, const std::string& path, AtomicFile& file,
                 std::string& error) {
    if (!file.isOpen()) {
        error = "Cannot write " + path;
        return false;
    }
    bool full = false;
    const bool read = readZipEntry(
        pack, entry,
        [&](const uint8_t* data, size_t size) {
            full = !file.write(data, size);
            return !full;
        },
        error);
    if (full || (read && !file.finish())) {
        error = "Ran out of room writing " + path;
        return false;
    }
    return read;
}

struct StagedMember {
    const ZipEntry* entry;
    const std::string* path;
    std::unique_ptr<AtomicFile> file;
};

/// Moves every staged file into place, making its folders; counts what it put in place.
bool putInPlace(std::vector<StagedMember>& staged, PackResult& result) {
    std::unordered_set<std::string> made;  // many files share a folder: each is made once
    for (StagedMember& member : staged) {
        const fs::path folder = fs::path(*member.path).parent_path();
        std::error_code ignored;  // a folder that cannot be made shows as a failed move
        if (made.insert(folder.string()).second) fs::create_directories(folder, ignored);
        if (!member.file->commit()) {
            result.error = "Cannot write " + *member.path;
            return false;
        }
        result.files += 1;
        result.bytes += member.entry->size;
        result.packedBytes += member.entry->compressedSize;
    }
    return true;
}

}  // namespace

std::optional<uint64_t> freeSpaceOf(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop) {
    return installPack(packPath, targetFolder, progress, stop, freeSpaceOf);
}

PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop,
                       const FreeSpaceProbe& freeSpace) {
    PackResult result;
    std::ifstream pack;
    if (!openPack(packPath, pack)) {
        result.error = "Cannot open that file.";
        return result;
    }
    Staging staging(targetFolder);
    std::vector<ZipEntry> entries;
    if (!readZipDirectory(pack, entries, result.error)) return result;
    std::vector<PlannedMember> plan;
    if (!planPackInstall(entries, targetFolder, plan, result.error)) return result;
    if (!plan.empty()) {
        if (!staging.create(result.error)) return result;
        if (!checkFreeSpace(installSpaceNeeded(entries, plan), freeSpace(staging.folder()), targetFolder,
                            result.error)) {
            return result;
        }
    }

    std::vector<StagedMember> staged;
    staged.reserve(plan.size());
    auto next = plan.begin();
    const uint64_t n = entries.size();
    for (uint64_t k = 1; k <= n; ++k) {
        if (stop.load()) {
            result.error = "Stopped.";
            return result;
        }
        if (progress && k % 64 == 0) progress(k, n);
        if (next == plan.end() || next->entry != k - 1) continue;
        const ZipEntry& entry = entries[next->entry];
        auto file = std::make_unique<AtomicFile>(next->path, staging.temporaryFor(next->entry));
        if (!stageMember(pack, entry, next->path, *file, result.error)) return result;
        staged.push_back({&entry, &next->path, std::move(file)});
        ++next;
    }
    if (!putInPlace(staged, result)) return result;
    if (progress) progress(n, n);
    if (result.files > 0) result.ok = true;
    else result.error = "There were no asset files in that zip.";
    return result;
}

}  // namespace varnu::assets
