/*
 * Redirects a standard stream into a string buffer for the life of a StreamCapture. It also picks
 * the logger's lines out of captured text by their fixed column layout. LogCapture holds a capture
 * of std::cout and reparses the whole text on every query, so each answer covers everything
 * printed since it was made.
 */
#include "tests/support/capture.h"

#include <iostream>

namespace varnu::test {

// buffer_ must be constructed before previous_, because previous_'s initialiser already hands
// buffer_'s streambuf to the stream; the old streambuf is kept for the destructor to restore.
StreamCapture::StreamCapture(std::ostream& stream) : stream_(stream), previous_(stream.rdbuf(buffer_.rdbuf())) {}

StreamCapture::~StreamCapture() { stream_.rdbuf(previous_); }

std::vector<std::string> StreamCapture::lines() const {
    std::vector<std::string> result;
    std::istringstream in(buffer_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

namespace {

// "[YYYY-MM-DD HH:MM:SS.mmm] [LEVEL] message"
bool isLogLine(const std::string& line) {
    // The 23-character time stamp puts its closing bracket at 24. The level is padded to five
    // characters between the brackets at 26 and 32, and the message starts at 34 after a space.
    return line.size() >= 34 && line[0] == '[' && line[24] == ']' && line[26] == '[' && line[32] == ']';
}

}  // namespace

std::vector<LogLine> parseLogLines(const std::string& text) {
    std::vector<LogLine> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!isLogLine(line)) continue;
        std::string level = line.substr(27, 5);
        while (!level.empty() && level.back() == ' ') level.pop_back();
        result.push_back({level, line.substr(34)});
    }
    return result;
}

std::string withoutLogLines(const std::string& text) {
    std::string result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        // Each piece keeps its own line feed, so kept lines come back byte for byte; a last line
        // without a feed is tested too.
        if (!isLogLine(text.substr(start, next - start))) result.append(text, start, next - start);
        start = next;
    }
    return result;
}

std::vector<LogLine> LogCapture::lines() const { return parseLogLines(out_.text()); }

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> result;
    for (const LogLine& line : lines()) result.push_back(line.message);
    return result;
}

std::vector<std::string> LogCapture::messagesAt(const std::string& level) const {
    std::vector<std::string> result;
    for (const LogLine& line : lines()) {
        if (line.level == level) result.push_back(line.message);
    }
    return result;
}

bool LogCapture::contains(const std::string& fragment) const {
    for (const LogLine& line : lines()) {
        if (line.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

bool LogCapture::has(const std::string& level, const std::string& message) const {
    for (const LogLine& line : lines()) {
        if (line.level == level && line.message == message) return true;
    }
    return false;
}

}  // namespace varnu::test
