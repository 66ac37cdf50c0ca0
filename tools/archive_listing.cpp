#include "tools/archive_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/byte_reader.h"
#include "tools/listing_child.h"

extern char** environ;

namespace varnu::tools {

namespace {

std::string hungReason(std::chrono::milliseconds silenceLimit) {
    return "StormLib did not come back from reading it within " + std::to_string(silenceLimit.count() / 1000) + " s";
}

std::string describeEnd(int status) {
    if (kListerSanitized && WIFEXITED(status) && WEXITSTATUS(status) == kListerSanitizerExit) {
        return kListingSanitizerFault;
    }
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        return std::string("StormLib ended the process reading it (") + (name ? name : "a signal") + ")";
    }
    return "the listing ended early";
}

// Takes one child's records into its archive's listing as they arrive, so that the names are
// ready when the child ends; only a record cut by the end of a read waits for the next one.
class ChildReader {
public:
    ChildReader(ArchiveListing& listing, size_t index) : listing_(listing), index_(index) {}

    /// Reads what the pipe holds and takes the records now whole; false at its end or on an
    /// error (the child is then taken as having ended there).
    bool readFrom(int fd) {
        if (pending_.size() - filled_ < kReadBytes) pending_.resize(filled_ + kReadBytes);
        for (;;) {
            const ssize_t n = ::read(fd, pending_.data() + filled_, pending_.size() - filled_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            filled_ += static_cast<size_t>(n);
            takeWholeRecords();
            return true;
        }
    }

private:
    void takeWholeRecords() {
        size_t at = 0;
        while (filled_ - at >= kListingRecordHeader) {
            const uint32_t size = loadU32LE(pending_.data() + at + 1);
            if (filled_ - at - kListingRecordHeader < size) break;
            take(static_cast<ListingRecord>(pending_[at]),
                 reinterpret_cast<const char*>(pending_.data() + at + kListingRecordHeader), size);
            at += kListingRecordHeader + size;
        }
        std::memmove(pending_.data(), pending_.data() + at, filled_ - at);
        filled_ -= at;
    }

    void take(ListingRecord kind, const char* text, uint32_t size) {
        if (kind == kListingArchive) {
            // A child reports on its own archive only; anything else is not taken.
            inArchive_ = size == 4 && loadU32LE(reinterpret_cast<const uint8_t*>(text)) == index_;
            return;
        }
        if (!inArchive_) return;
        if (kind == kListingFailed) {
            listing_.reason.assign(text, size);
            inArchive_ = false;
        } else if (kind == kListingUnfound && size == 4) {
            listing_.unfoundNames = loadU32LE(reinterpret_cast<const uint8_t*>(text));
        } else if (kind == kListingLost) {
            takeLost(text, size);
        } else if (kind == kListingName || kind == kListingInvented) {
            listing_.names.push_back({std::string(text, size), kind == kListingInvented});
        } else if (kind == kListingDone) {
            listing_.listed = true;
            inArchive_ = false;
        }
    }

    // A lost member's record: its kind, its name's length and name, and the reason.
    void takeLost(const char* text, uint32_t size) {
        constexpr uint32_t kNameAt = 5;
        if (size < kNameAt) return;
        const uint32_t nameBytes = loadU32LE(reinterpret_cast<const uint8_t*>(text + 1));
        if (nameBytes > size - kNameAt) return;
        listing_.lost.push_back({std::string(text + kNameAt, nameBytes),
                                 std::string(text + kNameAt + nameBytes, size - kNameAt - nameBytes), text[0] == 1});
    }

    static constexpr size_t kReadBytes = 64 * 1024;
    ArchiveListing& listing_;
    const size_t index_;
    std::vector<uint8_t> pending_;  // bytes read and not yet taken, a record cut short at most
    size_t filled_ = 0;
    bool inArchive_ = false;
};

// Hands a complete listing, by its index, to the caller.
using Completed = std::function<void(size_t index)>;

// What a listing pipe may hold: the records of about 20,000 names.
constexpr int kPipeBytes = 1 << 20;

// One archive's records on their way from a child: the archive, the pipe they come through, and
// when it was last heard from.
struct Channel {
    size_t index = 0;
    int fd = -1;
    std::chrono::steady_clock::time_point heard;
    std::unique_ptr<ChildReader> reader;
};

// A listing child process, killed and reaped when it is given up or when whoever holds it leaves
// early: a child left behind would go on reading (or looping inside StormLib) for nothing.
class ListerProcess {
public:
    ListerProcess() = default;
    explicit ListerProcess(pid_t pid) : pid_(pid) {}
    ListerProcess(ListerProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ListerProcess& operator=(ListerProcess&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
        }
        return *this;
    }
    ListerProcess(const ListerProcess&) = delete;
    ListerProcess& operator=(const ListerProcess&) = delete;
    ~ListerProcess() { stop(); }

