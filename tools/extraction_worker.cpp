#include <algorithm>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <StormLib.h>

#include "core/atomic_file.h"
#include "core/crc32.h"
#include "storage/path_case.h"
#include "tools/archive_names.h"
#include "tools/extraction_state.h"
#include "tools/extractor.h"
#include "tools/member_reader.h"
#include "tools/output_paths.h"
#include "tools/update_chain.h"

namespace varnu::tools {

namespace {

// A worker prints at most this many failure lines in a run, of all kinds together, so a broken
// archive set cannot flood the terminal; the failed counter still counts every failure.
constexpr int32_t kMaxFailureMessages = 5;
constexpr uint64_t kProgressLineEvery = 1000;
constexpr uint64_t kProgressCallEvery = 128;
constexpr DWORD kInvalidFileSize = SFILE_INVALID_SIZE;
// The temporary name of a file being written is its target with kPartialFileSuffix. Targets are
// lower case throughout, so a name with capitals can never be another member's target; and being
// fixed, it is the same in every run, so a file left half-written by a stopped run is replaced
// by the next write of that file instead of staying behind for good.

// The failure lines one worker has printed. A line is only composed when it will be printed: a
// run of failures of a broken archive set must not spend time on lines nobody sees.
class FailureMessages {
public:
    explicit FailureMessages(std::mutex& outputLock) : outputLock_(outputLock) {}

