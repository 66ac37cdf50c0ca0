#pragma once

// A file read only by position (pread), so that several threads can read one open file at once
// without sharing a cursor. For our own looks into archive files beside StormLib's handles.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

class PositionedFile {
public:
    PositionedFile() = default;
    explicit PositionedFile(const std::string& path);
    ~PositionedFile();
    PositionedFile(PositionedFile&& other) noexcept;
    PositionedFile& operator=(PositionedFile&& other) noexcept;
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    /// The size when it was opened.
    uint64_t size() const { return size_; }
    /// The system's words for why it did not open; empty when it did.
    const std::string& error() const { return error_; }

    /// Up to `count` bytes at `offset` into `bytes`, fewer where the file ends; false, with
    /// `bytes` empty, on a read error.
    bool read(uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes) const;
    /// Exactly `count` bytes at `offset` into `into`; false when they are not all there.
    bool readExact(uint64_t offset, size_t count, uint8_t* into) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string error_;
};

}  // namespace varnu
