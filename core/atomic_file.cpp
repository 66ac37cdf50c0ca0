#include "core/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_bytes.h"

namespace varnu {

namespace {

constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kTemporaryMarkLength = sizeof kTemporaryMark - 1;
constexpr size_t kPartialSuffixLength = sizeof kPartialFileSuffix - 1;

}  // namespace

// Process id and a counter keep two writers of one path (two threads, two runs) apart.
std::string temporaryNameFor(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    return path + kTemporaryMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

namespace {

bool allDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

/// When `fileName` has the shape temporaryNameFor gives a name, "<target>.tmp-<pid>-<n>" with a
/// target that is not empty: that target and the process id (0 when it has more digits than any
/// process id has).
bool splitTemporaryName(const std::string& fileName, std::string& target, pid_t& pid) {
    const size_t mark = fileName.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) return false;
    const size_t pidStart = mark + kTemporaryMarkLength;
    const size_t dash = fileName.find('-', pidStart);
    if (dash == std::string::npos) return false;
    if (!allDigits(fileName, pidStart, dash) || !allDigits(fileName, dash + 1, fileName.size())) return false;
    target = fileName.substr(0, mark);
    const std::string digits = fileName.substr(pidStart, dash - pidStart);
    pid = digits.size() > 9 ? 0 : static_cast<pid_t>(std::stol(digits));
    return true;
}

bool processRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

bool isUnfinishedFileName(const std::string& fileName) {
    std::string target;
    pid_t pid = 0;
    if (splitTemporaryName(fileName, target, pid)) return true;
    return fileName.size() > kPartialSuffixLength &&
           fileName.compare(fileName.size() - kPartialSuffixLength, kPartialSuffixLength, kPartialFileSuffix) == 0;
}

void removeStaleTemporaries(const std::string& path) {
    const std::filesystem::path finalPath(path);
    const std::string finalName = finalPath.filename().string();
    std::filesystem::path folder = finalPath.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        const std::string name = listing->path().filename().string();
        std::string target;
        pid_t pid = 0;
        if (!splitTemporaryName(name, target, pid) || target != finalName) continue;
        if (pid == ::getpid() || processRuns(pid)) continue;
        ::unlink(listing->path().c_str());
    }
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), tempPath_(temporaryNameFor(path_)) { open(); }

AtomicFile::AtomicFile(std::string path, std::string temporaryPath)
    : path_(std::move(path)), tempPath_(std::move(temporaryPath)) {
    if (open() != EEXIST) return;
    // A stale temporary file of an earlier, stopped write (or a link planted there) goes, and
    // the exclusive create is tried once more: it refuses anything that appears in between.
    ::unlink(tempPath_.c_str());
    failed_ = false;
    error_.clear();
    open();
}

int AtomicFile::open() {
    // O_EXCL refuses anything already standing at the temporary name, a planted link included.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    fd_ = ::open(tempPath_.c_str(), flags, 0644);
    if (fd_ >= 0) return 0;
    // The folders are made only when missing: looking for them before every file would cost a
    // walk of the path per file when writing many files into few folders.
    std::error_code folderError;
    if (errno == ENOENT) {
        const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, folderError);
        fd_ = ::open(tempPath_.c_str(), flags, 0644);
        if (fd_ >= 0) return 0;
    }
    const int openError = errno;
    fail();
    // A folder that could not be made is the real reason, not the missing folder it leaves.
    if (folderError) error_ = folderError.message();
    return openError;
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

void AtomicFile::fail() {
    if (!failed_) error_ = std::strerror(errno);
    failed_ = true;
}

void AtomicFile::discard() {
    // Only a file this object created is removed: a failed open leaves whatever stood there.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(tempPath_.c_str());
    } else if (finished_) {
        finished_ = false;
        ::unlink(tempPath_.c_str());
    }
}

bool AtomicFile::write(const void* data, size_t size) {
    if (failed_ || fd_ < 0) return false;
    if (writeAllTo(fd_, data, size)) return true;
    fail();
    return false;
}

bool AtomicFile::seek(uint64_t offset) {
    if (failed_ || fd_ < 0) return false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        fail();
        return false;
    }
    return true;
}

uint64_t AtomicFile::size() const {
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0) return 0;
    return static_cast<uint64_t>(status.st_size);
}

bool AtomicFile::finish() {
    if (finished_) return true;
    if (failed_ || fd_ < 0) {
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail();
        ::unlink(tempPath_.c_str());
        return false;
    }
    finished_ = true;
    return true;
}

bool AtomicFile::commit() {
    if (committed_) return true;
    if (!finish()) return false;
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        const bool moved = errno == EXDEV && moveAcrossFileSystems();
        if (!moved) {
            fail();  // keeps the reason a failed move already gave
            discard();
            return false;
        }
    }
    finished_ = false;
    committed_ = true;
    return true;
}

// A rename cannot cross file systems: the content goes into a second temporary file beside the
// final path, which is renamed in its turn.
bool AtomicFile::moveAcrossFileSystems() {
    const int from = ::open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return false;
    AtomicFile beside(path_);
    std::vector<char> piece(size_t(1) << 20);
    ssize_t n = 0;
    while ((n = ::read(from, piece.data(), piece.size())) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail();
            break;
        }
        if (!beside.write(piece.data(), static_cast<size_t>(n))) break;
    }
    ::close(from);
    if (n == 0 && beside.commit()) {
        ::unlink(tempPath_.c_str());
        return true;
    }
    if (!failed_) {
        error_ = beside.error();
        failed_ = true;
    }
    return false;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
    AtomicFile file(path);
    const bool ok = file.write(data, size) && file.commit();
    if (!ok && error) *error = file.error();
    return ok;
}

}  // namespace varnu
