#include "tests/support/overlay_file_system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/mount.h>

namespace varnu::test {

namespace {

constexpr const char* kLayerOptions = "size=16m";

}  // namespace

OverlayFileSystem::OverlayFileSystem(const std::string& folder, Layers layers) {
    const std::filesystem::path root(folder);
    std::filesystem::create_directories(root / "upper");
    upperFileSystem_ = std::make_unique<SmallFileSystem>((root / "upper").string(), kLayerOptions);
    if (!upperFileSystem_->mounted()) {
        whyNot_ = upperFileSystem_->whyNot();
        return;
    }
    std::filesystem::path lowerRoot = root / "upper";
    if (layers == Layers::OnTwoFileSystems) {
        std::filesystem::create_directories(root / "lower");
        lowerFileSystem_ = std::make_unique<SmallFileSystem>((root / "lower").string(), kLayerOptions);
        if (!lowerFileSystem_->mounted()) {
            whyNot_ = lowerFileSystem_->whyNot();
            return;
        }
        lowerRoot = root / "lower";
    }
    // The upper layer and the overlay's work folder must share a file system.
    lower_ = (lowerRoot / "lower").string();
    upper_ = (root / "upper" / "upper").string();
    work_ = (root / "upper" / "work").string();
    for (const std::string& made : {lower_, upper_, work_}) std::filesystem::create_directories(made);
}

OverlayFileSystem::~OverlayFileSystem() {
    if (!mountedAt_.empty()) ::umount2(mountedAt_.c_str(), MNT_DETACH);
}

bool OverlayFileSystem::mount(const std::string& at) {
    if (!whyNot_.empty()) return false;
    const std::string options = "lowerdir=" + lower_ + ",upperdir=" + upper_ + ",workdir=" + work_;
    if (::mount("overlay", at.c_str(), "overlay", 0, options.c_str()) != 0) {
        whyNot_ = "an overlay cannot be mounted here: " + std::string(std::strerror(errno));
        return false;
    }
    mountedAt_ = at;
    return true;
}

}  // namespace varnu::test
