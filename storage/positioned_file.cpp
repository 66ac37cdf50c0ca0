/*
 * Every read goes through pread at an explicit offset, so threads share no cursor. The size is
 * taken once, by fstat at opening, and read clips to it.
 */
#include "storage/positioned_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu {

PositionedFile::PositionedFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
        size_ = static_cast<uint64_t>(info.st_size);
    } else {
        error_ = std::strerror(errno);
        // A failed fstat closes the descriptor as well, so isOpen is false whenever error_ is set.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
}

PositionedFile::~PositionedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object keeps -1, so only one destructor closes the descriptor.
PositionedFile::PositionedFile(PositionedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), error_(std::move(other.error_)) {}

PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool PositionedFile::read(uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes) const {
    bytes.clear();
    if (fd_ < 0) return false;
    // For a 1,000-byte file, a request for 500 bytes at offset 900 gives 100 bytes. An offset at
    // or past the end gives none and succeeds.
    if (offset >= size_) return true;
    bytes.resize(static_cast<size_t>(std::min(count, size_ - offset)));
    if (readExact(offset, bytes.size(), bytes.data())) return true;
    bytes.clear();
    return false;
}

bool PositionedFile::readExact(uint64_t offset, size_t count, uint8_t* into) const {
    if (fd_ < 0) return false;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, into + done, count - done, static_cast<off_t>(offset + done));
        // An interrupted pread is retried. A zero return means the file ended before `count`
        // bytes.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace varnu