    bool started() const { return pid_ >= 0; }

    /// Waits for the child to end and returns its wait status.
    int reap() {
        int status = 0;
        while (pid_ >= 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    /// Kills the child and reaps it; its wait status.
    int stop() {
        if (pid_ < 0) return 0;
        ::kill(pid_, SIGKILL);
        return reap();
    }

private:
    pid_t pid_ = -1;
};

// A listing child of its own at work on one archive.
struct Child : Channel {
    ListerProcess process;
    bool hung = false;
};

// Waits until one of `channels` (Channels, or Children) has something to say or the earliest of
// their silence limits has passed; `waiting` holds their poll entries, in order. Poll's result.
template <typename Listening>
int waitForAny(const std::vector<Listening>& channels, std::chrono::milliseconds silenceLimit,
               std::vector<pollfd>& waiting) {
    using Clock = std::chrono::steady_clock;
    waiting.clear();
    Clock::time_point deadline = Clock::time_point::max();
    for (const Channel& channel : channels) {
        waiting.push_back({channel.fd, POLLIN, 0});
        deadline = std::min(deadline, channel.heard + silenceLimit);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A millisecond more, so that the deadline has passed when poll gives up.
    return ::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<int64_t>(0, left.count()) + 1));
}

// True when poll found something to read on `entry`, or its end.
bool hasNews(const pollfd& entry) { return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

// One archive for a child to list: its index and the write end of the pipe its records go to.
struct ListingPipe {
    size_t index = 0;
    int writeEnd = -1;
};

// Starts `lister` on the archives of `pipes`, the records of the first going to its descriptor
// kListerRecordFd, the next to the one after, and so on; the child's id, or -1 when it cannot be
// started. The write ends must lie above those descriptors. Each archive's path is one entry of
// the argument vector and no shell reads it, so no name can change what is run.
pid_t spawnLister(const std::string& lister, const std::vector<ListingPipe>& pipes,
                  const std::vector<std::string>& paths, const std::string& listfile) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // Only the record descriptors reach the child (every other descriptor of ours is closed on
    // exec); what it prints on its way down goes nowhere, as the parent puts its end in words.
    // Under a sanitizer its reports go where ours do.
    for (size_t i = 0; i < pipes.size(); ++i) {
        ::posix_spawn_file_actions_adddup2(&actions, pipes[i].writeEnd, kListerRecordFd + static_cast<int>(i));
    }
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!kListerSanitized) ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Signals the parent blocks or ignores for itself must not keep a fault from ending the child.
    sigset_t none;
    sigset_t faults;
    sigemptyset(&none);
    sigemptyset(&faults);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaddset(&faults, fault);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &faults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> numbers;
    numbers.reserve(pipes.size());
    for (const ListingPipe& pipe : pipes) numbers.push_back(std::to_string(pipe.index));
    std::string parent = std::to_string(::getpid());
    std::vector<char*> arguments = {const_cast<char*>(lister.c_str()), parent.data(),
                                    const_cast<char*>(listfile.c_str())};
    for (size_t i = 0; i < pipes.size(); ++i) {
        arguments.push_back(numbers[i].data());
        arguments.push_back(const_cast<char*>(paths[pipes[i].index].c_str()));
    }
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, lister.c_str(), &actions, &attributes, arguments.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

// Opens a listing pipe into `fds`, its write end moved to `lowestWriteEnd` or above, where no
// record descriptor of a child is put onto it; false, with errno, when no pipe can be had.
bool openListingPipe(int fds[2], int lowestWriteEnd) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Room for a large archive's names, so that its child does not wait while the parent takes
    // the names of another listing; where the system allows no more, the pipe keeps its size.
    ::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    if (fds[1] >= lowestWriteEnd) return true;
    const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, lowestWriteEnd);
    const int error = errno;
    ::close(fds[1]);
    if (moved < 0) {
        ::close(fds[0]);
        errno = error;
        return false;
    }
    fds[1] = moved;
    return true;
}

// Starts a forked copy of this process that lists archive `index`: the way when the lister
// program cannot be started. The child leaves with _exit, running nothing of the parent's.
pid_t forkLister(int readEnd, int writeEnd, const std::string& path, size_t index, const std::string& listfile) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) return child;
    endWithParent(parent);
    ::close(readEnd);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        if (!kListerSanitized) ::dup2(quiet, STDERR_FILENO);
    }
    listArchivesAndExit({{path, static_cast<uint32_t>(index), writeEnd}}, listfile);
}

