#include <iomanip>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <StormLib.h>

#include "core/atomic_file.h"
#include "storage/path_case.h"
#include "storage/storm_error.h"
#include "tools/archive_names.h"
#include "tools/crc32.h"
#include "tools/extraction_state.h"
#include "tools/extractor.h"
#include "tools/output_paths.h"

namespace varnu::tools {

namespace {

// A worker prints at most this many failure lines in a run, of all kinds together, so a broken
// archive set cannot flood the terminal; the failed counter still counts every failure.
constexpr int32_t kMaxFailureMessages = 5;
constexpr uint64_t kProgressLineEvery = 1000;
constexpr uint64_t kProgressCallEvery = 128;
constexpr DWORD kInvalidFileSize = SFILE_INVALID_SIZE;
// The temporary name of a file being written is its target with this suffix. Targets are lower
// case throughout, so a name with capitals can never be another member's target; and being
// fixed, it is the same in every run, so a file left half-written by a stopped run is replaced
// by the next write of that file instead of staying behind for good.
constexpr char kPartialSuffix[] = ".PART";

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

// What the archive that provides a file says about it.
struct ReadFile {
    const OpenArchive* archive = nullptr;
    std::optional<uint32_t> recordedCrc;  // from the archive's (attributes), when it holds one
};

// Closes a StormLib file handle on every path out of the read.
struct FileHandle {
    HANDLE handle = nullptr;
    ~FileHandle() {
        if (handle) SFileCloseFile(handle);
    }
};

std::string hex8(uint32_t value) {
    std::ostringstream text;
    text << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

// Reads `name` from the archive of highest priority that has it. Runs under the archive lock and
// prints its failure lines there.
ReadOutcome readFromArchives(ExtractionShared& shared, const std::string& name, std::vector<uint8_t>& buffer,
                             ReadFile& found, FailureMessages& messages) {
    std::lock_guard<std::mutex> lock(shared.archiveLock);
    FileHandle file;
    for (auto archive = shared.archives.rbegin(); archive != shared.archives.rend(); ++archive) {
        HANDLE handle = nullptr;
        if (SFileOpenFileEx(archive->handle.get(), name.c_str(), SFILE_OPEN_FROM_MPQ, &handle) && handle) {
            file.handle = handle;
            found.archive = &*archive;
            break;
        }
    }
    if (!file.handle) {
        messages.print([&] {
            return "  FAILED open: " + printableName(name) + " (tried " + std::to_string(shared.archives.size()) +
                   " archives)\n";
        });
        return ReadOutcome::Failed;
    }
    const DWORD size = SFileGetFileSize(file.handle, nullptr);
    if (size == 0 || size == kInvalidFileSize) return ReadOutcome::Skipped;
    DWORD crc = 0;
    // StormLib gives 0 when the archive records no CRC for the file; a file of bytes whose CRC
    // is truly 0 then goes unchecked, which costs nothing but the check.
    if (SFileGetFileInfo(file.handle, SFileInfoCRC32, &crc, sizeof crc, nullptr) && crc != 0) found.recordedCrc = crc;
    DWORD read = 0;
    bool ok = false;
    std::string reason;
    try {
        buffer.assign(size, 0);
        ok = SFileReadFile(file.handle, buffer.data(), size, &read, nullptr);
        if (!ok) reason = lastStormLibErrorText();
    } catch (const std::bad_alloc&) {
        // A size no memory can hold (a damaged archive) fails this file, not the whole program.
        reason = "not enough memory for the size the archive states";
    }
    if (!ok) {
        messages.print([&] {
            return "  FAILED read: " + printableName(name) + " (size=" + std::to_string(size) + ") in " +
                   found.archive->path + ": " + reason + "\n";
        });
        return ReadOutcome::Failed;
    }
    buffer.resize(read);
    return ReadOutcome::Read;
}

// Counts a file that failed, so that an earlier manifest's entry for it is dropped.
void recordFailure(ExtractionShared& shared, std::string key) {
    ++shared.failed;
    std::lock_guard<std::mutex> lock(shared.resultsLock);
    shared.failedKeys.push_back(std::move(key));
}

// Counts a file that could not be written and names its target with the reason, under the
// results lock.
void failWrite(ExtractionShared& shared, std::string key, const std::string& target, const std::string& reason,
               FailureMessages& messages) {
    ++shared.writeFailed;
    ++shared.failed;
    std::lock_guard<std::mutex> lock(shared.resultsLock);
    shared.failedKeys.push_back(std::move(key));
    messages.print([&] { return "  FAILED write: " + quotedPath(target) + ": " + reason + "\n"; });
}

// Writes the buffer under a temporary name beside the target and renames it into place, so the
// target is only ever the old file or the whole new one. The reason in words when it fails.
std::optional<std::string> writeTarget(const std::string& target, const std::vector<uint8_t>& buffer) {
    AtomicFile file(target, target + kPartialSuffix);
    if (file.write(buffer) && file.commit()) return std::nullopt;
    return file.error().empty() ? std::string("unknown error") : file.error();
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
        ManifestEntry entry{normalizeArchivePath(name), canonicalRelativePath(name), 0, 0};

        // The member name is outside input: a target that would leave the output folder is
        // never read, let alone written.
        const std::optional<std::string> target = containedPath(shared.outputDir, entry.path);
        if (!target) {
            failWrite(shared, std::move(entry.key), describeTarget(shared.outputDir, entry.path),
                      "the name leads out of the output folder", messages);
            continue;
        }

        buffer.clear();
        ReadFile found;
        const ReadOutcome outcome = readFromArchives(shared, name, buffer, found, messages);
        if (outcome == ReadOutcome::Skipped) {
            ++shared.skipped;
            continue;
        }
        if (outcome == ReadOutcome::Failed) {
            recordFailure(shared, std::move(entry.key));
            continue;
        }
        entry.size = buffer.size();
        entry.crc32 = crc32Of(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (found.recordedCrc && *found.recordedCrc != entry.crc32) {
            messages.print([&] {
                return "  FAILED check: " + printableName(name) + " in " + found.archive->path + ": its CRC-32 " +
                       hex8(entry.crc32) + " is not the " + hex8(*found.recordedCrc) + " the archive records\n";
            });
            recordFailure(shared, std::move(entry.key));
            continue;
        }

        if (const std::optional<std::string> reason = writeTarget(*target, buffer)) {
            failWrite(shared, std::move(entry.key), *target, *reason, messages);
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
