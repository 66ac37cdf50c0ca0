// What the extraction costs in memory on an archive whose members claim far more than their
// stored bytes can give: the claims fail their files and cost nothing, at any worker count. And
// on members that truly are large and held whole (in one unit, or built from their updates):
// they take turns, so what they cost does not grow with the worker count.

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/memory_use.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_patch.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"

using varnu::test::countOf;
using varnu::test::filesBelow;
using varnu::test::hasLine;
using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::MpqLayout;
using varnu::test::MpqPatchKind;
using varnu::test::plainOptions;
using varnu::test::RunResult;
using varnu::test::runExtraction;
using varnu::test::TempDir;

namespace {

constexpr int kMembers = 16;
constexpr uint32_t kClaimed = 256u << 20;
// The extraction's usual bound: what the run holds, and what each worker holds.
constexpr double kRunMiB = 64;
constexpr double kWorkerMiB = 8;
// Room for the address space a run reserves without using it (thread stacks, malloc arenas),
// far below what the claims would take: should the reader make room for them again, it fails
// here instead of taking the machine's memory.
constexpr uint64_t kAddressSpaceGuard = uint64_t(3) << 30;

struct MeasuredRun {
    int code = -1;     // the child's: 0 when it ran and measured
    RunResult run;
    double costMiB = 0;  // the resident peak over what was resident before the run
};

// Runs the extraction in a child process whose address space may grow by `room` at most, and
// measures its resident peak. A sanitizer reserves more address space than any limit allows:
// there the peak alone tells.
MeasuredRun runMeasured(const TempDir& dir, int32_t workers, uint64_t room = kAddressSpaceGuard,
                        const std::string& expansion = "wotlk") {
    const std::string game = dir / "game";
    const std::string output = dir / ("out" + std::to_string(workers));
    const std::string report = dir / "report.txt";
    MeasuredRun measured;
    measured.code = varnu::test::runInChild([&] {
        if (!varnu::test::kUnderSanitizer && !varnu::test::limitAddressSpaceGrowth(room)) return 10;
        const double before = varnu::test::startPeakMemory();
        varnu::tools::Extractor::Options options = plainOptions(game, output, workers);
        options.expansion = expansion;
        const RunResult run = runExtraction(options);
        const double cost = varnu::test::residentPeakMiB() - before;
        std::ofstream(report) << cost << "\n" << run.ok << "\n" << run.out << "\f" << run.err;
        return 0;
    });
    const std::vector<uint8_t> written = varnu::readFileBytes(report);
    std::istringstream text(std::string(written.begin(), written.end()));
    text >> measured.costMiB >> measured.run.ok;
    text.ignore(1);
    std::getline(text, measured.run.out, '\f');
    std::getline(text, measured.run.err, '\0');
    return measured;
}

}  // namespace

TEST(ExtractionMemory, MembersClaiming256MiBEachRunInTheUsualMemory) {
    TempDir dir;
    const std::string archive = varnu::test::writeArchiveOfClaims(dir / "game/common.mpq", kMembers, kClaimed);
    MpqBuilder().add("Fine.txt", std::string("fine")).write(dir / "game/patch.mpq");
    for (const int32_t workers : {1, 16}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const MeasuredRun measured = runMeasured(dir, workers);
        ASSERT_EQ(measured.code, 0);
        EXPECT_LE(measured.costMiB, kRunMiB + kWorkerMiB * workers);
        EXPECT_TRUE(measured.run.ok) << measured.run.err;
        EXPECT_NE(measured.run.out.find("Extracted 1 files (0 MB), 0 skipped, 16 failed\n"), std::string::npos)
            << measured.run.out;
        // Each refusal names the member, its claim and the reason, on the existing line.
        EXPECT_GE(countOf(measured.run.err, "  FAILED read: Claims\\"), 5u) << measured.run.err;
        EXPECT_NE(measured.run.err.find(" (size=268435456) in " + archive + ": "), std::string::npos)
            << measured.run.err;
    }
}

