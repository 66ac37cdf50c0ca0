#include "assets/pack_saver.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "assets/pack_format.h"
#include "assets/zip_writer.h"
#include "core/atomic_file_stream.h"
#include "core/file_bytes.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

struct PackMember {
    fs::path path;     // as the walk gave it
    std::string name;  // "Data/" + canonical path relative to the canonical source folder
};

PackResult failed(PackResult result, const std::string& message) {
    result.files = 0;
    result.packedBytes = 0;
    result.ok = false;
    result.error = message;
    return result;
}

bool countsAsFile(const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_symlink(ignored)) return fs::is_regular_file(fs::status(entry.path(), ignored));
    return entry.is_regular_file(ignored);
}

/// Every file to save, in the order the walk yields them. False, with `failedAt` the path the
/// walk or the canonical form could not read: a save that silently left out a folder it could
/// not open would look complete.
bool collectMembers(const fs::path& source, std::vector<PackMember>& members, std::string& failedAt) {
    std::error_code error;
    const fs::path canonicalSource = fs::canonical(source, error);
    fs::recursive_directory_iterator walk;
    if (!error) walk = fs::recursive_directory_iterator(source, error);
    if (error) {
        failedAt = source.string();
        return false;
    }
    fs::path last = source;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        if (countsAsFile(entry)) {
            std::error_code unresolved;
            const fs::path canonical = fs::canonical(entry.path(), unresolved);
            if (unresolved) {
                failedAt = entry.path().string();
                return false;
            }
            const fs::path relative = canonical.lexically_relative(canonicalSource);
            // A link leading out of the folder may point at something private, and no installer
            // would take the climbing name it would get.
            if (!relative.empty() && *relative.begin() != "..") {
                members.push_back({entry.path(), kPackDataPrefix + relative.generic_string()});
            }
        }
        last = entry.path();
    }
    if (!error) return true;
    // The walk fails entering a folder it met last, or reading on in the folder around it.
    std::error_code ignored;
    failedAt = (fs::is_directory(fs::symlink_status(last, ignored)) ? last : last.parent_path()).string();
    return false;
}

}  // namespace

PackResult savePack(const std::string& sourceFolder, const std::string& packPath, const std::string& packName,
                    const ProgressCallback& progress, const std::atomic<bool>& stop, const ZipLimits& limits) {
    PackResult result;
    std::error_code ignored;
    if (!fs::is_directory(fs::status(sourceFolder, ignored))) return failed(result, "there is nothing at " + sourceFolder);

    std::vector<PackMember> members;
    std::string failedAt;
    if (!collectMembers(sourceFolder, members, failedAt)) return failed(result, "could not read " + failedAt);

    AtomicFileStream out(packPath);
    if (!out.isOpen()) return failed(result, "could not write " + packPath);
    std::vector<ZipCentralRecord> records;
    ZipWriter writer{&out, &records, &result, limits};

    // A member the writer refused is a fault of the file when the stream is still sound.
    const auto refused = [&](const std::string& name) {
        return failed(result, out.good() ? "could not compress " + name : "could not write " + packPath);
    };
    const std::string description = packDescription(packName, members.size());
    if (!writer.add(kPackDescriptionName, std::vector<uint8_t>(description.begin(), description.end()))) {
        return refused(kPackDescriptionName);
    }
    const uint64_t total = members.size();
    std::vector<uint8_t> data;
    for (uint64_t i = 0; i < total; ++i) {
        if (stop.load()) return failed(result, "stopped");
        const PackMember& member = members[i];
        if (!readFileBytes(member.path.string(), data)) return failed(result, "could not read " + member.path.string());
        if (!writer.add(member.name, data)) return refused(member.name);
        if (progress && (i % 200 == 0 || i + 1 == total)) progress(i + 1, total);
    }
    if (!writer.writeDirectory() || !out.commit()) return failed(result, "could not write " + packPath);

    result.files = records.size();
    const uintmax_t size = fs::file_size(packPath, ignored);
    result.packedBytes = size == static_cast<uintmax_t>(-1) ? ~uint64_t(0) : static_cast<uint64_t>(size);
    result.ok = true;
    return result;
}

}  // namespace varnu::assets
