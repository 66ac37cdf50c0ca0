/*
 * Tests resampleFoliageTextures, which takes each texture path in a FoliageScan and, unless
 * something already sits at the path with a .dds extension, loads it as BLP, enlarges it by the
 * factor with sharpening, builds a DXT5 DDS and writes it beside the source. It counts files
 * written, failed and already done, sends a progress line to the optional sink after every 25th
 * file written, and reads the stop flag before each texture. The tests look for leftover names
 * containing .tmp- and partial DDS files after failed writes.
 */
#include "updates/foliage_resample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>

#include "core/file_bytes.h"
#include "formats/textures/blp_loader.h"
#include "formats/textures/dds_loader.h"
#include "formats/textures/dxt_decoder.h"
#include "tests/support/foliage_textures.h"
#include "tests/support/process.h"
#include "tests/support/reference_foliage_filters.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A stop flag never raised, used as the default.
const std::atomic<bool> kGo{false};

std::string leafTexture(const TempDir& dir, const std::string& relative, int32_t width, int32_t height,
                        uint32_t seed = 1) {
    // Writes a BLP of foliage-like pixels and returns its full path, as the scan holds it.
    return dir.write(relative, varnu::test::rgbaBlp(width, height, varnu::test::foliagePixels(width, height, seed)));
}

std::string solidTexture(const TempDir& dir, const std::string& relative, uint8_t alpha) {
    return dir.write(relative, varnu::test::rgbaBlp(8, 8, varnu::test::solidPixels(8, 8, 40, 160, 30, alpha)));
}

FoliageScan scanOf(std::vector<std::string> textures) {
    FoliageScan scan;
    scan.textures = std::move(textures);
    return scan;
}

struct Outcome {
    ResampleCounts counts;
    std::vector<std::string> lines;
};

// Collects every line the run sends so tests can compare them.
Outcome resample(const FoliageScan& scan, int32_t factor = 4, const std::atomic<bool>* stop = &kGo) {
    Outcome run;
    run.counts = resampleFoliageTextures(scan, factor, [&run](const std::string& line) { run.lines.push_back(line); },
                                         stop);
    return run;
}

void expectCounts(const ResampleCounts& c, uint64_t written, uint64_t failed, uint64_t alreadyDone) {
    EXPECT_EQ(c.written, written);
    EXPECT_EQ(c.failed, failed);
    EXPECT_EQ(c.alreadyDone, alreadyDone);
}

bool anyTemporaryFileIn(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(FoliageResample, NothingToDoOrStoppedAtOnce) {
    TempDir dir;
    const std::string texture = leafTexture(dir, "a.blp", 8, 8);
    Outcome empty = resample(FoliageScan{});
    expectCounts(empty.counts, 0, 0, 0);
    EXPECT_TRUE(empty.lines.empty());

    // A flag already set stops the run before the first texture, so nothing is counted or written.
    const std::atomic<bool> stop{true};
    Outcome stopped = resample(scanOf({texture}), 4, &stop);
    expectCounts(stopped.counts, 0, 0, 0);
    EXPECT_FALSE(fs::exists(dir / "a.dds"));
}

TEST(FoliageResample, WritesAFourTimesLargerDdsBesideTheTexture) {
    TempDir dir;
    const std::string texture = leafTexture(dir, "world/leaf.blp", 64, 64);
    const std::vector<uint8_t> textureBytes = varnu::readFileBytes(texture);
    Outcome run = resample(scanOf({texture}));
    expectCounts(run.counts, 1, 0, 0);
    const std::vector<uint8_t> dds = varnu::readFileBytes(dir / "world/leaf.dds");
    // 64 x 4 = 256 square with nine levels: the same 87536 bytes as any 256 x 256 DXT5 chain.
    ASSERT_EQ(dds.size(), 87536u);
    const varnu::DecodedImage read = varnu::DDSLoader::load(dds);
    EXPECT_EQ(read.width, 256);
    EXPECT_EQ(read.height, 256);
    EXPECT_EQ(read.mips.size(), 9u);
    // The source BLP is unchanged and no temporary file remains.
    EXPECT_EQ(varnu::readFileBytes(texture), textureBytes);
    EXPECT_FALSE(anyTemporaryFileIn(dir / "world"));

    // The same bytes as the plain filters give.
    varnu::DecodedImage decoded = varnu::BLPLoader::load(textureBytes, false);
    // The written file must equal, byte for byte, what the reference filters make from the same
    // decoded pixels.
    EXPECT_EQ(dds, varnu::test::reference::sharpenedDDS(RGBAImage(decoded.width, decoded.height, decoded.rgba), 4));

    // A second run finds the file and leaves it.
    expectCounts(resample(scanOf({texture})).counts, 0, 0, 1);
}

TEST(FoliageResample, TheShortCutsWriteTheBytesOfThePlainFilters) {
    TempDir dir;
    struct Size {
        int32_t width, height, factor;
    };
    // Covers a factor of 1 and sides that are not powers of two.
    for (const Size& s : {Size{32, 16, 4}, Size{20, 12, 3}, Size{16, 16, 1}, Size{7, 9, 2}}) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " x" << s.factor);
        const std::string name = std::to_string(s.width) + "_" + std::to_string(s.factor);
        const std::string texture = leafTexture(dir, name + ".blp", s.width, s.height, uint32_t(s.height));
        expectCounts(resample(scanOf({texture}), s.factor).counts, 1, 0, 0);
        const RGBAImage image(s.width, s.height, varnu::test::foliagePixels(s.width, s.height, uint32_t(s.height)));
        EXPECT_EQ(varnu::readFileBytes(dir / (name + ".dds")), varnu::test::reference::sharpenedDDS(image, s.factor));
    }
}

