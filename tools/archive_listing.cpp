#include "tools/archive_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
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

[[noreturn]] void listInChild(int fd, const std::vector<std::string>& paths, size_t first, const std::string& listfile) {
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
    for (size_t index = first; index < paths.size(); ++index) {
        std::string number(4, '\0');
        for (int i = 0; i < 4; ++i) number[i] = static_cast<char>(index >> (8 * i));
        out.send(kArchive, number);
        out.flush();  // before StormLib is asked anything: a death in the open is then its own
        ArchiveHandle archive;
        std::string reason;
        if (!archive.open(paths[index], ArchiveUse::Listing, listfile, &reason)) {
            out.send(kFailed, reason);
            continue;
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

// Takes the child's records as they come into `listings`.
class ChildReader {
public:
    explicit ChildReader(std::vector<ArchiveListing>& listings) : listings_(listings) {}

    /// Takes the records in `buffer_` that are whole.
    void takeRecords() {
        size_t at = 0;
        while (buffer_.size() - at >= kRecordHeader) {
            const uint32_t size = loadU32LE(buffer_.data() + at + 1);
            if (buffer_.size() - at - kRecordHeader < size) break;
            const std::string text(reinterpret_cast<const char*>(buffer_.data() + at + kRecordHeader), size);
            take(static_cast<Record>(buffer_[at]), text);
            at += kRecordHeader + size;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::vector<uint8_t>& buffer() { return buffer_; }
    /// The first archive not yet finished: the one the child is on, or the one after it.
    size_t nextToDo() const { return inArchive_ ? current_ : current_ + (started_ ? 1 : 0); }

private:
    void take(Record kind, const std::string& text) {
        if (kind == kArchive) {
            current_ = text.size() == 4 ? loadU32LE(reinterpret_cast<const uint8_t*>(text.data())) : current_;
            started_ = true;
            inArchive_ = current_ < listings_.size();
            return;
        }
        if (!inArchive_) return;
        ArchiveListing& listing = listings_[current_];
        if (kind == kFailed) {
            listing.reason = text;
            inArchive_ = false;
        } else if (kind == kName || kind == kInvented) {
            listing.names.push_back({text, kind == kInvented});
        } else if (kind == kDone) {
            listing.listed = true;
            inArchive_ = false;
        }
    }

    std::vector<ArchiveListing>& listings_;
    std::vector<uint8_t> buffer_;
    size_t current_ = 0;
    bool started_ = false;
    bool inArchive_ = false;
};

// Runs one child from archive `first` on. Returns the index to go on from: past the archive the
// child died or hung on (which is marked with the reason), or the end.
size_t runChild(const std::vector<std::string>& paths, size_t first, const std::string& listfile,
                std::chrono::milliseconds silenceLimit, std::vector<ArchiveListing>& listings) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        listings[first].reason = std::string("cannot start the listing: ") + std::strerror(errno);
        return first + 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        listings[first].reason = std::string("cannot start the listing: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return first + 1;
    }
    if (child == 0) {
        ::close(fds[0]);
        listInChild(fds[1], paths, first, listfile);
    }
    ::close(fds[1]);

    ChildReader reader(listings);
    bool hung = false;
    uint8_t chunk[64 * 1024];
    for (;;) {
        pollfd waiting{fds[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(silenceLimit.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reader.buffer().insert(reader.buffer().end(), chunk, chunk + n);
        reader.takeRecords();
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const size_t next = reader.nextToDo();
    const bool clean = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (clean && next >= paths.size()) return paths.size();
    // The archive the child was on, or the next one when it died between two: it is left out.
    const size_t culprit = std::max(next, first);
    if (culprit >= paths.size()) return paths.size();
    ArchiveListing& listing = listings[culprit];
    listing.listed = false;
    listing.names.clear();
    listing.reason = hung ? "StormLib did not come back from reading it within " +
                                std::to_string(silenceLimit.count() / 1000) + " s"
                          : describeEnd(status);
    return culprit + 1;
}

}  // namespace

std::vector<ArchiveListing> listArchivesApart(const std::vector<std::string>& paths, const std::string& listfile,
                                              std::chrono::milliseconds silenceLimit) {
    std::vector<ArchiveListing> listings(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) listings[i].path = paths[i];
    for (size_t next = 0; next < paths.size();) next = runChild(paths, next, listfile, silenceLimit, listings);
    return listings;
}

}  // namespace varnu::tools