TEST(ExtractionMemory, AFileThatMemoryRunsOutForFailsAndTheRestGoOn) {
    if (varnu::test::kUnderSanitizer) GTEST_SKIP() << "a sanitizer reserves more address space than any limit allows";
    // A file in one piece whose stored bytes truly give its size, more than the process may have.
    constexpr size_t kLarge = size_t(96) << 20;
    constexpr uint64_t kRoom = uint64_t(64) << 20;
    TempDir dir;
    MpqBuilder()
        .add("Large.bin", std::vector<uint8_t>(kLarge, 0), MpqCompression::Zlib, MpqLayout::SingleUnit)
        .add("Small.txt", std::string("small"))
        .write(dir / "game/common.mpq");
    const MeasuredRun measured = runMeasured(dir, 1, kRoom);
    ASSERT_EQ(measured.code, 0);  // not ended by an allocation that escaped
    EXPECT_TRUE(measured.run.ok) << measured.run.err;
    EXPECT_NE(measured.run.out.find("Extracted 1 files (0 MB), 0 skipped, 1 failed\n"), std::string::npos)
        << measured.run.out;
    EXPECT_TRUE(hasLine(measured.run.err, "  FAILED read: Large.bin: there was not enough memory for it"))
        << measured.run.err;
    EXPECT_EQ(filesBelow(dir / "out1/expansions/wotlk"), (std::map<std::string, std::vector<uint8_t>>{
                                                             {"small.txt", {'s', 'm', 'a', 'l', 'l'}}}));
}

TEST(ExtractionMemory, FilesHeldWholeTakeTurnsAtAnyWorkerCount) {
    // The resident peak counts freed memory that a sanitizer holds back in quarantine.
    if (varnu::test::kUnderSanitizer) GTEST_SKIP() << "a sanitizer keeps freed memory resident";
    constexpr int kFiles = 8;
    constexpr int32_t kWorkers = 16;
    // Side by side, these would take several times the bound; one at a time, well within it.
    constexpr size_t kInOneUnit = size_t(40) << 20;
    constexpr size_t kUpdated = size_t(12) << 20;
    TempDir dir;
    const std::string data = dir.mkdir("game");
    MpqBuilder base, update;
    update.addPatchMetadata("base");
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        base.add("Large" + n + ".bin", std::vector<uint8_t>(kInOneUnit, uint8_t(i)), MpqCompression::Zlib,
                 MpqLayout::SingleUnit);
        const std::vector<uint8_t> before(kUpdated, uint8_t(i)), after(kUpdated, uint8_t(i + 100));
        base.add("Updated" + n + ".bin", before);
        update.addUpdate("base\\Updated" + n + ".bin", before, after, MpqPatchKind::Copy);
    }
    base.write(data + "/art.mpq");
    update.write(data + "/wow-update-base-13164.MPQ");

    const MeasuredRun measured = runMeasured(dir, kWorkers, kAddressSpaceGuard, "cata");
    ASSERT_EQ(measured.code, 0);
    EXPECT_TRUE(measured.run.ok) << measured.run.err;
    EXPECT_NE(measured.run.out.find("Extracted 16 files ("), std::string::npos) << measured.run.out;
    EXPECT_LE(measured.costMiB, kRunMiB + kWorkerMiB * kWorkers);
}

TEST(ExtractionMemory, AnUpdatesUnpackedPatchTakesItsTurnAtAnyWorkerCount) {
    // The resident peak counts freed memory that a sanitizer holds back in quarantine.
    if (varnu::test::kUnderSanitizer) GTEST_SKIP() << "a sanitizer keeps freed memory resident";
    // Sound updates of small files, each a few KB in the archive, whose bsdiff control block is
    // padded to 96 MiB: side by side their unpacked patches would take gigabytes.
    constexpr int kFiles = 8;
    constexpr uint32_t kPadding = 96u << 20;
    constexpr double kHeldWholeMiB = 96 + 8;  // one patch unpacked, with what its build holds beside it
    TempDir dir;
    const std::string data = dir.mkdir("game");
    MpqBuilder base, update;
    update.addPatchMetadata("base");
    std::map<std::string, std::vector<uint8_t>> expected;
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        std::vector<uint8_t> before(1000, uint8_t(i)), after(1000, uint8_t(i + 100));
        base.add("Small" + n + ".bin", before);
        const std::vector<uint8_t> patch = varnu::test::mpqPaddedBsd0Patch(before, after, kPadding);
        update.addRawUpdate("base\\Small" + n + ".bin", patch, static_cast<uint32_t>(after.size()));
        expected["small" + n + ".bin"] = after;
    }
    base.write(data + "/art.mpq");
    update.write(data + "/wow-update-base-13164.MPQ");

    for (const int32_t workers : {1, 16}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const MeasuredRun measured = runMeasured(dir, workers, kAddressSpaceGuard, "cata");
        ASSERT_EQ(measured.code, 0);
        EXPECT_TRUE(measured.run.ok) << measured.run.err;
        EXPECT_NE(measured.run.out.find("Extracted 8 files ("), std::string::npos) << measured.run.out;
        EXPECT_EQ(filesBelow(dir / ("out" + std::to_string(workers) + "/expansions/cata")), expected);
        EXPECT_LE(measured.costMiB, kRunMiB + kWorkerMiB * workers + kHeldWholeMiB);
    }
}
