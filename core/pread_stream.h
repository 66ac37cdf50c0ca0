#pragma once

// An input stream over a file descriptor that several threads read at once, each through a
// stream of its own: every read is a pread at the stream's own position, so no reader moves
// another's. A seek that lands inside what the buffer holds costs no system call, so reading
// many small records of a file in order (a ZIP member's header, then its data, member after
// member) takes a read per buffer rather than a seek and a read per record.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <sys/types.h>
#include <vector>

namespace varnu {

class PreadStreamBuf : public std::streambuf {
public:
    /// Reads `fd` (not owned; it must stay open while the buffer is used) from offset 0.
    explicit PreadStreamBuf(int fd, size_t bufferSize = size_t(256) << 10);

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* into, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    uint64_t position() const;
    /// Moves to `offset` outside what the buffer holds; the buffer keeps it for later seeks.
    void leaveBufferAt(uint64_t offset);
    /// Reads at `offset` into `into`, retrying when interrupted; how many bytes came (0 at the end
    /// of the file), or -1 on an error.
    ssize_t readAt(uint64_t offset, char* into, size_t count);

    int fd_;
    std::vector<char> buffer_;
    uint64_t bufferStart_ = 0;   // the file offset of the buffer's first byte
    size_t bufferLength_ = 0;    // how many bytes it holds
    bool outside_ = false;       // the position lies outside the buffer, at outsideAt_
    uint64_t outsideAt_ = 0;
    int64_t fileSize_ = -1;      // once asked for; the file is not expected to change while read
};

/// An istream reading through a PreadStreamBuf of its own.
class PreadStream : public std::istream {
public:
    explicit PreadStream(int fd) : std::istream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

private:
    PreadStreamBuf buffer_;
};

}  // namespace varnu