    template <typename ComposeLine>
    void print(ComposeLine&& compose) {
        if (printed_ >= kMaxFailureMessages) return;
        ++printed_;
        const std::string line = compose();
        std::lock_guard<std::mutex> lock(outputLock_);
        std::cerr << line;
    }

private:
    std::mutex& outputLock_;
    int32_t printed_ = 0;
};

// Writes one whole piece of text while no other worker writes.
void writeAlone(ExtractionShared& shared, std::ostream& stream, const std::string& text) {
    std::lock_guard<std::mutex> lock(shared.outputLock);
    stream << text << std::flush;
}

std::string hex8(uint32_t value) {
    std::ostringstream text;
    text << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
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

void reportProgress(ExtractionShared& shared) {
    const uint64_t done = shared.extracted.load();
    if (done % kProgressLineEvery == 0) {
        writeAlone(shared, std::cout,
                   "\r  Extracted " + std::to_string(done) + " / " + std::to_string(shared.fileCount) + " files...");
    }
    if (shared.options.progress && done % kProgressCallEvery == 0) shared.options.progress(done, shared.fileCount);
}

// Names each update of a file that is not applied, in load order, and why; the file counts once
// among those whose updates could not all be applied. It then stands as the steps before those
// updates made it, or, without an earlier copy, is not extracted. True when some were left out.
bool reportLeftOutUpdates(ExtractionShared& shared, const std::vector<OpenArchive>& archives,
                          std::vector<LeftOutUpdate> leftOut, bool earlierCopy, FailureMessages& messages) {
    if (leftOut.empty()) return false;
    ++shared.updatesLeftOut;
    std::stable_sort(leftOut.begin(), leftOut.end(), [](const LeftOutUpdate& a, const LeftOutUpdate& b) {
        return a.update.archive < b.update.archive;
    });
    for (const LeftOutUpdate& update : leftOut) {
        messages.print([&] {
            return "  Left out the update " + printableName(update.update.name) + " from " +
                   archives[update.update.archive].path + ": " + update.reason +
                   (earlierCopy ? "; the earlier copy stands\n" : "\n");
        });
    }
    return true;
}

// The updates of `route` that were not applied: those routing left out, and those of `updated`'s
// steps that were left out.
std::vector<LeftOutUpdate> leftOutUpdates(const FileRoute& route, const UpdatedMpqFile* updated) {
    std::vector<LeftOutUpdate> leftOut = route.leftOut;
    for (size_t i = 0; updated && i < updated->steps.size() && i < route.updates.size(); ++i) {
        const MpqUpdateStep& step = updated->steps[i];
        if (step.kind == MpqUpdateStep::LeftOut) leftOut.push_back({route.updates[i], step.reason});
    }
    return leftOut;
}

// Hands a file built in memory to `sink` as a read of it would, with its CRC-32.
MemberFile::Result handOn(const std::vector<uint8_t>& bytes, const PieceSink& sink) {
    MemberFile::Result result;
    if (!bytes.empty() && !sink(bytes.data(), bytes.size())) {
        result.sinkFailed = true;
        return result;
    }
    result.crc32 = crc32Update(0, bytes.data(), bytes.size());
    result.size = bytes.size();
    result.read = true;
    return result;
}

// One file: looked up in the worker's own archives, read in pieces straight into a temporary
// file beside its target (built in memory from its earlier copy when updates apply to it),
// checked against the CRC-32 the archive records, and renamed into place only when whole and
// right.
void extractOne(ExtractionShared& shared, const std::vector<OpenArchive>& archives, const UpdateChain& updates,
                uint64_t index, ReadBuffers& buffers, FailureMessages& messages) {
    const std::string& name = shared.files[static_cast<size_t>(index)];
    ManifestEntry entry{normalizeArchivePath(name), canonicalRelativePath(name), 0, 0};
    // The member name is outside input: a target that would leave the output folder is never
    // read, let alone written.
    const std::optional<std::string> target = containedPath(shared.outputDir, entry.path);
    if (!target) {
        ++shared.refused;
        failWrite(shared, std::move(entry.key), describeTarget(shared.outputDir, entry.path),
                  "the name leads out of the output folder", messages);
        return;
    }

    const FileRoute route = updates.route(name);
    // Built before anything else is said of the file, so that its left-out updates are named
    // together, in load order. When it does not build, its earlier copy is read on its own.
    std::optional<UpdatedMpqFile> updated;
    if (route.kind == FileRoute::Updated) updated = updates.readUpdated(route, buffers.reader);
    const bool built = updated && updated->read;
    const bool whole = route.kind == FileRoute::Whole || route.kind == FileRoute::Updated;
    // A file some of whose updates are left out is not the game's: written as its earlier copy,
    // it still counts as failed.
    const bool outdated = reportLeftOutUpdates(shared, archives, leftOutUpdates(route, updated ? &*updated : nullptr),
                                               whole, messages);
    if (route.kind == FileRoute::Lost) {
        messages.print([&] {
            return "  FAILED open: " + printableName(name) + " in " + archives[route.whole.archive].path + ": " +
                   route.lostReason + "\n";
        });
        recordFailure(shared, std::move(entry.key));
        return;
    }
    std::optional<MemberFile> member;
    if (whole) member.emplace(archives[route.whole.archive], route.whole.name);
    if (!member || !member->found()) {
        if (route.kind != FileRoute::NoWholeCopy) {
            messages.print([&] {
                return "  FAILED open: " + printableName(name) + " (tried " + std::to_string(archives.size()) +
                       " archives)\n";
            });
        }
        recordFailure(shared, std::move(entry.key));
        return;
    }
    const uint64_t statedSize = built ? updated->bytes.size() : member->statedSize();
    if (statedSize == 0 || statedSize == kInvalidFileSize) {
        // An empty earlier copy of an updated file is no file of the game's.
        if (outdated) {
            recordFailure(shared, std::move(entry.key));
        } else {
            ++shared.skipped;
        }
        return;
    }

    AtomicFile output(*target, *target + kPartialFileSuffix);
    const PieceSink sink = [&output](const uint8_t* data, size_t size) { return output.write(data, size); };
    const MemberFile::Result read = built ? handOn(updated->bytes, sink) : member->readTo(buffers, sink);
    if (read.sinkFailed || !output.isOpen()) {
        failWrite(shared, std::move(entry.key), *target, output.error(), messages);
        return;
    }
    if (!read.read) {
        messages.print([&] {
            return "  FAILED read: " + printableName(name) + " (size=" + std::to_string(statedSize) + ") in " +
                   member->archive().path + ": " + read.reason + "\n";
        });
        recordFailure(shared, std::move(entry.key));
        return;
    }
    entry.size = read.size;
    entry.crc32 = read.crc32;
    // What the archive records is the CRC-32 of the earlier copy, not of the file its updates make.
    const bool changed = built && updated->changed();
    if (!changed && member->recordedCrc() && *member->recordedCrc() != entry.crc32) {
        messages.print([&] {
            return "  FAILED check: " + printableName(name) + " in " + member->archive().path + ": its CRC-32 " +
                   hex8(entry.crc32) + " is not the " + hex8(*member->recordedCrc()) + " the archive records\n";
        });
        recordFailure(shared, std::move(entry.key));
        return;
    }
    if (!output.commit()) {
        failWrite(shared, std::move(entry.key), *target, output.error(), messages);
        return;
    }
    shared.recordWritten(index, std::move(entry));
    if (outdated) {
        ++shared.outdated;
        ++shared.failed;
        return;
    }
    ++shared.extracted;
    shared.bytes += read.size;
    reportProgress(shared);
}

// A file whose work met an allocation that failed: memory ran out for it alone (the system's,
// or a limit on the process), and the next file may fit.
void failForMemory(ExtractionShared& shared, uint64_t index, FailureMessages& messages) {
    const std::string& name = shared.files[static_cast<size_t>(index)];
    messages.print([&] { return "  FAILED read: " + printableName(name) + ": there was not enough memory for it\n"; });
    recordFailure(shared, normalizeArchivePath(name));
}

void runWorker(ExtractionShared& shared) {
    std::vector<UnopenedArchive> unopened;
    const std::vector<OpenArchive> archives = shared.takeArchiveSet(unopened);
    if (!unopened.empty()) {
        // Without one archive of the set this worker would hand out older copies of the files
        // that archive replaces; the workers that hold the whole set extract everything.
        for (const UnopenedArchive& archive : unopened) {
            writeAlone(shared, std::cerr,
                       "  Failed to open archive: " + archive.path + ": " + archive.reason + " (one worker fewer)\n");
        }
        return;
    }
    FailureMessages messages(shared.outputLock);
    ReadBuffers buffers;
    const UpdateChain updates(archives, shared.lost);
    for (;;) {
        const uint64_t index = shared.nextIndex.fetch_add(1);
        if (index >= shared.fileCount) return;
        try {
            extractOne(shared, archives, updates, index, buffers, messages);
        } catch (const std::bad_alloc&) {
            failForMemory(shared, index, messages);
        }
    }
}

}  // namespace

void Extractor::extractWorker(ExtractionShared& shared) {
    // An allocation that fails must not end the process: a file that meets one fails (above),
    // and a worker that cannot even set up leaves the files to the others.
    try {
        runWorker(shared);
    } catch (const std::bad_alloc&) {
        writeAlone(shared, std::cerr, "  A worker stopped: there was not enough memory for it (one worker fewer)\n");
    }
}

}  // namespace varnu::tools
