#pragma once

// Files that a later run, a pack or the client reads are never left cut short under their final
// name: they are written under a temporary name in the same folder and renamed over the final
// path only once every byte went out and the file closed cleanly. The rename also replaces a
// link standing at the final path instead of writing through it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

class AtomicFile {
public:
    /// Creates the missing parent folders of `path` (a failure there shows as a failed open) and
    /// opens a new temporary file beside it; never follows a link at the temporary name.
    explicit AtomicFile(std::string path);
    /// The same, but writes under `temporaryPath` (removing whatever stands there first) instead
    /// of a fresh name: for a writer that owns that name, so a run that was killed leaves at most
    /// one stale temporary file per final file, which the next write of that file replaces.
    AtomicFile(std::string path, std::string temporaryPath);
    /// Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    /// Writes all `size` bytes; false (and every later call false) once a write failed.
    bool write(const void* data, size_t size);
    bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    /// Moves where the next write lands to `offset` from the start; false (and every later call
    /// false) when the file will not seek. For formats that fill in a header once what follows
    /// it is written.
    bool seek(uint64_t offset);
    /// The file's size so far; 0 when it cannot be told.
    uint64_t size() const;
    /// Closes the file but keeps it under its temporary name, holding no descriptor, for a writer
    /// that puts many files in place together once all are whole. False, with the temporary file
    /// removed, when a write or the close failed.
    bool finish();
    /// Finishes the file and renames it over the final path; when the temporary name lies on
    /// another file system, copies it beside the final path first. False, with the temporary
    /// file removed, when anything failed on the way.
    bool commit();
    /// The system's words for the first failure ("No space left on device"); empty when none.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return tempPath_; }

private:
    // Opens the temporary file; the system's error number when that failed, else 0.
    int open();
    void fail();
    void discard();
    bool moveAcrossFileSystems();

    std::string path_;
    std::string tempPath_;
    std::string error_;
    int fd_ = -1;
    bool failed_ = false;
    bool finished_ = false;
    bool committed_ = false;
};

/// The suffix of the fixed temporary name ("<target>.PART") that a writer owning its targets
/// passes to AtomicFile(path, temporaryPath): the extraction.
inline constexpr char kPartialFileSuffix[] = ".PART";

/// True when `fileName` (the last component of a path) is a temporary file of an atomic write,
/// "<name>.tmp-<pid>-<n>" or "<name>.PART", that a stopped or killed run may have left: such a
/// file is never part of what the tool made.
bool isUnfinishedFileName(const std::string& fileName);

/// Removes the temporary files "<name>.tmp-<pid>-<n>" beside `path` that runs which no longer
/// exist left while writing `path` (a killed save). Those of running processes stay: another
/// instance may still be writing. Failures are ignored.
void removeStaleTemporaries(const std::string& path);

/// A fresh temporary name beside `path`: `path` + ".tmp-" + process id + "-" + a counter, the
/// form every AtomicFile of this tool uses.
std::string temporaryNameFor(const std::string& path);

/// Replaces the file at `path` with `size` bytes from `data` through an AtomicFile. True when
/// the whole file is in place; on failure the file at `path` is left as it was and `error`
/// (when given) receives the reason.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
inline bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                std::string* error = nullptr) {
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}
inline bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error = nullptr) {
    return writeFileAtomically(path, text.data(), text.size(), error);
}

}  // namespace varnu
