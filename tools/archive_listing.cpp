#include "tools/archive_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/byte_reader.h"
#include "tools/listing_child.h"

extern char** environ;

namespace varnu::tools {

namespace {

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        return std::string("StormLib ended the process reading it (") + (name ? name : "a signal") + ")";
    }
    return "the listing ended early";
}

// Bytes gathered from a child, in memory of their own and kept out of forks: where the children
// are forked copies of this process (the lister program could not be started), filling it then
// never has to copy a page they still share with the parent.
class GatheredBytes {
public:
    GatheredBytes() = default;
    ~GatheredBytes() { release(); }
    GatheredBytes(const GatheredBytes&) = delete;
    GatheredBytes& operator=(const GatheredBytes&) = delete;

    /// Room for at least `wanted` more bytes at tail(); false when no memory could be had.
    bool makeRoom(size_t wanted) {
        if (capacity_ - size_ >= wanted) return true;
        const size_t capacity = std::max(capacity_ * 2, size_ + std::max(wanted, kFirstCapacity));
        void* grown = capacity_ == 0 ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                     : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) return false;
        ::madvise(grown, capacity, MADV_DONTFORK);
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
        return true;
    }
    uint8_t* tail() { return data_ + size_; }
    size_t room() const { return capacity_ - size_; }
    void grow(size_t count) { size_ += count; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void release() {
        if (capacity_ != 0) ::munmap(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    static constexpr size_t kFirstCapacity = size_t(1) << 20;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Gathers one child's records and takes them into its archive's listing once the child is gone.
// Where the children are forked copies, taking them while children run would cost a page copy for
// nearly every allocation: after a fork the parent's pages are shared with the children until one
// side writes to them.
class ChildReader {
public:
    ChildReader(ArchiveListing& listing, size_t index) : listing_(listing), index_(index) {}

    /// Reads what the pipe holds; false at its end, on an error, or when there is no memory
    /// left to gather into (the child is then taken as having ended there).
    bool readFrom(int fd) {
        if (!buffer_.makeRoom(kReadBytes)) return false;
        for (;;) {
            const ssize_t n = ::read(fd, buffer_.tail(), buffer_.room());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.grow(static_cast<size_t>(n));
            return true;
        }
    }

    /// Takes the records gathered that are whole, then lets the bytes go.
    void takeRecords() {
        listing_.names.reserve(countNames());
        forEachRecord([this](ListingRecord kind, const char* text, uint32_t size) { take(kind, text, size); });
        buffer_.release();
    }

private:
    template <typename Visit>
    void forEachRecord(Visit&& visit) const {
        size_t at = 0;
        while (buffer_.size() - at >= kListingRecordHeader) {
            const uint32_t size = loadU32LE(buffer_.data() + at + 1);
            if (buffer_.size() - at - kListingRecordHeader < size) break;
            visit(static_cast<ListingRecord>(buffer_.data()[at]),
                  reinterpret_cast<const char*>(buffer_.data() + at + kListingRecordHeader),
                  size);
            at += kListingRecordHeader + size;
        }
    }

    size_t countNames() const {
        size_t count = 0;
        forEachRecord([&count](ListingRecord kind, const char*, uint32_t) {
            count += kind == kListingName || kind == kListingInvented;
        });
        return count;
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
        } else if (kind == kListingName || kind == kListingInvented) {
            listing_.names.push_back({std::string(text, size), kind == kListingInvented});
        } else if (kind == kListingDone) {
            listing_.listed = true;
            inArchive_ = false;
        }
    }

    static constexpr size_t kReadBytes = 64 * 1024;
    ArchiveListing& listing_;
    const size_t index_;
    GatheredBytes buffer_;
    bool inArchive_ = false;
};

// What a listing pipe may hold: the records of about 20,000 names.
constexpr int kPipeBytes = 1 << 20;

// One listing child at work: the archive it lists, the pipe it reports through, and when it was
// last heard from.
struct Child {
    size_t index = 0;
    pid_t pid = -1;
    int fd = -1;
    std::chrono::steady_clock::time_point heard;
    bool hung = false;
    std::unique_ptr<ChildReader> reader;
};

// Starts `lister` on archive `index`, its records going to `writeEnd`; the child's id, or -1 when
// it cannot be started. The archive's path is one entry of the argument vector and no shell
// reads it, so no name can change what is run.
pid_t spawnLister(const std::string& lister, int writeEnd, const std::string& path, size_t index,
                  const std::string& listfile) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // Only the record descriptor reaches the child (every other descriptor of ours is closed on
    // exec); what it prints on its way down goes nowhere, as the parent puts its end in words.
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd, kListerRecordFd);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Signals the parent blocks or ignores for itself must not keep a fault from ending the child.
    sigset_t none;
    sigset_t faults;
    sigemptyset(&none);
    sigemptyset(&faults);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaddset(&faults, fault);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &faults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string number = std::to_string(index);
    std::vector<char*> arguments = {const_cast<char*>(lister.c_str()), number.data(), const_cast<char*>(path.c_str())};
    if (!listfile.empty()) arguments.push_back(const_cast<char*>(listfile.c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, lister.c_str(), &actions, &attributes, arguments.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

// Starts a forked copy of this process that lists archive `index`: the way when the lister
// program cannot be started. The child leaves with _exit, running nothing of the parent's.
pid_t forkLister(int readEnd, int writeEnd, const std::string& path, size_t index, const std::string& listfile) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::close(readEnd);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
    }
    listArchiveAndExit(writeEnd, path, static_cast<uint32_t>(index), listfile);
}

// Starts a child that lists archive `index`, through `lister` when it is not empty and can be
// started; false, with the reason marked on that archive, when no child can be started.
bool startChild(const std::string& lister, const std::vector<std::string>& paths, size_t index,
                const std::string& listfile, std::vector<ArchiveListing>& listings, Child& started) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        listings[index].reason = std::string("cannot start the listing: ") + std::strerror(errno);
        return false;
    }
    // Room for a large archive's names, so that its child does not wait while the parent takes
    // the names of another listing; where the system allows no more, the pipe keeps its size.
    ::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    if (fds[1] == kListerRecordFd) {
        // Put onto itself, the write end would keep its close-on-exec mark and not reach the child.
        const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kListerRecordFd + 1);
        if (moved >= 0) {
            ::close(fds[1]);
            fds[1] = moved;
        }
    }
    pid_t child = -1;
    if (!lister.empty() && fds[1] != kListerRecordFd) {
        child = spawnLister(lister, fds[1], paths[index], index, listfile);
    }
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
    started.pid = child;
    started.fd = fds[0];
    started.heard = std::chrono::steady_clock::now();
    started.reader = std::make_unique<ChildReader>(listings[index], index);
    return true;
}

