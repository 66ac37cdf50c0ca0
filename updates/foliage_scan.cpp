#include "updates/foliage_scan.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/ascii_case.h"
#include "core/file_bytes.h"
#include "tools/output_paths.h"
#include "updates/foliage_model_header.h"
#include "updates/model_classification.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

// The first bytes of a file, enough for either header layout. Most models of a tree are not
// foliage, and for them nothing past the header is needed; an unreadable file gives nothing.
std::vector<uint8_t> readHeaderBytes(const std::string& path) {
    std::vector<uint8_t> bytes(kFoliageHeaderBytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

bool hasModelExtension(const fs::path& path) { return toLower(path.extension().string()) == ".m2"; }

using NameCounts = std::map<std::string, int32_t>;

// Adds the texture names of one model file to the counts when the file is a foliage model.
void scanModel(const fs::path& path, FoliageScan& scan, NameCounts& counts) {
    const std::string file = path.string();
    const std::vector<uint8_t> head = readHeaderBytes(file);
    FoliageModelHeader header;
    if (!readFoliageModelHeader(head.data(), head.size(), header)) return;
    const ModelTraits traits =
        classifyModelPath(path.filename().string(), header.boxMin, header.boxMax, header.vertexCount, 0);
    if (!traits.isFoliage) return;
    ++scan.foliageModels;
    if (header.textureCount == 0 || header.textureCount > kFoliageMaxTextures) return;
    // Names may lie anywhere in the file: only foliage models are read whole.
    const std::vector<uint8_t> bytes = readFileBytes(file);
    for (const std::string& name : readFoliageTextureNames(bytes.data(), bytes.size())) {
        ++counts[tools::outputRelativePath(name)];
    }
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

FoliageScan scanFoliageModels(const std::string& root, int32_t maxSharers) {
    FoliageScan scan;
    std::error_code error;
    if (!fs::is_directory(root, error)) return scan;

    NameCounts counts;
    fs::recursive_directory_iterator walk(root, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError) || !hasModelExtension(entry.path())) continue;
        scanModel(entry.path(), scan, counts);
    }

    for (const auto& [name, count] : counts) {
        if (count > maxSharers) {
            ++scan.sharedSheetsLeftAlone;
            continue;
        }
        // Names come from model files: one that is absolute or climbs out of the tree is refused
        // here, so every listed path lies inside root.
        const std::optional<std::string> path = tools::containedPath(root, name);
        if (path && isRegularFile(*path)) scan.textures.push_back(*path);
    }
    return scan;
}

}  // namespace varnu::assets
