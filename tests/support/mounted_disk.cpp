/*
 * makeImage runs through the namespace, the mkfs program, a new image in a private tmpfs,
 * formatting and a loop device, stopping at the first failing step and handing its reason to
 * fail(). The image is deleted with the disk.
 */
#include "tests/support/mounted_disk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace varnu::test {

ImageDisk::~ImageDisk() {
    if (!image_.empty()) ::unlink(image_.c_str());
}

bool MountedDisk::unmount() {
    // When the system refuses, mounted_ stays true.
    if (mounted_ && !unmountFolder(folder_)) return false;
    mounted_ = false;
    return true;
}

bool ImageDisk::makeImage(const std::string& mkfs, const std::string& package, const std::vector<std::string>& options,
                          uint64_t bytes) {
    const std::string& outside = enterOwnMountNamespace();
    if (!outside.empty()) return fail(outside);
    const std::string program = systemProgram(mkfs);
    if (program.empty()) return fail(mkfs + " is not installed (package " + package + ")");
    std::string why;
    image_ = newImagePath(why);
    if (image_.empty() || !makeImageFile(image_, bytes, why)) return fail(why);
    ProcessOptions format;
    // The image path goes last, after the options.
    format.args = {program};
    format.args.insert(format.args.end(), options.begin(), options.end());
    format.args.push_back(image_);
    const ProcessResult made = runProcess(format);
    if (made.exitCode != 0) return fail(mkfs + " failed: " + made.err);
    loop_ = std::make_unique<LoopDevice>(image_);
    return attached();
}

bool ImageDisk::attached() {
    if (!loop_) return fail("no loop device to mount");
    // fail() returns false, so a loop device that did not attach gives false with whyNot set.
    return loop_->attached() || fail(loop_->whyNot());
}

std::string systemProgram(const std::string& name) {
    std::string found = findProgram(name);
    // PATH wins; the folders are tried in order only while nothing is found.
    for (const char* folder : {"/usr/sbin/", "/sbin/"}) {
        if (found.empty() && ::access((folder + name).c_str(), X_OK) == 0) found = folder + name;
    }
    return found;
}

bool unmountFolder(const std::string& folder) {
    bool unmounted = false;
    return waitFor([&] {
               unmounted = ::umount2(folder.c_str(), 0) == 0;
               // True ends the wait: on success, or on an error other than EBUSY, which the
               // trailing check turns into false.
               return unmounted || errno != EBUSY;
           }) &&
           unmounted;
}

std::string newImagePath(std::string& whyNot) {
    struct Images {
        TempDir dir;
        SmallFileSystem tmpfs{dir.path(), "mode=0700"};
    };
    // A function-local static: the tmpfs is mounted on the first call only and shared by every
    // later image.
    static const Images images;
    if (!images.tmpfs.mounted()) {
        whyNot = "no tmpfs for disk images: " + images.tmpfs.whyNot();
        return {};
    }
    std::string path = images.dir / "disk-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        whyNot = "cannot make a disk image: " + std::string(std::strerror(errno));
        return {};
    }
    ::close(fd);
    return path;
}

bool fillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> chunk(64 * 1024, 'f');
    ssize_t written = 0;
    while ((written = ::write(fd, chunk.data(), chunk.size())) > 0) {
    }
    // Only ENOSPC counts as full; any other error gives false.
    const bool full = written < 0 && errno == ENOSPC;
    return ::close(fd) == 0 && full;
}

}  // namespace varnu::test
