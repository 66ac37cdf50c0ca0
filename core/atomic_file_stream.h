#pragma once

// An output stream over an AtomicFile, for writers that speak std::ostream (the pack writer): the
// file appears under its final name only when commit() succeeds, so a stopped or failed write
// never replaces an earlier file of that name. tellp() tells where the next byte lands; seekp()
// moves there, for a writer that fills in a header once what follows it is out.

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace varnu {

class AtomicFileStream : public std::ostream {
public:
    /// Opens a temporary file beside `path` (see AtomicFile); check isOpen().
    explicit AtomicFileStream(std::string path);
    ~AtomicFileStream() override;

    bool isOpen() const { return file_.isOpen(); }
    /// Flushes, closes and renames over the final path. False, with nothing left behind, when the
    /// stream or any write failed.
    bool commit();
    /// The system's words for the first failure; empty when none.
    const std::string& error() const { return file_.error(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(AtomicFile& file);
        bool drain();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;
        int sync() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        AtomicFile& file_;
        std::vector<char> room_;
        std::streamoff position_ = 0;  // where in the file the buffered bytes go
    };

    AtomicFile file_;
    Buffer buffer_;
};

}  // namespace varnu
