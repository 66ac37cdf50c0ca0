#include "tests/support/exfat_fuse_drive.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/unique_fd.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"

namespace varnu::test {

namespace {

// How long the program may take to mount the drive, and to end once it is unmounted.
constexpr std::chrono::seconds kProgramPatience{10};
constexpr std::chrono::milliseconds kPoll{10};
// Loop devices are shared with every other program on the machine: one taken between the ask
// and the attach is asked for again.
constexpr int kLoopAttempts = 16;

/// The program `name` along PATH, or in the system's own folders (root's, missing from some PATHs).
std::string systemProgram(const std::string& name) {
    std::string found = findProgram(name);
    for (const char* folder : {"/usr/sbin/", "/sbin/"}) {
        if (found.empty() && ::access((folder + name).c_str(), X_OK) == 0) found = folder + name;
    }
    return found;
}

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

/// Notes why the drive is not there; false.
bool notThere(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

/// Notes why no loop device is attached; -1.
int noLoop(std::string& why, std::string text) {
    why = std::move(text);
    return -1;
}

/// Attaches the image open at `image` to a free loop device that detaches itself once no one has
/// it open; the device, open, or -1 with `why`.
int attachLoop(int image, std::string& device, std::string& why) {
    const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control.valid()) return noLoop(why, reason("no loop devices"));
    for (int attempt = 0; attempt < kLoopAttempts; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) return noLoop(why, reason("no free loop device"));
        device = "/dev/loop" + std::to_string(number);
        UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop.valid()) return noLoop(why, reason("cannot open " + device));
        loop_config config {};
        config.fd = static_cast<uint32_t>(image);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) return loop.release();
        if (errno != EBUSY) return noLoop(why, reason("cannot attach a loop device"));
    }
    return noLoop(why, "no loop device stayed free");
}

/// Waits for the child `pid` to end, at most `patience`; true when it did.
bool waitForChild(pid_t pid, std::chrono::milliseconds patience) {
    for (auto waited = std::chrono::milliseconds(0); waited <= patience; waited += kPoll) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

}  // namespace

ExfatFuseDrive::ExfatFuseDrive(const std::string& image, std::string folder, uint64_t size)
    : folder_(std::move(folder)), log_(image + ".log") {
    mounted_ = mount(image, size);
}

bool ExfatFuseDrive::mount(const std::string& image, uint64_t size) {
    const std::string mkfs = systemProgram("mkfs.exfat");
    const std::string program = systemProgram("mount.exfat-fuse");
    if (mkfs.empty() || program.empty()) return notThere(whyNot_, "mkfs.exfat or mount.exfat-fuse is not installed");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return notThere(whyNot_, reason("no /dev/fuse"));
    whyNot_ = enterOwnMountNamespace();
    if (!whyNot_.empty()) return false;
    {
        std::ofstream made(image, std::ios::binary);
        made.close();
        if (!made || ::truncate(image.c_str(), static_cast<off_t>(size)) != 0) {
            return notThere(whyNot_, reason("cannot make " + image));
        }
    }
    ProcessOptions format;
    format.args = {mkfs, image};
    const ProcessResult formatted = runProcess(format);
    if (formatted.exitCode != 0) return notThere(whyNot_, "mkfs.exfat failed: " + formatted.err);
    const UniqueFd imageFd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!imageFd.valid()) return notThere(whyNot_, reason("cannot open " + image));
    std::string device;
    const UniqueFd loop(attachLoop(imageFd.get(), device, whyNot_));
    if (!loop.valid()) return false;

    program_ = ::fork();
    if (program_ < 0) return notThere(whyNot_, reason("cannot start mount.exfat-fuse"));
    if (program_ == 0) {
        // In the foreground (-d), logging each request, and never outliving the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int logFd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (logFd < 0) ::_exit(126);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::execl(program.c_str(), program.c_str(), "-d", device.c_str(), folder_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (auto waited = std::chrono::milliseconds(0); waited <= kProgramPatience; waited += kPoll) {
        struct statfs fileSystem {};
        if (::statfs(folder_.c_str(), &fileSystem) == 0 && fileSystem.f_type == FUSE_SUPER_MAGIC) return true;
        if (::waitpid(program_, nullptr, WNOHANG) == program_) {
            program_ = -1;
            return notThere(whyNot_, "mount.exfat-fuse could not mount " + device + " (see " + log_ + ")");
        }
        std::this_thread::sleep_for(kPoll);
    }
    return notThere(whyNot_, "mount.exfat-fuse did not mount " + device + " in time");
}

ExfatFuseDrive::~ExfatFuseDrive() {
    if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
    if (program_ <= 0) return;
    if (!waitForChild(program_, kProgramPatience)) {
        ::kill(program_, SIGKILL);
        ::waitpid(program_, nullptr, 0);
    }
}

size_t ExfatFuseDrive::requests(const std::string& opcode) const {
    std::ifstream log(log_);
    const std::string mark = "opcode: " + opcode + " ";
    size_t count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(mark) != std::string::npos;
    return count;
}

}  // namespace varnu::test
