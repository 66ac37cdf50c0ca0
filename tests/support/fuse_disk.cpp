#include "tests/support/fuse_disk.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/wait.h"

namespace varnu::test {

namespace {

bool isFuseMount(const std::string& folder) {
    struct statfs status {};
    return ::statfs(folder.c_str(), &status) == 0 && status.f_type == FUSE_SUPER_MAGIC;
}

/// The last line that says anything in the file `path`: why a program that logs there stopped.
std::string lastLine(const std::string& path) {
    std::ifstream file(path);
    std::string last;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) last = line;
    }
    return last;
}

}  // namespace

bool FuseDisk::useMounter(const std::string& mounter, const std::string& package, std::vector<std::string> options) {
    mounter_ = systemProgram(mounter);
    if (mounter_.empty()) return fail(mounter + " is not installed (package " + package + ")");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail("no FUSE here (/dev/fuse): " + std::string(std::strerror(errno)));
    options_ = std::move(options);
    return true;
}

FuseDisk::~FuseDisk() {
    if (mounted_ && !unmount()) ::umount2(folder_.c_str(), MNT_DETACH);
    reap();
    if (!log_.empty()) ::unlink(log_.c_str());
}

bool FuseDisk::unmount() {
    if (!MountedDisk::unmount()) return false;
    reap();
    return true;
}

bool FuseDisk::mountAgain() {
    if (!attached()) return false;
    if (daemon_ >= 0) return mounted_;
    const std::string name = mounter_.substr(mounter_.rfind('/') + 1);
    log_ = image_ + ".log";
    // Made before the fork: the child only calls the system.
    std::vector<std::string> args{mounter_};
    args.insert(args.end(), options_.begin(), options_.end());
    args.push_back(loop_->path());
    args.push_back(folder_);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    daemon_ = ::fork();
    if (daemon_ < 0) return fail("cannot start " + name + ": " + std::string(std::strerror(errno)));
    if (daemon_ == 0) {
        // Ends with the test, whatever ends it, so no mount of it outlives the test.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
        // Each mount's log after the last's.
        const int quiet = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (quiet < 0 || log < 0) ::_exit(126);
        ::dup2(quiet, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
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
        return fail(name + " did not mount " + loop_->path() + ": " + lastLine(log_));
    }
    mounted_ = true;
    return true;
}

void FuseDisk::reap() {
    if (daemon_ < 0) return;
    // Unmounted, it ends by itself once it has written back what it held.
    if (!waitFor([&] { return ::waitpid(daemon_, nullptr, WNOHANG) == daemon_; })) {
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, nullptr, 0);
    }
    daemon_ = -1;
}

size_t FuseDisk::requests(const std::string& opcode) const {
    std::ifstream log(log_);
    const std::string mark = "opcode: " + opcode + " ";
    size_t count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(mark) != std::string::npos;
    return count;
}

std::map<std::string, size_t> FuseDisk::folderReads() const {
    std::ifstream log(log_);
    std::map<uint64_t, std::string> paths{{1, "/"}};  // by node id, as the library numbers them
    std::map<std::string, size_t> reads;
    std::string lastPath;  // the last path the library named as it answered
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        std::string word, from, to;
        words >> word;
        if (word == "getattr") {
            words >> lastPath;
        } else if (word == "NODEID:") {
            uint64_t node = 0;
            if (words >> node) paths[node] = lastPath;
        } else if (word == "rename" && words >> from >> to) {
            // The library keeps a node's id as it moves: what lay below it moves with it.
            for (auto& [node, path] : paths) {
                const bool below = path.compare(0, from.size() + 1, from + "/") == 0;
                if (path == from || below) path = to + path.substr(from.size());
            }
        } else if (word == "unique:" && line.find("opcode: READDIR ") != std::string::npos) {
            const size_t at = line.find("nodeid: ");
            const uint64_t node = at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + 8, nullptr, 10);
            const auto known = paths.find(node);
            reads[known == paths.end() ? "?" : known->second] += 1;
        }
    }
    return reads;
}

}  // namespace varnu::test