TEST(FoliageResample, AnythingAtTheDdsPathCountsAsDone) {
    TempDir dir;
    // The textures are not BLP files: were they read, they would fail.
    const std::string emptyFile = dir.write("a.blp", std::string("not a texture"));
    dir.write("a.dds", std::string());
    const std::string folder = dir.write("b.blp", std::string("not a texture"));
    dir.mkdir("b.dds");
    const std::string noExtension = dir.write("c", std::string("not a texture"));
    dir.write("c.dds", std::string("x"));
    // An empty file, a folder and, for a name with no extension, c.dds all count as done: only
    // existence is checked, before any read.
    expectCounts(resample(scanOf({emptyFile, folder, noExtension})).counts, 0, 0, 3);
}

TEST(FoliageResample, FailuresAreCountedAndWriteNothing) {
    TempDir dir;
    // PNG magic bytes in a .blp file fail to load and a missing file fails too; neither leaves a
    // DDS.
    const std::string notBlp = dir.write("png.blp", std::string("\x89PNG\r\n\x1a\n0000000000", 18));
    const std::string missing = dir / "missing.blp";
    const std::string good = leafTexture(dir, "good.blp", 8, 8);
    Outcome run = resample(scanOf({notBlp, missing, good}));
    expectCounts(run.counts, 1, 2, 0);
    EXPECT_FALSE(fs::exists(dir / "png.dds"));
    EXPECT_FALSE(fs::exists(dir / "missing.dds"));

    for (int32_t factor : {0, -2}) {
        TempDir other;
        const std::string texture = leafTexture(other, "t.blp", 8, 8);
        // Factors 0 and -2 fail every texture, and the same path listed twice is counted twice.
        expectCounts(resample(scanOf({texture, texture}), factor).counts, 0, 2, 0);
        EXPECT_FALSE(fs::exists(other / "t.dds"));
    }
}

TEST(FoliageResample, EnlargedSidesPastTheDdsLimitFail) {
    TempDir dir;
    // 2048 x 4 is 8192 wide: the largest a DDS file of the tool may be. One more pixel is past it.
    const std::string fits = leafTexture(dir, "fits.blp", 2048, 1);
    const std::string tooWide = leafTexture(dir, "wide.blp", 2049, 1);
    const std::string tooHigh = leafTexture(dir, "high.blp", 1, 2049);
    expectCounts(resample(scanOf({fits, tooWide, tooHigh})).counts, 1, 2, 0);
    EXPECT_EQ(varnu::DDSLoader::load(varnu::readFileBytes(dir / "fits.dds")).width, 8192);
    // A factor whose 32-bit product would wrap round to a small side is refused too.
    const std::string small = leafTexture(dir, "small.blp", 4, 4);
    // 4 x 0x40000001 is 0x100000004, which wraps to a side of 4 in 32 bits.
    expectCounts(resample(scanOf({small}), 0x40000001).counts, 0, 1, 0);
}

TEST(FoliageResample, FullyOpaqueOrClearTexturesKeepTheirAlpha) {
    for (uint8_t alpha : {uint8_t(255), uint8_t(0)}) {
        SCOPED_TRACE(int(alpha));
        TempDir dir;
        expectCounts(resample(scanOf({solidTexture(dir, "s.blp", alpha)})).counts, 1, 0, 0);
        const varnu::DecodedImage read = varnu::DDSLoader::load(varnu::readFileBytes(dir / "s.dds"));
        ASSERT_EQ(read.mips.size(), 6u);  // 32 x 32 down to 1 x 1
        for (size_t level = 0; level < read.mips.size(); ++level) {
            const int32_t side = 32 >> level;
            std::vector<uint8_t> rgba(size_t(side) * size_t(side) * 4);
            varnu::decompressDXT5(read.mips[level].data(), read.mips[level].size(), rgba.data(), side, side);
            // Every alpha at every level stays 255 or 0, so neither enlarging nor the mip levels
            // shift it.
            for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], alpha) << "level " << level;
        }
    }
}

