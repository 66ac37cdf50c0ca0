#include <cerrno>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <StormLib.h>

#include "storage/path_case.h"
#include "tools/crc32.h"
#include "tools/extraction_state.h"
#include "tools/extractor.h"
#include "tools/output_paths.h"

namespace fs = std::filesystem;

namespace varnu::tools {

namespace {

// A worker prints at most this many failure lines in a run, of all kinds together, so a broken
// archive set cannot flood the terminal; the failed counter still counts every failure.
constexpr int32_t kMaxFailureMessages = 5;
constexpr uint64_t kProgressLineEvery = 1000;
constexpr uint64_t kProgressCallEvery = 128;
constexpr DWORD kInvalidFileSize = SFILE_INVALID_SIZE;

// The failure lines one worker has printed. A line is only composed when it will be printed:
// two of the three kinds are printed under the archive lock, where a run of failures of a
// broken archive set must not spend time on lines nobody sees.
class FailureMessages {
public:
    template <typename ComposeLine>
    void print(ComposeLine&& compose) {
        if (printed_ >= kMaxFailureMessages) return;
        ++printed_;
        std::cerr << compose();
    }

private:
    int32_t printed_ = 0;
};

enum class ReadOutcome { Read, Skipped, Failed };

// Closes a StormLib file handle on every path out of the read.
struct FileHandle {
    HANDLE handle = nullptr;
    ~FileHandle() {
        if (handle) SFileCloseFile(handle);
    }
};

// Reads `name` from the archive of highest priority that has it. Runs under the archive lock and
// prints its failure lines there.
ReadOutcome readFromArchives(ExtractionShared& shared, const std::string& name, std::vector<uint8_t>& buffer,
                             FailureMessages& messages) {
    std::lock_guard<std::mutex> lock(shared.archiveLock);
    FileHandle file;
    for (auto archive = shared.archives.rbegin(); archive != shared.archives.rend(); ++archive) {
        HANDLE found = nullptr;
        if (SFileOpenFileEx(archive->handle.get(), name.c_str(), SFILE_OPEN_FROM_MPQ, &found) && found) {
            file.handle = found;
            break;
        }
    }
    if (!file.handle) {
        ++shared.failed;
        messages.print([&] {
            return "  FAILED open: " + name + " (tried " + std::to_string(shared.archives.size()) + " archives)\n";
        });
        return ReadOutcome::Failed;
    }
    const DWORD size = SFileGetFileSize(file.handle, nullptr);
    if (size == 0 || size == kInvalidFileSize) {
        ++shared.skipped;
        return ReadOutcome::Skipped;
    }
    DWORD read = 0;
    bool ok = false;
    try {
        buffer.assign(size, 0);
        ok = SFileReadFile(file.handle, buffer.data(), size, &read, nullptr);
    } catch (const std::bad_alloc&) {
        // A size no memory can hold (a damaged archive) fails this file, not the whole program.
        ok = false;
    }
    if (!ok) {
        ++shared.failed;
        messages.print([&] { return "  FAILED read: " + name + " (size=" + std::to_string(size) + ")\n"; });
        return ReadOutcome::Failed;
    }
    buffer.resize(read);
    return ReadOutcome::Read;
}

enum class WriteOutcome { Written, NotOpened, CutShort };

// Replaces the file at `path` with the buffer. Only a write that put every byte out and closed
// cleanly counts: a full disk or an I/O error is reported, never taken for success.
WriteOutcome writeWhole(const std::string& path, const std::vector<uint8_t>& buffer) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return WriteOutcome::NotOpened;
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    return done == buffer.size() && closed ? WriteOutcome::Written : WriteOutcome::CutShort;
}

// Counts a file that could not be written and names its target, under the results lock.
void failWrite(ExtractionShared& shared, const std::string& target, FailureMessages& messages) {
    ++shared.failed;
    std::lock_guard<std::mutex> lock(shared.resultsLock);
    messages.print([&] { return "  FAILED write: " + quotedPath(target) + "\n"; });
}

void reportProgress(ExtractionShared& shared) {
    const uint64_t done = shared.extracted.load();
    if (done % kProgressLineEvery == 0) {
        std::cout << ("\r  Extracted " + std::to_string(done) + " / " + std::to_string(shared.fileCount) + " files...")
                  << std::flush;
    }
    if (shared.options.progress && done % kProgressCallEvery == 0) shared.options.progress(done, shared.fileCount);
}

}  // namespace

void Extractor::extractWorker(ExtractionShared& shared) {
    FailureMessages messages;
    std::vector<uint8_t> buffer;
    for (;;) {
        const uint64_t index = shared.nextIndex.fetch_add(1);
        if (index >= shared.fileCount) return;
        const std::string& name = shared.files[static_cast<size_t>(index)];

        buffer.clear();
        if (readFromArchives(shared, name, buffer, messages) != ReadOutcome::Read) continue;
        const uint32_t crc = crc32Of(buffer.data(), static_cast<uint32_t>(buffer.size()));

        // The entry is made before any lock is taken: the results lock only guards the append.
        ManifestEntry entry{normalizeArchivePath(name), outputRelativePath(name), buffer.size(), crc};

        // The member name is outside input: a target that would leave the output folder is
        // never written.
        const std::optional<std::string> target = containedPath(shared.outputDir, entry.path);
        if (!target) {
            failWrite(shared, describeTarget(shared.outputDir, entry.path), messages);
            continue;
        }
        std::error_code ignored;  // a folder that cannot be made shows as a failed open below
        fs::create_directories(fs::path(*target).parent_path(), ignored);
        const WriteOutcome written = writeWhole(*target, buffer);
        if (written != WriteOutcome::Written) {
            if (written == WriteOutcome::CutShort) {
                // The earlier file is gone already; a partial one must not pass for the asset.
                ::unlink(target->c_str());
                std::lock_guard<std::mutex> lock(shared.resultsLock);
                shared.lostKeys.push_back(std::move(entry.key));
            }
            failWrite(shared, *target, messages);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(shared.resultsLock);
            shared.results.push_back(std::move(entry));
        }
        ++shared.extracted;
        shared.bytes += buffer.size();
        reportProgress(shared);
    }
}

}  // namespace varnu::tools
