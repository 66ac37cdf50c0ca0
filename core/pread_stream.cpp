/*
 * Keeps a window of the file, starting at bufferStart_ and bufferLength_ bytes long, as the
 * streambuf's get area. The position is either inside that window or, when outside_ is set, at
 * outsideAt_. underflow refills the window by pread at the current position. xsgetn copies from
 * the window and reads large remainders straight into the caller's memory. Seeks that land inside
 * the window only move the get pointer.
 */
#include "core/pread_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace varnu {

PreadStreamBuf::PreadStreamBuf(int fd, size_t bufferSize) : fd_(fd), buffer_(bufferSize) { leaveBufferAt(0); }

uint64_t PreadStreamBuf::position() const {
    // When inside, the position is the window's start plus how far the get pointer has moved into
    // it.
    return outside_ ? outsideAt_ : bufferStart_ + static_cast<uint64_t>(gptr() - eback());
}

void PreadStreamBuf::leaveBufferAt(uint64_t offset) {
    outside_ = true;
    outsideAt_ = offset;
    // An empty get area makes the next read call underflow, which reads at outsideAt_.
    // bufferStart_ and bufferLength_ are left alone, so a seek back into the held window costs
    // nothing.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

ssize_t PreadStreamBuf::readAt(uint64_t offset, char* into, size_t count) {
    while (true) {
        const ssize_t n = ::pread(fd_, into, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

PreadStreamBuf::int_type PreadStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const uint64_t at = position();
    const ssize_t n = readAt(at, buffer_.data(), buffer_.size());
    // The end of the file and an error both read as end of file. bufferLength_ is set to 0, so the
    // old window no longer counts for seeks.
    if (n <= 0) {
        leaveBufferAt(at);
        bufferLength_ = 0;
        return traits_type::eof();
    }
    outside_ = false;
    bufferStart_ = at;
    bufferLength_ = static_cast<size_t>(n);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}

std::streamsize PreadStreamBuf::xsgetn(char* into, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        const std::streamsize buffered = egptr() - gptr();
        if (buffered > 0) {
            const std::streamsize n = std::min(buffered, count - done);
            std::memcpy(into + done, gptr(), static_cast<size_t>(n));
            gbump(static_cast<int>(n));
            done += n;
            continue;
        }
        // What the buffer could not hold goes straight into the caller's memory, copied once.
        const size_t left = static_cast<size_t>(count - done);
        // With a 256 KiB buffer, a 1 MiB read with 10 bytes buffered copies those 10, then preads
        // the rest directly. A short pread just loops again from the new position.
        if (left >= buffer_.size()) {
            const uint64_t at = position();
            const ssize_t n = readAt(at, into + done, left);
            if (n <= 0) break;
            done += n;
            leaveBufferAt(at + static_cast<uint64_t>(n));
            continue;
        }
        // A remainder smaller than the buffer refills it and is copied on the next pass.
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    }
    return done;
}

PreadStreamBuf::pos_type PreadStreamBuf::seekoff(off_type offset, std::ios_base::seekdir from,
                                                 std::ios_base::openmode which) {
    off_type base = 0;
    if (from == std::ios_base::cur) {
        base = static_cast<off_type>(position());
    } else if (from == std::ios_base::end) {
        if (fileSize_ < 0) {
            struct stat status {};
            if (::fstat(fd_, &status) != 0) return pos_type(off_type(-1));
            // The size is taken once and cached for later seeks from the end.
            fileSize_ = static_cast<int64_t>(status.st_size);
        }
        base = static_cast<off_type>(fileSize_);
    }
    return seekpos(pos_type(base + offset), which);
}

PreadStreamBuf::pos_type PreadStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    const off_type target = off_type(position);
    // Only the input side exists, and offsets before the file's start are refused.
    if (!(which & std::ios_base::in) || target < 0) return pos_type(off_type(-1));
    const uint64_t at = static_cast<uint64_t>(target);
    // "<=" also accepts the offset just past the held bytes. gptr then equals egptr, so the next
    // read underflows exactly there.
    if (at >= bufferStart_ && at - bufferStart_ <= bufferLength_) {
        outside_ = false;
        setg(buffer_.data(), buffer_.data() + (at - bufferStart_), buffer_.data() + bufferLength_);
    } else {
        leaveBufferAt(at);
    }
    return position;
}

}  // namespace varnu