TEST(FoliageResample, ProgressLineEveryTwentyFifthFileWritten) {
    TempDir dir;
    std::vector<std::string> list;
    for (int i = 0; i < 50; ++i) list.push_back(leafTexture(dir, "w" + std::to_string(i) + ".blp", 4, 4, uint32_t(i)));
    for (int i = 0; i < 268; ++i) {
        const std::string texture = dir / ("done" + std::to_string(i) + ".blp");
        dir.write("done" + std::to_string(i) + ".dds", std::string());
        // Done entries go into every other slot of the first 80, so written and skipped files
        // interleave; progress counts only written files, against the full 318.
        list.insert(list.begin() + (i % 40) * 2, texture);
    }
    ASSERT_EQ(list.size(), 318u);
    Outcome run = resample(scanOf(list));
    expectCounts(run.counts, 50, 0, 268);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"    25 of 318 textures", "    50 of 318 textures"}));

    // Without a sink the counts are the same.
    for (int i = 0; i < 50; ++i) fs::remove(dir / ("w" + std::to_string(i) + ".dds"));
    // An empty LogSink is accepted and changes no count.
    const ResampleCounts quiet = resampleFoliageTextures(scanOf(list), 4, varnu::LogSink(), &kGo);
    expectCounts(quiet, 50, 0, 268);
}

TEST(FoliageResample, StopIsReadBeforeEveryTexture) {
    TempDir dir;
    std::atomic<bool> stop{false};
    std::vector<std::string> list;
    for (int i = 0; i < 30; ++i) list.push_back(leafTexture(dir, "t" + std::to_string(i) + ".blp", 4, 4));
    std::vector<std::string> lines;
    const ResampleCounts counts = resampleFoliageTextures(
        scanOf(list), 4, [&](const std::string& line) { lines.push_back(line), stop = true; }, &stop);
    expectCounts(counts, 25, 0, 0);
    EXPECT_FALSE(fs::exists(dir / "t25.dds"));
}

TEST(FoliageResample, ADanglingLinkAtTheDdsPathIsReplaced) {
    TempDir dir;
    const std::string texture = leafTexture(dir, "tex/leaf.blp", 8, 8);
    // The link points into a folder that does not exist; the run must replace the link with a
    // regular file, not create its target.
    fs::create_symlink(dir / "elsewhere/target.dds", dir / "tex/leaf.dds");
    expectCounts(resample(scanOf({texture})).counts, 1, 0, 0);
    EXPECT_FALSE(fs::is_symlink(dir / "tex/leaf.dds"));
    EXPECT_TRUE(fs::is_regular_file(dir / "tex/leaf.dds"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(FoliageResample, AFailedWriteLeavesNoFileBehind) {
    TempDir dir;
    const std::string texture = leafTexture(dir, "sealed/leaf.blp", 8, 8);
    dir.openToEveryone();
    // Others may read and enter sealed but not write, so the other user's run can create neither
    // the DDS nor a temporary file.
    fs::permissions(dir / "sealed", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const int code = varnu::test::runAsOtherUser([&] {
        const ResampleCounts counts = resampleFoliageTextures(scanOf({texture}), 4, varnu::LogSink(), &kGo);
        if (counts.failed != 1 || counts.written != 0) return 1;
        return fs::exists(dir / "sealed/leaf.dds") || anyTemporaryFileIn(dir / "sealed") ? 2 : 0;
    });
    EXPECT_EQ(code, 0);
    // A later run, with the folder writable, does the texture: nothing was left to count as done.
    expectCounts(resample(scanOf({texture})).counts, 1, 0, 0);
}

TEST(FoliageResample, AWriteCutShortLeavesNoFileBehind) {
    TempDir dir;
    const std::string texture = leafTexture(dir, "tex/leaf.blp", 8, 8);  // its DDS file is 1,520 bytes
    dir.openToEveryone();
    const int code = varnu::test::runAsOtherUser([&] {
        // Files may grow to 1,000 bytes: the write fails once the file exists and is half full.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        // Exit code 3 tells a failed limit apart from the checks below.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        const ResampleCounts counts = resampleFoliageTextures(scanOf({texture}), 4, varnu::LogSink(), &kGo);
        if (counts.failed != 1 || counts.written != 0) return 1;
        // Code 2 means a partial DDS or a temporary file was left behind.
        return fs::exists(dir / "tex/leaf.dds") || anyTemporaryFileIn(dir / "tex") ? 2 : 0;
    });
    EXPECT_EQ(code, 0);
    expectCounts(resample(scanOf({texture})).counts, 1, 0, 0);
    // The later run, with no limit, writes the full 1520 bytes.
    EXPECT_EQ(varnu::readFileBytes(dir / "tex/leaf.dds").size(), 1520u);
}
