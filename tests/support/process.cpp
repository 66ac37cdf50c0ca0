/*
 * Starts children in three ways. runProcess forks and execs a program, sending its output to files
 * in a temporary folder that are read back after it exits. runForkedAs and runInChild fork and run
 * a function of the test, whose result comes back as the exit status. OtherUserChild forks at once
 * and holds its child on a pipe until run. Every change of user happens in the child only, so the
 * test process keeps its ids.
 */
#include "tests/support/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace varnu::test {

namespace {

constexpr unsigned kNobody = 65534;

// A non-root process is left as it is. Root drops its supplementary groups and sets the group
// before the user, because once the user is no longer root the group calls would be refused.
bool dropPrivileges() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Retries a wait cut short by a signal; -1 when waiting fails or the child ended other than by
// exit, such as by a signal.
int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Tries each PATH folder in order and returns the first executable candidate. An empty entry
// stands for the current folder, and because the loop runs while start equals the size, a trailing
// colon still yields one: "/a:" tries "/a/name" then "./name".
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

unsigned otherUserId() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

ProcessResult runProcess(const ProcessOptions& options) {
    if (options.args.empty()) throw std::invalid_argument("runProcess needs a program");
    TempDir outputs;
    const std::string outPath = outputs / "stdout";
    const std::string errPath = outputs / "stderr";

    // Entries without '=' are dropped; options.env then sets a value, or removes the name for
    // nullopt.
    std::map<std::string, std::string> env;
    if (!options.clearEnvironment) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const size_t eq = text.find('=');
            if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) env[name] = *value; else env.erase(name);
    }
    // envp points into envTexts, which is complete before any pointer is taken and outlives the
    // exec.
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : env) envTexts.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& text : envTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
    // argv is filled only after args[0] may be swapped for the copy; execve searches no PATH, so
    // args[0] must be a path.
    std::vector<std::string> args = options.args;
    if (options.asOtherUser && ::geteuid() == 0) {
        // The build folder may lie where the other user cannot reach (a clone under /root), so
        // that user runs a copy of the program from our own temporary folder.
        const std::string copy = outputs / "program";
        std::filesystem::copy_file(args[0], copy);
        std::filesystem::permissions(copy, std::filesystem::perms::all);
        std::filesystem::permissions(outputs.path(), std::filesystem::perms::all);
        args[0] = copy;
    }
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the child changes user, so whoever it then runs as can still write them.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // 126 marks a failed setup in the child and 127 an exec that returned; the caller sees
        // both as ordinary exit codes.
        if (out < 0 || err < 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (options.asOtherUser && !dropPrivileges()) ::_exit(126);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ProcessResult result;
    result.exitCode = waitForExit(pid);
    result.out = readWhole(outPath);
    result.err = readWhole(errPath);
    return result;
}

namespace {

// _exit ends the child without running destructors or exit handlers of the copied test state. Only
// the low byte of body's result survives: 256 comes back as 0, and -1 becomes 255, reported as -1
// like a failed drop.
int runForkedAs(const std::function<bool()>& drop, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!drop()) ::_exit(255);
        ::_exit(body() & 0xFF);
    }
    const int code = waitForExit(pid);
    return code == 255 ? -1 : code;
}

}  // namespace

int runAsOtherUser(const std::function<int()>& body) { return runForkedAs(dropPrivileges, body); }

OtherUserChild::OtherUserChild(std::function<int()> body) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[1]);
        // The child closed its own write end above, so the read sees end-of-file once the parent
        // closes its end instead of blocking for ever.
        char go = 0;
        // Told nothing (the test ended first): it ends without running the body.
        if (::read(pipe[0], &go, 1) != 1) ::_exit(254);
        if (!dropPrivileges()) ::_exit(255);
        ::_exit(body() & 0xFF);
    }
    ::close(pipe[0]);
    if (pid < 0) {
        ::close(pipe[1]);
        return;
    }
    pid_ = pid;
    go_ = pipe[1];
}

// Closing the write end unwritten makes a waiting child exit 254 without running body; the wait
// then reaps it.
OtherUserChild::~OtherUserChild() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) waitForExit(pid_);
}

// Works once: both fields are cleared, so a second call, or one after a failed pipe or fork, gives
// -1.
int OtherUserChild::run() {
    if (pid_ <= 0 || go_ < 0) return -1;
    const char go = 'g';
    const bool told = ::write(go_, &go, 1) == 1;
    ::close(go_);
    go_ = -1;
    const int code = waitForExit(pid_);
    pid_ = -1;
    return !told || code == 255 ? -1 : code;
}

int runAsMember(const GroupMember& member, const std::function<int()>& body) {
    return runForkedAs(
        [&] {
            ::umask(member.umask);
            if (::geteuid() != 0) return true;
            const gid_t group = member.gid;
            return ::setgroups(1, &group) == 0 && ::setgid(member.gid) == 0 && ::setuid(member.uid) == 0;
        },
        body);
}

ProcessResult runScriptAsMember(const GroupMember& member, const std::string& script) {
    const std::string setpriv = findProgram("setpriv");
    if (setpriv.empty()) return {};
    char umaskText[8];
    std::snprintf(umaskText, sizeof umaskText, "%03o", member.umask);
    ProcessOptions options;
    options.args = {setpriv, "--reuid=" + std::to_string(member.uid), "--regid=" + std::to_string(member.gid),
                    "--groups=" + std::to_string(member.gid), "--", "/bin/sh", "-ec",
                    std::string("umask ") + umaskText + "\n" + script};
    return runProcess(options);
}

// Root's child gets user id 3000000000 plus its own process id (pid 4242 gives 3000004242), group
// nobody and no supplementary groups.
int runAsUnsharedUser(const std::function<int()>& body) {
    return runForkedAs(
        [] {
            if (::geteuid() != 0) return true;
            // Far above the ids of accounts; the process id keeps concurrent children apart.
            const uid_t unshared = static_cast<uid_t>(3000000000u + static_cast<unsigned>(::getpid()));
            return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(unshared) == 0;
        },
        body);
}

// Ignoring SIGXFSZ turns the signal that would end the process into a failed write; soft and hard
// limits are both set.
bool limitFileSize(uint64_t bytes) {
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return false;
    const struct rlimit limit = {bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Unlike runForkedAs, a signal comes back as minus its number (abort gives -6) and -1000 marks a
// failed fork or wait, so every byte 0..255 from body stays distinct.
int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1000;
    if (pid == 0) ::_exit(body() & 0xFF);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1000;
    }
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

}  // namespace varnu::test
