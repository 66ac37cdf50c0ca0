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
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "storage/mpq_crypt.h"
#include "tools/archive_handle.h"
#include "tools/archive_names.h"

namespace varnu::tools {

namespace {

// What the child sends, each record a kind byte, a 32-bit little-endian length and its bytes:
enum Record : uint8_t {
    kArchive = 'A',   // the index of the archive it starts on (4 bytes)
    kFailed = 'F',    // the archive did not open: the reason
    kName = 'N',      // a name the archive holds
    kInvented = 'U',  // a name StormLib made up
    kDone = 'E',      // the archive is listed to its end
};
constexpr size_t kRecordHeader = 5;
constexpr int kChildFailed = 3;

// --- the child ---------------------------------------------------------------------------------

// True when the listing's `name` is one StormLib made up because no listfile names the member.
// Such a name opens the member by its position, so in any other archive it opens another file.
// A real name is told apart by the archive's own record: its hash entry holds the name's checks.
bool isInventedName(HANDLE archive, const std::string& name) {
    if (!hasInventedNameForm(name)) return false;
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file) || file == nullptr) return false;
    DWORD check1 = 0;
    DWORD check2 = 0;
    const bool known = SFileGetFileInfo(file, SFileInfoNameHash1, &check1, sizeof check1, nullptr) &&
                       SFileGetFileInfo(file, SFileInfoNameHash2, &check2, sizeof check2, nullptr);
    SFileCloseFile(file);
    return known && (check1 != mpqHashString(name, MpqHashKind::NameCheck1) ||
                     check2 != mpqHashString(name, MpqHashKind::NameCheck2));
}

// The child's records, gathered and written to the pipe in large pieces: one write per name would
// cost more than listing it.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}

    void send(Record kind, const std::string& text) {
        uint8_t header[kRecordHeader] = {kind};
        const uint32_t size = static_cast<uint32_t>(text.size());
        for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(size >> (8 * i));
        buffer_.insert(buffer_.end(), header, header + sizeof header);
        buffer_.insert(buffer_.end(), text.begin(), text.end());
        if (buffer_.size() >= kFlushBytes) flush();
    }

    /// Writes what is gathered; the parent reads it as a sign of life too.
    void flush() {
        const uint8_t* data = buffer_.data();
        size_t size = buffer_.size();
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(kChildFailed);  // the parent is gone
            data += n;
            size -= static_cast<size_t>(n);
        }
        buffer_.clear();
    }

private:
    static constexpr size_t kFlushBytes = 64 * 1024;
    int fd_;
    std::vector<uint8_t> buffer_;
};

[[noreturn]] void listInChild(int fd, const std::vector<std::string>& paths, size_t index, const std::string& listfile) {
    RecordWriter out(fd);
    // Whatever StormLib says on its way down (an assertion's text) is the parent's to put in
    // words; the child's own output would only interleave with the parent's lines.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
    }
    // A fault ends the child plainly, whatever handlers the parent set up for itself.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(fault, SIG_DFL);
    {
        // The archive's index first, so that a record can never be taken for another archive's.
        std::string number(4, '\0');
        for (int i = 0; i < 4; ++i) number[i] = static_cast<char>(index >> (8 * i));
        out.send(kArchive, number);
        out.flush();  // before StormLib is asked anything: a death in the open is then its own
        ArchiveHandle archive;
        std::string reason;
        if (!archive.open(paths[index], ArchiveUse::Listing, listfile, &reason)) {
            out.send(kFailed, reason);
            out.flush();
            ::_exit(0);
        }
        // Opening a member by name teaches the handle that name; the archive's own files are
        // named this way, as StormLib, kept from reading "(attributes)", would not name it.
        for (const char* internal : {"(listfile)", "(attributes)", "(signature)"}) {
            HANDLE file = nullptr;
            if (SFileOpenFileEx(archive.get(), internal, SFILE_OPEN_FROM_MPQ, &file) && file) SFileCloseFile(file);
        }
        SFILE_FIND_DATA data;
        HANDLE find = SFileFindFirstFile(archive.get(), "*", &data, nullptr);
        if (find != nullptr) {
            do {
                const std::string name(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
                if (!SFileHasFile(archive.get(), name.c_str())) continue;
                out.send(isInventedName(archive.get(), name) ? kInvented : kName, name);
            } while (SFileFindNextFile(find, &data));
            SFileFindClose(find);
        }
        out.send(kDone, "");
    }
    out.flush();
    ::_exit(0);
}

