// The map-chunk and water readers limit their chattiest lines once per process, so these cases
// load tiles in a fresh probe process each.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/adt_builder.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using namespace varnu::test;

namespace {

// A whole tile: 256 chunks with heights, two texture layers and MCLQ water each.
std::vector<uint8_t> wetTile(float height) {
    AdtMapChunk chunk = AdtMapChunk::flat(height);
    chunk.layers = {AdtLayer{0, 0x100, 0, 0}, AdtLayer{1, 0x300, 64, 0}};
    chunk.flags = 0x8;
    std::array<uint8_t, 64> tiles{};
    chunk.liquid = mclqData(height, height + 1, {}, tiles);
    return AdtBuilder().mapChunks(chunk).bytes();
}

// The messages the probe logged, without time stamps and levels.
std::vector<std::string> messages(const std::string& out) {
    std::vector<std::string> found;
    for (const LogLine& line : parseLogLines(out)) found.push_back(line.message);
    return found;
}

size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
}

ProcessResult runProbe(const TempDir& dir, const std::vector<std::string>& steps) {
    ProcessOptions options;
    options.args = {ADT_PROBE};
    options.args.insert(options.args.end(), steps.begin(), steps.end());
    options.clearEnvironment = true;
    options.env = {{"VARNU_LOG_DEDUPE", "0"}};
    options.workingDirectory = dir.path();
    return runProcess(options);
}

}  // namespace

TEST(ADTLogLimits, LimitsChattyLinesPerProcess) {
    TempDir dir;
    const std::string first = dir.write("a.adt", wetTile(1.0f));
    const std::string second = dir.write("b.adt", wetTile(2.0f));
    const ProcessResult r = runProbe(dir, {"level:debug", "load:" + first, "load:" + second});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = messages(r.out);

    EXPECT_EQ(countStarting(lines, "MCVT height range: "), 1u);
    EXPECT_EQ(countStarting(lines, "MCVT height range: [1, 1] (heights[0]=1 heights[8]=1"), 1u);
    EXPECT_EQ(countStarting(lines, "  MCLY["), 10u);
    EXPECT_EQ(countStarting(lines, "  MCLY[1]: texId=1 flags=0x300 alphaOfs=64 useAlpha=1 compressed=1"), 5u);
    EXPECT_EQ(countStarting(lines, "MCLQ["), 5u);
    EXPECT_EQ(countStarting(lines, "MCLQ[4]: type=1 height=[1,2]"), 1u);
    // Lines of each tile's first chunk are not limited.
    EXPECT_EQ(countStarting(lines, "MCNK[0] offsets: "), 2u);
    EXPECT_EQ(countStarting(lines, "Loading ADT terrain ("), 2u);
}

TEST(ADTLogLimits, LinesSpentWhileTheirLevelIsOffStaySpent) {
    TempDir dir;
    const std::string first = dir.write("a.adt", wetTile(1.0f));
    const std::string second = dir.write("b.adt", wetTile(2.0f));
    const ProcessResult r = runProbe(dir, {"level:warn", "load:" + first, "level:debug", "load:" + second});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = messages(r.out);
    EXPECT_EQ(countStarting(lines, "Loading ADT terrain ("), 1u);  // debug is on for the second tile
    EXPECT_EQ(countStarting(lines, "MCVT height range"), 0u);
    EXPECT_EQ(countStarting(lines, "  MCLY["), 0u);
    EXPECT_EQ(countStarting(lines, "MCLQ["), 0u);
}
