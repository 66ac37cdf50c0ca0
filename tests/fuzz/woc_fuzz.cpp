// WOCLoader::load, which reads a file by its path: each input is written to one scratch file of
// this process first.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/file_bytes.h"
#include "openformats/woc_loader.h"

namespace {

const std::string& scratchPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("varnu-woc-fuzz-" + std::to_string(getpid()) + ".woc")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    if (!varnu::writeFileBytes(path, data, size)) return 0;
    const varnu::CollisionMesh mesh = varnu::WOCLoader::load(path);
    (void)mesh.countWalkable();
    std::filesystem::remove(path);
    return 0;
}