// Starts a child that lists archive `index`, through `lister` when it is not empty and can be
// started; false, with the reason marked on that archive, when no child can be started.
bool startChild(const std::string& lister, const std::vector<std::string>& paths, size_t index,
                const std::string& listfile, std::vector<ArchiveListing>& listings, Child& started) {
    int fds[2];
    if (!openListingPipe(fds, kListerRecordFd + 1)) {
        listings[index].reason = std::string("cannot start the listing: ") + std::strerror(errno);
        return false;
    }
    pid_t child = -1;
    if (!lister.empty()) child = spawnLister(lister, {{index, fds[1]}}, paths, listfile);
    if (child < 0) child = forkLister(fds[0], fds[1], paths[index], index, listfile);
    if (child < 0) {
        listings[index].reason = std::string("cannot start the listing: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // Closed before the next child is started, so that no other child holds this pipe open and
    // its end shows as soon as this child is gone.
    ::close(fds[1]);
    started.index = index;
    started.process = ListerProcess(child);
    started.fd = fds[0];
    started.heard = std::chrono::steady_clock::now();
    started.reader = std::make_unique<ChildReader>(listings[index], index);
    return true;
}

// Reaps a child whose pipe has ended (or that was killed) and marks its archive as not listed,
// with the reason, unless it got through to the end.
void finishChild(Child& child, std::chrono::milliseconds silenceLimit, std::vector<ArchiveListing>& listings) {
    ::close(child.fd);
    const int status = child.hung ? child.process.stop() : child.process.reap();
    ArchiveListing& listing = listings[child.index];
    const bool clean = !child.hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (clean && (listing.listed || !listing.reason.empty())) return;
    listing.listed = false;
    listing.names.clear();
    listing.lost.clear();
    listing.reason = child.hung ? hungReason(silenceLimit) : describeEnd(status);
}

// The most listing children at work at once: each is one process reading one archive.
unsigned maxChildren() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 1u, 8u);
}

// The indices of `paths`, the largest archive first: the children are started one after another,
// and the one that takes longest should not be the last to start. Sizes that cannot be read
// count as 0.
std::vector<size_t> largestFirst(const std::vector<std::string>& paths) {
    std::vector<uintmax_t> sizes;
    for (const std::string& path : paths) {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        sizes.push_back(error ? 0 : size);
    }
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&sizes](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

// Lists each archive of `order` in a child of its own, several side by side: one that dies or
// hangs costs only its archive, and the others go on.
void listEachApart(const std::string& lister, const std::vector<std::string>& paths, const std::vector<size_t>& order,
                   const std::string& listfile, std::chrono::milliseconds silenceLimit,
                   std::vector<ArchiveListing>& listings, const Completed& complete) {
    using Clock = std::chrono::steady_clock;
    std::vector<Child> running;
    std::vector<pollfd> waiting;
    size_t next = 0;
    while (next < order.size() || !running.empty()) {
        while (next < order.size() && running.size() < maxChildren()) {
            Child child;
            if (startChild(lister, paths, order[next], listfile, listings, child)) {
                running.push_back(std::move(child));
            } else {
                complete(order[next]);
            }
            ++next;
        }
        if (running.empty()) continue;

        const int ready = waitForAny(running, silenceLimit, waiting);
        if (ready < 0 && errno != EINTR) break;  // cannot happen with valid descriptors; the children are reaped below

        const Clock::time_point now = Clock::now();
        for (size_t i = running.size(); i-- > 0;) {
            Child& child = running[i];
            bool ended = false;
            if (ready > 0 && hasNews(waiting[i])) {
                if (child.reader->readFrom(child.fd)) {
                    child.heard = now;
                } else {
                    ended = true;
                }
            }
            if (!ended && now - child.heard >= silenceLimit) {
                child.hung = true;
                ended = true;
            }
            if (!ended) continue;
            finishChild(child, silenceLimit, listings);
            const size_t index = child.index;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            complete(index);
        }
    }
    // Only after a failed poll: the children at work are given up, and those not started too.
    for (Child& child : running) {
        child.hung = true;
        finishChild(child, silenceLimit, listings);
        complete(child.index);
    }
    for (; next < order.size(); ++next) {
        listings[order[next]].reason = "cannot start the listing: the wait for the other listings failed";
        complete(order[next]);
    }
}

// Back to not listed, with nothing taken: the archive is to be listed again.
void forget(ArchiveListing& listing) {
    listing.listed = false;
    listing.names.clear();
    listing.reason.clear();
    listing.unfoundNames = 0;
    listing.lost.clear();
}

// Lists every archive of `order` in one lister child, a thread each: one process to start
// rather than one per archive, and processes side by side slow each other down far more than
// threads in one. An archive listed to its end is complete as soon as its pipe ends. An archive
// that stays silent too long is the one that hangs: the child is given up, and that archive is
// complete, not listed, with the reason (listed again it would only be waited for again). The
// others are returned, in the order given, to be listed again each in a child of its own: those
// whose open failed (StormLib keeps one last error for all threads, so the reason may be
// another's), every archive not yet listed when the child dies (any of them may be to blame) or
// is given up, and all of them when the child cannot start.
std::vector<size_t> listTogether(const std::string& lister, const std::vector<std::string>& paths,
                                 const std::vector<size_t>& order, const std::string& listfile,
                                 std::chrono::milliseconds silenceLimit, std::vector<ArchiveListing>& listings,
                                 const Completed& complete) {
    using Clock = std::chrono::steady_clock;
    std::vector<ListingPipe> pipes;
    std::vector<Channel> channels;
    const int lowestWriteEnd = kListerRecordFd + static_cast<int>(order.size());
    for (size_t index : order) {
        int fds[2];
        if (!openListingPipe(fds, lowestWriteEnd)) break;
        pipes.push_back({index, fds[1]});
        Channel channel;
        channel.index = index;
        channel.fd = fds[0];
        channel.reader = std::make_unique<ChildReader>(listings[index], index);
        channels.push_back(std::move(channel));
    }
    ListerProcess child(pipes.size() == order.size() ? spawnLister(lister, pipes, paths, listfile) : -1);
    // Closed at once, so that each pipe ends as soon as the child closes its own end.
    for (const ListingPipe& pipe : pipes) ::close(pipe.writeEnd);

    std::vector<bool> settled(listings.size(), false);  // listed, or found to hang
    std::vector<pollfd> waiting;
    std::optional<Clock::time_point> givenUpAt;  // when an archive had been silent too long
    const Clock::time_point started = Clock::now();
    for (Channel& channel : channels) channel.heard = started;
    while (child.started() && !givenUpAt && !channels.empty()) {
        const int ready = waitForAny(channels, silenceLimit, waiting);
        if (ready < 0 && errno != EINTR) break;

        const Clock::time_point now = Clock::now();
        for (size_t i = channels.size(); i-- > 0;) {
            Channel& channel = channels[i];
            if (ready > 0 && hasNews(waiting[i])) {
                if (channel.reader->readFrom(channel.fd)) {
                    channel.heard = now;
                    continue;
                }
                ::close(channel.fd);
                const size_t index = channel.index;
                channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(i));
                if (listings[index].listed) {
                    settled[index] = true;
                    complete(index);
                } else {
                    forget(listings[index]);
                }
                continue;
            }
            if (now - channel.heard >= silenceLimit) givenUpAt = now;
        }
    }
    // What came of the archives still open so far is dropped: they are listed again from the
    // start, all but those that had been silent for the whole limit when the child was given up.
    std::vector<size_t> hung;
    for (Channel& channel : channels) {
        ::close(channel.fd);
        forget(listings[channel.index]);
        if (givenUpAt && *givenUpAt - channel.heard >= silenceLimit) hung.push_back(channel.index);
    }
    // Once every archive's pipe has ended there is nothing more to wait for: the child is
    // ended either way, and never waited for on its own.
    child.stop();
    for (size_t index : hung) {
        listings[index].reason = hungReason(silenceLimit);
        settled[index] = true;
        complete(index);
    }
    std::vector<size_t> again;
    for (size_t index : order) {
        if (!settled[index]) again.push_back(index);
    }
    return again;
}

}  // namespace