// Reaps a child whose pipe has ended (or that was killed) and marks its archive as not listed,
// with the reason, unless it got through to the end.
void finishChild(Child& child, std::chrono::milliseconds silenceLimit, std::vector<ArchiveListing>& listings) {
    ::close(child.fd);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.reader->takeRecords();
    ArchiveListing& listing = listings[child.index];
    const bool clean = !child.hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (clean && (listing.listed || !listing.reason.empty())) return;
    listing.listed = false;
    listing.names.clear();
    listing.reason = child.hung ? "StormLib did not come back from reading it within " +
                                      std::to_string(silenceLimit.count() / 1000) + " s"
                                : describeEnd(status);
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
    using Clock = std::chrono::steady_clock;
    std::vector<ArchiveListing> listings(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) listings[i].path = paths[i];

    // Each archive is listed by a child of its own, several side by side: one that dies or hangs
    // costs only its archive, and the others go on.
    const std::vector<size_t> order = largestFirst(paths);
    const auto complete = [&onFinished, &listings](size_t index) {
        if (onFinished) onFinished(index, listings[index]);
    };
    std::vector<Child> running;
    size_t next = 0;
    while (next < paths.size() || !running.empty()) {
        while (next < paths.size() && running.size() < maxChildren()) {
            Child child;
            if (startChild(lister, paths, order[next], listfile, listings, child)) {
                running.push_back(std::move(child));
            } else {
                complete(order[next]);
            }
            ++next;
        }
        if (running.empty()) continue;

        std::vector<pollfd> waiting;
        Clock::time_point deadline = Clock::time_point::max();
        for (const Child& child : running) {
            waiting.push_back({child.fd, POLLIN, 0});
            deadline = std::min(deadline, child.heard + silenceLimit);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<int64_t>(0, left.count()) + 1));
        if (ready < 0 && errno != EINTR) break;  // cannot happen with valid descriptors; the children are reaped below

        const Clock::time_point now = Clock::now();
        for (size_t i = running.size(); i-- > 0;) {
            Child& child = running[i];
            bool ended = false;
            if (ready > 0 && (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (child.reader->readFrom(child.fd)) {
                    child.heard = now;
                } else {
                    ended = true;
                }
            }
            if (!ended && now - child.heard >= silenceLimit) {
                child.hung = true;
                ::kill(child.pid, SIGKILL);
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
        ::kill(child.pid, SIGKILL);
        finishChild(child, silenceLimit, listings);
        complete(child.index);
    }
    for (; next < paths.size(); ++next) {
        listings[order[next]].reason = "cannot start the listing: the wait for the other listings failed";
        complete(order[next]);
    }
    return listings;
}

}  // namespace varnu::tools
