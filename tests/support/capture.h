#pragma once

// Captures what code prints through the C++ standard streams, and the logger's lines.
//
// The test programs configure the logger once, at start-up, to write every line at every level
// to standard output without collapsing repeats (see test_main.cpp), so LogCapture sees each
// line a reader logs.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace varnu::test {

/// Redirects one standard stream (std::cout or std::cerr) into a string while it lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    /// The captured text split at line feeds (a last line without one included).
    std::vector<std::string> lines() const;

private:
    std::ostream& stream_;
    std::ostringstream buffer_;  // before previous_: the constructor hands it to the stream
    std::streambuf* previous_;
};

/// One logged line, without its time stamp.
struct LogLine {
    std::string level;    // "DEBUG", "INFO", "WARN", "ERROR" or "FATAL"
    std::string message;
};

/// The logger's lines in `text` (what a stream or a child process received), without their time
/// stamps; other lines are passed over.
std::vector<LogLine> parseLogLines(const std::string& text);

/// `text` less the logger's lines in it: what the code printed itself on a stream the logger
/// echoes to.
std::string withoutLogLines(const std::string& text);

/// Collects the logger's lines while it lives.
class LogCapture {
public:
    LogCapture() : out_(std::cout) {}
    std::vector<LogLine> lines() const;
    /// The messages alone, in order.
    std::vector<std::string> messages() const;
    /// The messages of the lines at `level` ("WARN", ...), in order.
    std::vector<std::string> messagesAt(const std::string& level) const;
    /// True when some message contains `fragment`.
    bool contains(const std::string& fragment) const;
    /// True when some line at `level` has exactly `message`.
    bool has(const std::string& level, const std::string& message) const;

private:
    StreamCapture out_;
};

}  // namespace varnu::test
