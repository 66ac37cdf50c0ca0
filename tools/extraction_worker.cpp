#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <StormLib.h>

#include "core/atomic_file.h"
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
    template <typename ComposeLine>
    void print(ComposeLine&& compose) {
        if (printed_ >= kMaxFailureMessages) return;
        ++printed_;
        std::cerr << compose();
    }

private:
    int32_t printed_ = 0;
};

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
        std::cout << ("\r  Extracted " + std::to_string(done) + " / " + std::to_string(shared.fileCount) + " files...")
                  << std::flush;
    }
    if (shared.options.progress && done % kProgressCallEvery == 0) shared.options.progress(done, shared.fileCount);
}

// Names an update that is not applied, and why. Its file then stands as its earlier copy, or,
// without one, is not extracted.
void reportLeftOutUpdate(ExtractionShared& shared, const std::vector<OpenArchive>& archives, const FileRoute& route,
                         const std::string& reason, FailureMessages& messages) {
    ++shared.updatesLeftOut;
    messages.print([&] {
        return "  Left out the update " + printableName(route.leftOut.name) + " from " +
               archives[route.leftOut.archive].path + ": " + reason +
               (route.kind == FileRoute::NoWholeCopy ? "\n" : "; the earlier copy stands\n");
    });
}

// What reading a routed file gave, and from where.
struct RoutedRead {
    MemberFile::Result result;
    bool patched = false;  // its updates were applied
    bool skipped = false;  // they could not be, and its earlier copy is empty
};

// Reads the file of `route` into `sink`: with its updates applied where they are, else, or when
// applying them fails before a byte reached the sink, its earlier copy `member`.
RoutedRead readRouted(ExtractionShared& shared, const std::vector<OpenArchive>& archives, UpdateChain& updates,
                      const std::string& name, const FileRoute& route, MemberFile& member, ReadBuffers& buffers,
                      const PieceSink& sink, FailureMessages& messages) {
    RoutedRead read;
    if (route.kind == FileRoute::Patched) {
        read.result = updates.readPatched(name, route, buffers, sink);
        read.patched = read.result.read || read.result.sinkFailed || read.result.size > 0;
        if (read.patched) return read;
        reportLeftOutUpdate(shared, archives, route, read.result.reason, messages);
        if (member.statedSize() == 0 || member.statedSize() == kInvalidFileSize) {
            read.skipped = true;
            return read;
        }
    }
    read.result = member.readTo(buffers, sink);
    return read;
}

// One file: looked up in the worker's own archives, read in pieces straight into a temporary
// file beside its target (through the patch chain when updates apply to it), checked against the
// CRC-32 the archive records, and renamed into place only when whole and right.
void extractOne(ExtractionShared& shared, const std::vector<OpenArchive>& archives, UpdateChain& updates,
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

    const FileRoute route = updates.route(name, buffers.scratch);
    if (route.kind == FileRoute::UpdateLeftOut || route.kind == FileRoute::NoWholeCopy) {
        reportLeftOutUpdate(shared, archives, route, route.reason, messages);
    }
    const bool whole = route.kind != FileRoute::Missing && route.kind != FileRoute::NoWholeCopy;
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
    const uint32_t statedSize = route.kind == FileRoute::Patched ? route.last.sizeAfter : member->statedSize();
    if (statedSize == 0 || statedSize == kInvalidFileSize) {
        ++shared.skipped;
        return;
    }

    AtomicFile output(*target, *target + kPartialFileSuffix);
    const PieceSink sink = [&output](const uint8_t* data, size_t size) { return output.write(data, size); };
    const RoutedRead routed = readRouted(shared, archives, updates, name, route, *member, buffers, sink, messages);
    if (routed.skipped) {
        ++shared.skipped;
        return;
    }
    const MemberFile::Result& read = routed.result;
    const bool patched = routed.patched;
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
    if (!patched && member->recordedCrc() && *member->recordedCrc() != entry.crc32) {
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
    ++shared.extracted;
    shared.bytes += read.size;
    reportProgress(shared);
}

}  // namespace

void Extractor::extractWorker(ExtractionShared& shared) {
    std::vector<UnopenedArchive> unopened;
    const std::vector<OpenArchive> archives = shared.takeArchiveSet(unopened);
    if (!unopened.empty()) {
        // Without one archive of the set this worker would hand out older copies of the files
        // that archive replaces; the workers that hold the whole set extract everything.
        for (const UnopenedArchive& archive : unopened) {
            std::cerr << "  Failed to open archive: " + archive.path + ": " + archive.reason +
                             " (one worker fewer)\n";
        }
        return;
    }
    FailureMessages messages;
    ReadBuffers buffers;
    UpdateChain updates(archives);
    for (;;) {
        const uint64_t index = shared.nextIndex.fetch_add(1);
        if (index >= shared.fileCount) return;
        extractOne(shared, archives, updates, index, buffers, messages);
    }
}

}  // namespace varnu::tools
