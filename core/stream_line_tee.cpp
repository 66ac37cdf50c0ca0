/*
 * Puts a Buffer in place of a stream's own buffer. Each character goes on to the previous buffer
 * and into a line kept per writing thread. Each finished line, without its "\n" and any trailing
 * "\r", goes to the sink after the lock is released. With an empty sink nothing is put in place.
 * The destructor restores the old buffer before handing over unfinished lines, so no text arrives
 * while they are collected.
 */
#include "core/stream_line_tee.h"

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnu {

/// Unbuffered: every character goes on to the stream's own buffer at once, under the lock, and
/// into the line of the thread that wrote it.
class StreamLineTee::Buffer : public std::streambuf {
public:
    Buffer(std::streambuf* next, LogSink sink) : next_(next), sink_(std::move(sink)) {}

    std::streambuf* next() const { return next_; }

    /// Hands over every unfinished line; the tee no longer takes new text by then.
    void handOverTheRest() {
        std::vector<std::string> rest;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [thread, line] : partial_) {
                // Empty entries are skipped, so the sink never receives a blank line that was not
                // written.
                if (!line.empty()) rest.push_back(std::move(line));
            }
            partial_.clear();
        }
        // The sink runs outside the lock, as for finished lines in xsputn.
        for (const std::string& line : rest) handOver(line);
    }

protected:
    int_type overflow(int_type c) override {
        // An end-of-file value is a flush request with nothing to write; not_eof reports success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::vector<std::string> finished;
        std::streamsize written = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The count reported is what the next buffer took, or the whole count when there is
            // none. Lines are gathered from the whole text either way.
            written = next_ ? next_->sputn(text, count) : count;
            // try_emplace finds this thread's line or makes an empty one, so threads' half lines
            // never mix.
            const auto slot = partial_.try_emplace(std::this_thread::get_id()).first;
            std::string& line = slot->second;
            for (std::streamsize i = 0; i < count; ++i) {
                if (text[i] != '\n') {
                    line += text[i];
                    continue;
                }
                // With "ab\ncd", "ab" is finished and "cd" stays as this thread's line under way.
                finished.push_back(std::move(line));
                line.clear();
            }
            if (line.empty()) partial_.erase(slot);  // threads come and go: keep only lines under way
        }
        // Handed over after the lock is released, so a sink that writes to this same stream does
        // not wait on mutex_.
        for (const std::string& line : finished) handOver(line);
        return written;
    }

    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Forwarding the flush under the lock keeps it from interleaving with a write to the next
        // buffer.
        return next_ ? next_->pubsync() : 0;
    }

private:
    void handOver(std::string line) const {
        // A "\r\n" line ending gives the same text as "\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        sink_(line);
    }

    std::streambuf* const next_;
    const LogSink sink_;
    std::mutex mutex_;
    std::unordered_map<std::thread::id, std::string> partial_;
};

StreamLineTee::StreamLineTee(std::ostream& stream, LogSink sink) : stream_(stream) {
    if (!sink) return;
    buffer_ = std::make_unique<Buffer>(stream.rdbuf(), std::move(sink));
    stream.rdbuf(buffer_.get());
}

StreamLineTee::~StreamLineTee() {
    if (!buffer_) return;
    // The stream gets its old buffer back first, so no write reaches this tee while the rest is
    // handed over.
    stream_.rdbuf(buffer_->next());
    buffer_->handOverTheRest();
}

}  // namespace varnu
