#pragma once

// Runs a program, or a piece of the test itself, in a child process: for behaviour that is fixed
// once per process (the logger reads its environment once) and for permission cases, which can
// only fail for a user other than root (CI runs as root).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnu::test {

struct ProcessResult {
    int exitCode = -1;    // -1 when the child did not exit normally
    std::string out;      // standard output
    std::string err;      // standard error
};

struct ProcessOptions {
    std::vector<std::string> args;                              // args[0] is the program
    std::map<std::string, std::optional<std::string>> env;      // set (value) or unset (nullopt)
    bool clearEnvironment = false;                              // start from an empty environment
    std::string workingDirectory;                               // empty: inherit
    bool asOtherUser = false;                                   // see otherUserId
};

/// The full path of the program `name` found along PATH; empty when there is none.
std::string findProgram(const std::string& name);

/// Runs the program and waits for it.
ProcessResult runProcess(const ProcessOptions& options);

/// Runs `body` in a forked child as a user without privileges (nobody when we are root, else
/// ourselves) and returns its result as the exit code (0..255); -1 when the child crashed or
/// could not drop its privileges. Do not use gtest assertions inside `body`: return a code.
int runAsOtherUser(const std::function<int()>& body);

/// Runs `body` in a forked child as ourselves and returns its result as the exit code (0..255),
/// or minus the signal number when a signal ended the child (-9 for SIGKILL); -1000 when the
/// fork failed. For cases that change the process (resource limits) or end it on purpose. Do
/// not use gtest assertions inside `body`: return a code.
int runInChild(const std::function<int()>& body);

/// Inside such a child: makes every write that would take a file past `bytes` fail with
/// "File too large" instead of ending the process, the way a full disk fails a write. False when
/// the limit cannot be set.
bool limitFileSize(uint64_t bytes);

/// The user id such children run as.
unsigned otherUserId();

/// A child forked at once as runAsOtherUser's, which runs `body` only when told to: for a body
/// that must begin while this process runs threads of its own, where a fork could copy a lock
/// another thread holds (of the allocator, say) into a child that then waits on it for ever.
class OtherUserChild {
public:
    explicit OtherUserChild(std::function<int()> body);
    /// Lets a child never told to run end without running `body`, and waits for it.
    ~OtherUserChild();
    OtherUserChild(const OtherUserChild&) = delete;
    OtherUserChild& operator=(const OtherUserChild&) = delete;

    /// Has the child run `body` and waits for it: its result, as runAsOtherUser gives it.
    int run();

private:
    int go_ = -1;
    int pid_ = -1;
};

/// A member of a group, as the users of a folder shared by that group are: its user id, the group
/// (its own and its only other), and the umask members work with, 002, so that what they make
/// their group may write.
struct GroupMember {
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned umask = 002;
};

/// Runs `body` in a forked child as `member` (root only; as ourselves otherwise), as
/// runAsOtherUser does.
int runAsMember(const GroupMember& member, const std::function<int()>& body);

/// Runs the shell script `script` as `member` through setpriv (--reuid, --regid, --groups), as
/// another program of that user would; "" in its output and exit code -1 when there is no
/// setpriv.
ProcessResult runScriptAsMember(const GroupMember& member, const std::string& script);

/// As runAsOtherUser, but the child runs as a user id that no other process has (derived from
/// its process id; when we are not root, as ourselves), so that per-user limits such as
/// RLIMIT_NPROC count only what the child itself starts.
int runAsUnsharedUser(const std::function<int()>& body);

}  // namespace varnu::test
