/*
 * Runs the m2_load_probe program in fresh processes and counts its "M2 model loaded: " lines. At
 * most 200 may be written per process. Loads made while Debug is off, and loads spread over
 * several threads, all draw on that one allowance. Each case needs a new process because the
 * allowance lasts the whole process.
 */
#include "formats/m2/m2_loader.h"

#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/m2_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using varnu::test::M2Builder;
using varnu::test::ProcessOptions;
using varnu::test::ProcessResult;
using varnu::test::TempDir;

namespace {

size_t countLoadedLines(const std::string& out) {
    std::istringstream in(out);
    size_t n = 0;
    // Matches the text after the log prefix's closing bracket together with the model's name, so
    // other lines are not counted.
    for (std::string line; std::getline(in, line);) n += line.find("] M2 model loaded: Probe") != std::string::npos;
    return n;
}

}  // namespace

// The budget lasts the whole process, so every case runs the probe afresh.
TEST(M2LoadedLine, WritesAtMostTwoHundredLinesPerProcess) {
    TempDir dir;
    M2Builder b(264);
    b.name("Probe").vertices(3);
    const std::string model = dir.write("probe.m2", b.bytes());
    const struct {
        const char* name;
        int quiet;
        int loud;
        int threads;
        size_t lines;
    } cases[] = {
        {"the 201st load is silent", 0, 201, 1, 200},
        {"loads with Debug off use the budget too", 150, 60, 1, 50},
        {"threads share one budget", 0, 400, 4, 200},
        {"a spent budget stays spent", 200, 5, 1, 0},
    };
    // 150 quiet loads spend 150 of the 200, which leaves 50 of the 60 debug loads to print. 200
    // quiet loads leave none for the 5 that follow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.args = {M2_LOAD_PROBE, model, std::to_string(c.quiet), std::to_string(c.loud), std::to_string(c.threads)};
        // Clears the environment and sets only VARNU_LOG_DEDUPE=0, so nothing inherited from the
        // test's own environment changes how the probe logs.
        options.clearEnvironment = true;
        options.env = {{"VARNU_LOG_DEDUPE", "0"}};
        options.workingDirectory = dir.path();
        const ProcessResult r = varnu::test::runProcess(options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(countLoadedLines(r.out), c.lines);
    }
}
