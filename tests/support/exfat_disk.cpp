#include "tests/support/exfat_disk.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace varnu::test {

namespace {

constexpr long kFuseMagic = 0x65735546;  // what statfs tells of a FUSE mount

bool isFuseMount(const std::string& folder) {
    struct statfs status {};
    return ::statfs(folder.c_str(), &status) == 0 && status.f_type == kFuseMagic;
}

}  // namespace

ExfatDisk::ExfatDisk(std::string folder, uint64_t bytes) : MountedDisk(std::move(folder)) {
    if (!enterOwnMountNamespace().empty()) {
        fail(enterOwnMountNamespace());
        return;
    }
    const std::string mkfs = findProgram("mkfs.exfat");
    mounter_ = findProgram("mount.exfat-fuse");
    if (mkfs.empty() || mounter_.empty()) {
        fail("mkfs.exfat or mount.exfat-fuse is not on the path (packages exfatprogs and exfat-fuse)");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        fail("no FUSE here (/dev/fuse): " + std::string(std::strerror(errno)));
        return;
    }
    std::string why;
    image_ = newImagePath(why);
    if (image_.empty() || !makeImageFile(image_, bytes, why)) {
        fail(why);
        return;
    }
    ProcessOptions options;
    options.args = {mkfs, image_};
    const ProcessResult made = runProcess(options);
    if (made.exitCode != 0) {
        fail("mkfs.exfat failed: " + made.err);
        return;
    }
    loop_ = std::make_unique<LoopDevice>(image_);
    if (!loop_->attached()) {
        fail(loop_->whyNot());
        return;
    }
    mountAgain();
}

ExfatDisk::~ExfatDisk() {
    if (mounted_ && !unmount()) ::umount2(folder_.c_str(), MNT_DETACH);
    reap();
    if (!image_.empty()) ::unlink(image_.c_str());
}

bool ExfatDisk::unmount() {
    if (mounted_ && !unmountFolder(folder_)) return false;
    mounted_ = false;
    reap();
    return true;
}

bool ExfatDisk::mountAgain() {
    if (!loop_ || !loop_->attached()) return fail("no loop device to mount");
    if (daemon_ >= 0) return mounted_;
    // Made before the fork: the child only calls the system.
    std::vector<std::string> args{mounter_, "-d", loop_->path(), folder_};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    daemon_ = ::fork();
    if (daemon_ < 0) return fail("cannot start mount.exfat-fuse: " + std::string(std::strerror(errno)));
    if (daemon_ == 0) {
        // Ends with the test, whatever ends it, so no mount of it outlives the test.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
        // It runs in the foreground only while it debugs, and prints every call then.
        const int quiet = ::open("/dev/null", O_RDWR);
        if (quiet < 0) ::_exit(126);
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    bool ended = false;
    waitFor([&] {
        ended = ::waitpid(daemon_, nullptr, WNOHANG) == daemon_;
        return ended || isFuseMount(folder_);
    });
    if (ended) daemon_ = -1;
    if (!isFuseMount(folder_)) {
        reap();
        return fail("mount.exfat-fuse did not mount " + loop_->path());
    }
    mounted_ = true;
    return true;
}

void ExfatDisk::reap() {
    if (daemon_ < 0) return;
    // Unmounted, it ends by itself once it has written back what it held.
    if (!waitFor([&] { return ::waitpid(daemon_, nullptr, WNOHANG) == daemon_; })) {
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, nullptr, 0);
    }
    daemon_ = -1;
}

}  // namespace varnu::test