std::string findArchiveLister() {
    constexpr const char* kName = "varnu_archive_lister";
    std::error_code error;
    const std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::string beside = (running.parent_path() / kName).string();
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
#ifdef VARNU_ARCHIVE_LISTER
    if (::access(VARNU_ARCHIVE_LISTER, X_OK) == 0) return VARNU_ARCHIVE_LISTER;
#endif
    return "";
}

std::vector<ArchiveListing> listArchivesApart(const std::vector<std::string>& paths, const std::string& listfile,
                                              std::chrono::milliseconds silenceLimit, const ListingFinished& onFinished) {
    return listArchivesApartWith(findArchiveLister(), paths, listfile, silenceLimit, onFinished);
}

std::vector<ArchiveListing> listArchivesApartWith(const std::string& lister, const std::vector<std::string>& paths,
                                                  const std::string& listfile, std::chrono::milliseconds silenceLimit,
                                                  const ListingFinished& onFinished) {
    std::vector<ArchiveListing> listings(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) listings[i].path = paths[i];
    const Completed complete = [&onFinished, &listings](size_t index) {
        if (onFinished) onFinished(index, listings[index]);
    };
    // All archives in one child first; what it does not list to the end, each in a child of its
    // own, which finds the archive to blame and gives it its own reason.
    const std::vector<size_t> order = largestFirst(paths);
    const bool together = !lister.empty() && paths.size() > 1;
    const std::vector<size_t> again =
        together ? listTogether(lister, paths, order, listfile, silenceLimit, listings, complete) : order;
    listEachApart(lister, paths, again, listfile, silenceLimit, listings, complete);
    return listings;
}

}  // namespace varnu::tools
