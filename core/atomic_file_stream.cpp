/*
 * Gathers stream output in a 1 MiB area and hands it to the AtomicFile whenever overflow, sync, a
 * seek or commit() calls drain(). position_ is the file offset of the area's first byte, so the
 * write position is position_ plus what is buffered. commit() drains before the file's own commit,
 * so no buffered byte is left out.
 */
#include "core/atomic_file_stream.h"

#include <cstring>

namespace varnu {

namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

AtomicFileStream::Buffer::Buffer(AtomicFile& file) : file_(file), room_(kBufferSize) {
    setp(room_.data(), room_.data() + room_.size());
}

// On a failed write the area and position_ stay as they were and false is returned; on success
// both move past the written bytes.
bool AtomicFileStream::Buffer::drain() {
    const std::ptrdiff_t pending = pptr() - pbase();
    if (pending > 0) {
        if (!file_.write(pbase(), static_cast<size_t>(pending))) return false;
        position_ += pending;
    }
    setp(room_.data(), room_.data() + room_.size());
    return true;
}

AtomicFileStream::Buffer::int_type AtomicFileStream::Buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An eof argument only asks for a flush, and a non-eof value tells the caller it succeeded.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize AtomicFileStream::Buffer::xsputn(const char* data, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        if (pptr() == epptr() && !drain()) return done;
        const std::streamsize take = std::min<std::streamsize>(count - done, epptr() - pptr());
        // A piece larger than the buffer goes straight to the file.
        if (pptr() == pbase() && count - done >= static_cast<std::streamsize>(room_.size())) {
            if (!file_.write(data + done, static_cast<size_t>(count - done))) return done;
            position_ += count - done;
            return count;
        }
        std::memcpy(pptr(), data + done, static_cast<size_t>(take));
        pbump(static_cast<int>(take));
        done += take;
    }
    return done;
}

int AtomicFileStream::Buffer::sync() { return drain() ? 0 : -1; }

AtomicFileStream::Buffer::pos_type AtomicFileStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                                    std::ios_base::openmode which) {
    const pos_type failed(off_type(-1));
    if (!(which & std::ios_base::out)) return failed;
    // With position_ 1000 and 24 bytes buffered, here is 1024, and tellp() is answered from it
    // without draining.
    const off_type here = position_ + (pptr() - pbase());
    if (dir == std::ios_base::cur && offset == 0) return pos_type(here);
    // Whatever is buffered goes out first: it belongs where it was written.
    if (!drain()) return failed;
    off_type target = offset;
    if (dir == std::ios_base::cur) target += here;
    if (dir == std::ios_base::end) target += static_cast<off_type>(file_.size());
    if (target < 0 || !file_.seek(static_cast<uint64_t>(target))) return failed;
    position_ = target;
    return pos_type(target);
}

AtomicFileStream::Buffer::pos_type AtomicFileStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

AtomicFileStream::AtomicFileStream(std::string path)
    : std::ostream(nullptr), file_(std::move(path)), buffer_(file_) {
    rdbuf(&buffer_);
    if (!file_.isOpen()) setstate(std::ios_base::badbit);
}

AtomicFileStream::~AtomicFileStream() = default;

bool AtomicFileStream::commit() {
    if (!good() || !buffer_.drain()) {
        setstate(std::ios_base::badbit);
        return false;
    }
    return file_.commit();
}

}  // namespace varnu
