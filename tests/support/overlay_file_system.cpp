// Mounts an overlay on tmpfs layers of its own for a test, and takes it away and back.

#include "tests/support/overlay_file_system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/mount.h>

#include "tests/support/mounted_disk.h"

namespace varnu::test {

namespace {

constexpr const char* kLowerSize = "16m";

}  // namespace

OverlayFileSystem::OverlayFileSystem(const std::string& folder, Layers layers, const std::string& upperSize) {
    const std::filesystem::path root(folder);
    // A tmpfs of `size` at root/name; false, with whyNot, when it cannot be mounted.
    const auto layer = [&](const char* name, const std::string& size, std::unique_ptr<SmallFileSystem>& made) {
        std::filesystem::create_directories(root / name);
        made = std::make_unique<SmallFileSystem>((root / name).string(), "size=" + size);
        if (!made->mounted()) whyNot_ = made->whyNot();
        return made->mounted();
    };
    if (!layer("upper", upperSize, upperFileSystem_)) return;
    if (layers == Layers::OnTwoFileSystems && !layer("lower", kLowerSize, lowerFileSystem_)) return;
    const std::filesystem::path lowerRoot = root / (lowerFileSystem_ ? "lower" : "upper");
    // The upper layer and the overlay's work folder must share a file system.
    lower_ = (lowerRoot / "lower").string();
    upper_ = (root / "upper" / "upper").string();
    work_ = (root / "upper" / "work").string();
    for (const std::string& made : {lower_, upper_, work_}) std::filesystem::create_directories(made);
}

OverlayFileSystem::~OverlayFileSystem() {
    if (mounted_) ::umount2(mountedAt_.c_str(), MNT_DETACH);
}

bool OverlayFileSystem::mount(const std::string& at) {
    mountedAt_ = at;
    return mountAgain();
}

bool OverlayFileSystem::unmount() {
    if (mounted_ && unmountFolder(mountedAt_)) mounted_ = false;
    return !mounted_;
}

bool OverlayFileSystem::mountAgain() {
    if (!whyNot_.empty() || mountedAt_.empty()) return false;
    const std::string options = "lowerdir=" + lower_ + ",upperdir=" + upper_ + ",workdir=" + work_;
    if (::mount("overlay", mountedAt_.c_str(), "overlay", 0, options.c_str()) != 0) {
        whyNot_ = "an overlay cannot be mounted here: " + std::string(std::strerror(errno));
        return false;
    }
    mounted_ = true;
    return true;
}

}  // namespace varnu::test
