#include "core/atomic_file_stream.h"

#include <cstring>

namespace varnu {

namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

AtomicFileStream::Buffer::Buffer(AtomicFile& file) : file_(file), room_(kBufferSize) {
    setp(room_.data(), room_.data() + room_.size());
}

bool AtomicFileStream::Buffer::drain() {
    const std::ptrdiff_t pending = pptr() - pbase();
    if (pending > 0) {
        if (!file_.write(pbase(), static_cast<size_t>(pending))) return false;
        written_ += pending;
    }
    setp(room_.data(), room_.data() + room_.size());
    return true;
}

AtomicFileStream::Buffer::int_type AtomicFileStream::Buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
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
            written_ += count - done;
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
    // Only asking where the stream stands is supported: the file is written front to back.
    if (offset != 0 || dir != std::ios_base::cur || !(which & std::ios_base::out)) return pos_type(off_type(-1));
    return pos_type(written_ + (pptr() - pbase()));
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
