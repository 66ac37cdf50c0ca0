/*
 * Drives Extractor::extractWorker directly on an ExtractionShared built from a file list, an
 * output folder and already opened archives, then reads the shared failed, extracted and skipped
 * counters and the written entries. One test checks that an absent name and a damaged archive
 * member each produce a FAILED line and leave nothing on disk, while the intact member is written.
 * The other records entries by index with recordWritten and checks that takeWritten returns them
 * in the requested order, leaving out indices never recorded.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tools/extraction_state.h"

using varnu::test::MpqBuilder;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using varnu::tools::Extractor;
using varnu::tools::ExtractionShared;
using varnu::tools::OpenArchive;

namespace {

// An archive whose first file, "Broken.bin" (100000 bytes), has damaged compressed data, and
// whose second file, "Whole.txt", is intact.
std::string writeDamagedArchive(const std::string& path) {
    MpqBuilder().add("Broken.bin", std::vector<uint8_t>(100000, 7)).add("Whole.txt", std::string("whole")).write(path);
    varnu::test::damageFirstFile(path, 100000);
    return path;
}

}  // namespace

TEST(ExtractionWorker, NamesFilesItCannotOpenOrRead) {
    TempDir dir;
    const std::string path = writeDamagedArchive(dir / "common.mpq");
    // A single archive, so the absent file is reported as "tried 1 archives".
    std::vector<OpenArchive> archives(1);
    archives[0].path = path;
    ASSERT_TRUE(archives[0].handle.open(path, varnu::tools::ArchiveUse::Reading));
    const std::vector<std::string> files = {"Absent.txt", "Broken.bin", "Whole.txt"};
    const Extractor::Options options;
    ExtractionShared shared(files, dir / "out", std::move(archives), options);

    StreamCapture err(std::cerr);
    StreamCapture out(std::cout);
    // Called on this thread; by the time it returns all three names have been handled, as the
    // counts below show.
    Extractor::extractWorker(shared);
    EXPECT_EQ(err.text(), "  FAILED open: Absent.txt (tried 1 archives)\n"
                          "  FAILED read: Broken.bin (size=100000) in " + path + ": the archive is damaged\n");
    // Absent.txt and Broken.bin fail and only Whole.txt is extracted: 2 + 1 + 0 covers all three
    // names.
    EXPECT_EQ(shared.failed, 2u);
    EXPECT_EQ(shared.extracted, 1u);
    EXPECT_EQ(shared.skipped, 0u);
    // Indices 0 to 2 in list order; only index 2, Whole.txt, was recorded, and its key comes back
    // lower case.
    const std::vector<varnu::tools::ManifestEntry> written = shared.takeWritten({0, 1, 2});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].key, "whole.txt");
    // Nothing of the damaged file is left, under its name or a temporary one.
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "out").size(), 1u);
}

TEST(ExtractionWorker, WrittenEntriesComeOutInTheOrderGivenWithoutTheFailedOnes) {
    // Orders made of one cycle, of several, and of none; files not written are left out.
    const std::vector<std::string> files = {"a", "b", "c", "d", "e", "f"};
    const Extractor::Options options;
    struct Case {
        std::vector<size_t> order;
        std::vector<size_t> written;
    };
    // Each case pairs an order over the six indices with the subset recorded as written; for
    // example, order 5,4,3,2,1,0 with 0,2,3,5 recorded must yield f, d, c, a.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        {{5, 4, 3, 2, 1, 0}, {0, 2, 3, 5}},
        {{1, 2, 3, 4, 5, 0}, {1, 4}},
        {{2, 0, 1, 5, 3, 4}, {0, 1, 2, 3, 4, 5}},
        {{3, 1, 0, 2, 5, 4}, {}},
    };
    for (const Case& c : cases) {
        // No archives are needed, since nothing is extracted and entries are only recorded and
        // taken.
        ExtractionShared shared(files, "out", {}, options);
        // Key and path are the file name; the size is the index and the CRC is zero, values the
        // test never checks.
        for (size_t index : c.written) shared.recordWritten(index, {files[index], files[index], index, 0});
        std::vector<std::string> expected;
        for (size_t index : c.order) {
            // Expected keys are the order filtered down to the recorded indices, keeping the
            // order's sequence.
            if (std::find(c.written.begin(), c.written.end(), index) != c.written.end()) expected.push_back(files[index]);
        }
        std::vector<std::string> keys;
        for (const auto& entry : shared.takeWritten(c.order)) keys.push_back(entry.key);
        EXPECT_EQ(keys, expected);
    }
}