// --- the parent --------------------------------------------------------------------------------

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        return std::string("StormLib ended the process reading it (") + (name ? name : "a signal") + ")";
    }
    return "the listing ended early";
}

// Bytes gathered from a child, in memory of their own: mapped after the fork and kept out of later
// forks, so that filling it never has to copy a page the children still share with the parent.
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
// Taking them while children run would cost a page copy for nearly every allocation: after a fork
// the parent's pages are shared with the children until one side writes to them.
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
        forEachRecord([this](Record kind, const char* text, uint32_t size) { take(kind, text, size); });
        buffer_.release();
    }

private:
    template <typename Visit>
    void forEachRecord(Visit&& visit) const {
        size_t at = 0;
        while (buffer_.size() - at >= kRecordHeader) {
            const uint32_t size = loadU32LE(buffer_.data() + at + 1);
            if (buffer_.size() - at - kRecordHeader < size) break;
            visit(static_cast<Record>(buffer_.data()[at]), reinterpret_cast<const char*>(buffer_.data() + at + kRecordHeader),
                  size);
            at += kRecordHeader + size;
        }
    }

    size_t countNames() const {
        size_t count = 0;
        forEachRecord([&count](Record kind, const char*, uint32_t) { count += kind == kName || kind == kInvented; });
        return count;
    }

    void take(Record kind, const char* text, uint32_t size) {
        if (kind == kArchive) {
            // A child reports on its own archive only; anything else is not taken.
            inArchive_ = size == 4 && loadU32LE(reinterpret_cast<const uint8_t*>(text)) == index_;
            return;
        }
        if (!inArchive_) return;
        if (kind == kFailed) {
            listing_.reason.assign(text, size);
            inArchive_ = false;
        } else if (kind == kName || kind == kInvented) {
            listing_.names.push_back({std::string(text, size), kind == kInvented});
        } else if (kind == kDone) {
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

// Starts a child that lists archive `index`; false, with the reason marked on that archive, when
// it cannot be started.
bool startChild(const std::vector<std::string>& paths, size_t index, const std::string& listfile,
                std::vector<ArchiveListing>& listings, Child& started) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        listings[index].reason = std::string("cannot start the listing: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        listings[index].reason = std::string("cannot start the listing: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        ::close(fds[0]);
        listInChild(fds[1], paths, index, listfile);
    }
    // Closed before the next child is forked, so that no other child holds this pipe open and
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

std::vector<ArchiveListing> listArchivesApart(const std::vector<std::string>& paths, const std::string& listfile,
                                              std::chrono::milliseconds silenceLimit) {
    using Clock = std::chrono::steady_clock;
    std::vector<ArchiveListing> listings(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) listings[i].path = paths[i];

    // Each archive is listed by a child of its own, several side by side: one that dies or hangs
    // costs only its archive, and the others go on.
    const std::vector<size_t> order = largestFirst(paths);
    std::vector<Child> running;
    size_t next = 0;
    while (next < paths.size() || !running.empty()) {
        while (next < paths.size() && running.size() < maxChildren()) {
            Child child;
            if (startChild(paths, order[next], listfile, listings, child)) running.push_back(std::move(child));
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
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (Child& child : running) {  // only after a failed poll
        child.hung = true;
        ::kill(child.pid, SIGKILL);
        finishChild(child, silenceLimit, listings);
    }
    return listings;
}

}  // namespace varnu::tools
