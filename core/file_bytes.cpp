// Reads and writes whole files, going on after short and interrupted reads and writes.

#include "core/file_bytes.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu {

// Any failure, including a path that is no regular file, gives the same empty result as an empty
// file.
std::vector<uint8_t> readFileBytes(const std::string& path) {
    // A folder opens as a stream too, with a nonsensical size.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // A read cut short leaves only the bytes gcount() reports.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (ok) {
        // The size is a hint only: a file that grows or shrinks meanwhile is read to its real end.
        // Reads go straight into room for the size it said, so such a file is never copied.
        const size_t expected = static_cast<size_t>(status.st_size);
        out.resize(expected);
        size_t filled = 0;
        uint8_t spill[64 * 1024];
        while (true) {
            const bool inRoom = filled < expected;
            // A file stated at 100 bytes that has grown to 150 fills its 100 bytes first; the next
            // read lands in spill, those 50 bytes are appended, and then a read of 0 ends the
            // loop.
            uint8_t* into = inRoom ? out.data() + filled : spill;
            const size_t want = inRoom ? expected - filled : sizeof spill;
            const ssize_t n = ::read(fd, into, want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A read of 0 is the end and succeeds; any other error fails the whole read.
                ok = n == 0;
                break;
            }
            if (inRoom) {
                filled += static_cast<size_t>(n);
            } else {
                out.insert(out.end(), spill, spill + n);
                filled = out.size();
            }
        }
        out.resize(filled);
    }
    ::close(fd);
    // A failed read leaves out empty rather than partly filled.
    if (!ok) out.clear();
    return ok;
}

bool readSmallFile(int fd, uint64_t limit, std::vector<uint8_t>& out) {
    out.clear();
    struct stat status {};
    // The limit is checked against the stated size, and pread reads from offset 0 whatever the
    // descriptor's position, leaving that position unmoved.
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && uint64_t(status.st_size) <= limit;
    if (ok) out.resize(static_cast<size_t>(status.st_size));
    size_t got = 0;
    while (ok && got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 before out is full means the file shrank, which fails.
        ok = n > 0;
        if (ok) got += static_cast<size_t>(n);
    }
    if (!ok) out.clear();
    return ok;
}

bool writeFileBytes(const std::string& path, const void* data, size_t size) {
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // Errors are ignored here; the open below reports whether the file could be made.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.flush();
    // The stream's state covers both the write and the flush.
    return static_cast<bool>(out);
}

bool writeAllTo(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        // errno is left as write set it.
        if (n < 0) return false;
        // A short write of 10 of 100 bytes moves on to the remaining 90.
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace varnu
