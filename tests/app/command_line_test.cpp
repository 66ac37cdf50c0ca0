// How the tool is called: the command line read in this process, and the usage as the real
// program shows it.

#include "app/command_line.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::test::ProcessOptions;
using varnu::test::ProcessResult;
using varnu::test::TempDir;

namespace {

/// Runs the program with `args` after its name, from an empty environment but HOME: none of these
/// runs gets as far as a window or a display.
ProcessResult runProgram(const TempDir& dir, const std::vector<std::string>& args) {
    ProcessOptions options;
    // The program path goes first, as argv[0], and the test's arguments follow it.
    options.args = {VARNU_ASSETS_PROGRAM};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.clearEnvironment = true;
    // HOME names a folder that is never created; the usage test's last check relies on this to
    // show that no run wrote under it.
    options.env = {{"HOME", dir / "home"}};
    // Runs from the temporary folder, so nothing relative lands outside it.
    options.workingDirectory = dir.path();
    return varnu::test::runProcess(options);
}

}  // namespace

TEST(CommandLine, ReadsTheWindowTheConsoleImportHelpAndMistakes) {
    struct Case {
        std::vector<const char*> args;  // after the program's name
        CommandMode mode;
        std::string mistake;
    };
    // "./-odd" counts as a folder because it does not start with a dash, while a lone "-" is an
    // unknown option. Empty arguments count as folders. A help flag anywhere wins, even beside a
    // mistake. --import-later must come first and only once, takes its folders as separate
    // arguments (not after "="), and ignores any arguments past its three.
    const Case cases[] = {
        {{}, CommandMode::Window, ""},
        {{"/wow", "", "/out", "/more"}, CommandMode::Window, ""},
        {{"./-odd", "-"}, CommandMode::Mistake, "Unknown option -."},
        {{"--help"}, CommandMode::Help, ""},
        {{"/wow", "-h"}, CommandMode::Help, ""},
        {{"--import-later", "/legion", "--help"}, CommandMode::Help, ""},
        {{"--frobnicate", "--help"}, CommandMode::Help, ""},  // help is given even beside a mistake
        {{"--import-later", "/legion"}, CommandMode::ImportLater, ""},
        {{"--import-later", ""}, CommandMode::ImportLater, ""},
        {{"--import-later", "/legion", "/out", "tbc", "ignored"}, CommandMode::ImportLater, ""},
        {{"--import-later"}, CommandMode::Mistake, "--import-later needs the folder of the later installation."},
        {{"--import-later", "-v"}, CommandMode::Mistake, "Unknown option -v."},
        {{"/wow", "--import-later", "/legion"}, CommandMode::Mistake, "--import-later comes first, before its folders."},
        {{"--import-later", "/legion", "--import-later"}, CommandMode::Mistake,
         "--import-later comes first, before its folders."},
        {{"--import-later=/legion"}, CommandMode::Mistake, "Unknown option --import-later=/legion."},
        {{"/wow", "--verbose"}, CommandMode::Mistake, "Unknown option --verbose."},
    };
    for (const Case& c : cases) {
        // argv[0] is a fixed name, and readCommandLine reads only what follows it.
        std::vector<const char*> argv{"varnu_assets"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        // The brackets make empty arguments visible in a failure's trace.
        for (const char* arg : c.args) shown += std::string(" [") + arg + "]";
        SCOPED_TRACE(shown);
        const CommandLine line = readCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.mistake, c.mistake);
    }
}

TEST(CommandLine, TheProgramShowsItsUsageForHelpAndForAMistake) {
    TempDir dir;
    const std::string usage = usageText();
    // Only the two synopsis lines are pinned; the rest of the usage wording may change without
    // failing this test.
    EXPECT_NE(usage.find("varnu_assets [<game folder> [<second installation> [<output folder>]]]\n"), std::string::npos);
    EXPECT_NE(usage.find("varnu_assets --import-later <later installation> [<output folder> [<game id>]]\n"),
              std::string::npos);

    // Help prints the usage alone on stdout and exits with 0.
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const ProcessResult result = runProgram(dir, {help});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, usage);
        EXPECT_EQ(result.err, "");
    }
    struct Case {
        std::vector<std::string> args;
        std::string mistake;
    };
    const Case mistakes[] = {
        {{"--frobnicate"}, "Unknown option --frobnicate."},
        {{"--import-later"}, "--import-later needs the folder of the later installation."},
    };
    // A mistake prints its message, then the usage, all on stderr, exits with kUsageExitCode, and
    // leaves stdout empty.
    for (const Case& c : mistakes) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult result = runProgram(dir, c.args);
        EXPECT_EQ(result.exitCode, kUsageExitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.mistake + "\n" + usage);
    }
    // None of the runs above created HOME, so reading the command line and printing usage write
    // nothing under it.
    EXPECT_FALSE(std::filesystem::exists(dir / "home"));
}
