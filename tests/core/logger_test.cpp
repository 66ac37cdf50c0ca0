/*
 * Checks the logger, mostly by running the LOGGER_PROBE program in a fresh process, with a cleared
 * environment and a chosen working folder. Its standard output, standard error and log file are
 * then parsed into level and message lines. onProbeClock makes interval-dependent cases use the
 * probe's own clock, moved only by "pass" steps. The cases cover: when the file starts, collapsing
 * of repeats, the environment switches, flushing, recovery after a failed write, home redaction,
 * and the fallback log folders. The last test runs in this process and checks that listeners stop
 * being called once removeListener returns.
 */
#include "core/logger.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using varnu::redactHomeDir;
using varnu::test::ProcessOptions;
using varnu::test::ProcessResult;
using varnu::test::TempDir;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// The logger reads its environment once per process, so every case runs the probe afresh with
// exactly the variables it names.
ProcessResult runProbe(const std::vector<std::string>& steps, const Env& env, const std::string& cwd,
                       bool asOtherUser = false) {
    ProcessOptions options;
    options.args = {LOGGER_PROBE};
    options.args.insert(options.args.end(), steps.begin(), steps.end());
    // The environment is cleared so that variables of the test run, such as HOME or any VARNU_
    // setting, cannot change a case; only env reaches the probe.
    options.clearEnvironment = true;
    options.env = env;
    options.workingDirectory = cwd;
    options.asOtherUser = asOtherUser;
    return varnu::test::runProcess(options);
}

// The same steps with the logger measuring its intervals on the probe's clock, which moves only
// by the "pass" steps: what the flush interval and the repeat window do then comes out the same
// however long a busy machine takes between two steps.
std::vector<std::string> onProbeClock(std::vector<std::string> steps) {
    // "clock" must come first, so the probe's clock is in use before any line is logged.
    steps.insert(steps.begin(), "clock");
    return steps;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Line {
    std::string level, message;
    // Timestamps are dropped, so lines compare by level and text alone.
    bool operator==(const Line& o) const { return level == o.level && message == o.message; }
};
// Lets gtest print Line values when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Line& l) { return out << "[" << l.level << "] " << l.message; }

std::vector<Line> parseLines(const std::string& text) {
    // The level field is five characters wide, so INFO and WARN carry a trailing blank.
    static const std::regex kLine(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(DEBUG|INFO |WARN |ERROR|FATAL)\] (.*)$)");
    std::vector<Line> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kLine)) lines.push_back({m[1], m[2]});
        else lines.push_back({"UNPARSED", line});
    }
    return lines;
}

// What the probe's "show:" step printed on standard error.
std::vector<std::string> shownFiles(const std::string& err) {
    std::vector<std::string> shown;
    // After each "<<<", the text up to the next ">>>" is taken, and the search resumes from that
    // ">>>".
    for (size_t at = err.find("<<<"); at != std::string::npos; at = err.find("<<<", at)) {
        const size_t end = err.find(">>>", at);
        shown.push_back(err.substr(at + 3, end - at - 3));
        at = end;
    }
    return shown;
}

// The first `count` lines of `text`.
std::string firstLines(const std::string& text, size_t count) {
    std::istringstream in(text);
    std::string lines, line;
    // Each line gets its newline back, so the result can be compared with the file's raw prefix; a
    // count of 0 gives "".
    for (size_t k = 0; k < count && std::getline(in, line); ++k) lines += line + "\n";
    return lines;
}

TEST(Logger, WritesTimeStampedLineToStdoutAndFileOnFirstWarn) {
    TempDir dir;
    // info comes before anything has been written and below the default level, so only the warning
    // appears, and the file holds exactly what standard output got.
    const ProcessResult r = runProbe({"info:before", "warn:hello"}, {}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(parseLines(r.out), (std::vector<Line>{{"WARN ", "hello"}}));
    EXPECT_EQ(readText(dir / "logs/varnu.log"), r.out);
    EXPECT_EQ(r.err, "");
}

TEST(Logger, RunWithoutWarningsLeavesEarlierLogAlone) {
    TempDir dir;
    dir.write("logs/varnu.log", std::string("earlier run\n"));
    // Without a warning the file is never opened, even with debug enabled, so the earlier run's
    // text stays.
    const ProcessResult r = runProbe({"info:x", "debug:y"}, {{"VARNU_LOG_LEVEL", "debug"}}, dir.path());
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(dir / "logs/varnu.log"), "earlier run\n");
}

// A repeat of the same text at the same level within 250 ms of the previous copy is counted, not
// written. The next different line, or a later repeat after the window, first writes "Previous
// message repeated N times" at the repeated level. A count still pending at exit is dropped. Of
// the VARNU_LOG_DEDUPE values tried, no, 0 and False turn collapsing off, and the rest leave it
// on. VARNU_LOG_DEDUPE_MS sets the window; 60001 is refused and the 250 ms default stays.
TEST(Logger, CollapsesRepeatsWithinASlidingWindow) {
    const std::string notice1 = "Previous message repeated 1 times";
    const std::string notice2 = "Previous message repeated 2 times";
    struct Case {
        const char* name;
        Env env;
        std::vector<std::string> steps;
        std::vector<Line> expected;
    } cases[] = {
        {"three quick repeats then another", {}, {"warn:a", "warn:a", "warn:a", "warn:b"},
         {{"WARN ", "a"}, {"WARN ", notice2}, {"WARN ", "b"}}},
        {"each repeat at the window's end moves it", {}, {"warn:a", "pass:250", "warn:a", "pass:250", "warn:a", "warn:b"},
         {{"WARN ", "a"}, {"WARN ", notice2}, {"WARN ", "b"}}},
        {"repeat after the window", {}, {"warn:a", "pass:251", "warn:a"}, {{"WARN ", "a"}, {"WARN ", "a"}}},
        {"same text at two levels", {}, {"warn:a", "error:a"}, {{"WARN ", "a"}, {"ERROR", "a"}}},
        {"empty text never collapses", {}, {"warn:", "warn:"}, {{"WARN ", ""}, {"WARN ", ""}}},
        {"count dropped at exit", {}, {"warn:a", "warn:a"}, {{"WARN ", "a"}}},
        {"notice at the repeated level before the same text", {}, {"error:a", "error:a", "pass:300", "error:a"},
         {{"ERROR", "a"}, {"ERROR", notice1}, {"ERROR", "a"}}},
        {"dedupe no", {{"VARNU_LOG_DEDUPE", "no"}}, {"warn:a", "warn:a"}, {{"WARN ", "a"}, {"WARN ", "a"}}},
        {"dedupe 0", {{"VARNU_LOG_DEDUPE", "0"}}, {"warn:a", "warn:a"}, {{"WARN ", "a"}, {"WARN ", "a"}}},
        {"dedupe False", {{"VARNU_LOG_DEDUPE", "False"}}, {"warn:a", "warn:a"}, {{"WARN ", "a"}, {"WARN ", "a"}}},
        {"dedupe off", {{"VARNU_LOG_DEDUPE", "off"}}, {"warn:a", "warn:a"}, {{"WARN ", "a"}}},
        {"dedupe yes", {{"VARNU_LOG_DEDUPE", "yes"}}, {"warn:a", "warn:a"}, {{"WARN ", "a"}}},
        {"dedupe empty", {{"VARNU_LOG_DEDUPE", ""}}, {"warn:a", "warn:a"}, {{"WARN ", "a"}}},
        {"window 1000", {{"VARNU_LOG_DEDUPE_MS", "1000"}}, {"warn:a", "pass:1000", "warn:a", "pass:1001", "warn:a"},
         {{"WARN ", "a"}, {"WARN ", notice1}, {"WARN ", "a"}}},
        {"window above the limit", {{"VARNU_LOG_DEDUPE_MS", "60001"}}, {"warn:a", "pass:251", "warn:a"},
         {{"WARN ", "a"}, {"WARN ", "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ProcessResult r = runProbe(onProbeClock(c.steps), c.env, dir.path());
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(parseLines(r.out), c.expected);
        // Standard output and the file must carry the same lines.
        EXPECT_EQ(parseLines(readText(dir / "logs/varnu.log")), c.expected);
    }
}

// Until the first line is written, the level in force is warn, or whatever setMinLevel stored;
// VARNU_LOG_LEVEL takes effect only from that first write on. So with DEBUG, "early" is dropped
// and "b" kept, and with error the first warning still gets through. Of the VARNU_LOG_STDOUT
// values tried, only 0 and 0ff stop the echo, and WARNING, Warning and "warn " all select warn.
TEST(Logger, ReadsEchoAndLevelSwitches) {
    struct Case {
        const char* name;
        Env env;
        std::vector<std::string> steps;
        std::vector<Line> expectedInFile;
        bool echoed;
    } cases[] = {
        {"stdout 0", {{"VARNU_LOG_STDOUT", "0"}}, {"warn:a"}, {{"WARN ", "a"}}, false},
        {"stdout 0ff", {{"VARNU_LOG_STDOUT", "0ff"}}, {"warn:a"}, {{"WARN ", "a"}}, false},
        {"stdout false", {{"VARNU_LOG_STDOUT", "false"}}, {"warn:a"}, {{"WARN ", "a"}}, true},
        {"stdout no", {{"VARNU_LOG_STDOUT", "no"}}, {"warn:a"}, {{"WARN ", "a"}}, true},
        {"level WARNING", {{"VARNU_LOG_LEVEL", "WARNING"}}, {"warn:a", "info:b", "warn:c"},
         {{"WARN ", "a"}, {"WARN ", "c"}}, true},
        {"level Warning", {{"VARNU_LOG_LEVEL", "Warning"}}, {"warn:a", "info:b"}, {{"WARN ", "a"}}, true},
        {"level with trailing blank", {{"VARNU_LOG_LEVEL", "warn "}}, {"warn:a", "info:b"}, {{"WARN ", "a"}}, true},
        {"level verbose", {{"VARNU_LOG_LEVEL", "verbose"}}, {"warn:a", "info:b"}, {{"WARN ", "a"}}, true},
        {"debug after the first warning", {{"VARNU_LOG_LEVEL", "DEBUG"}}, {"debug:early", "warn:a", "debug:b"},
         {{"WARN ", "a"}, {"DEBUG", "b"}}, true},
        {"error still lets the first warning through", {{"VARNU_LOG_LEVEL", "error"}},
         {"warn:a", "warn:b", "error:c"}, {{"WARN ", "a"}, {"ERROR", "c"}}, true},
        {"stored minimum level", {}, {"min:debug", "debug:a", "info:b"}, {{"DEBUG", "a"}, {"INFO ", "b"}}, true},
        {"set-up applies the variable over a stored level", {{"VARNU_LOG_LEVEL", "error"}},
         {"min:debug", "debug:a", "warn:b", "error:c"}, {{"DEBUG", "a"}, {"ERROR", "c"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ProcessResult r = runProbe(c.steps, c.env, dir.path());
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(parseLines(readText(dir / "logs/varnu.log")), c.expectedInFile);
        // echoed means standard output got anything at all; when it did, it must equal the file
        // byte for byte.
        EXPECT_EQ(!r.out.empty(), c.echoed);
        if (c.echoed) {
            EXPECT_EQ(r.out, readText(dir / "logs/varnu.log"));
        }
    }
    TempDir dir;
    // VARNU_LOG_FILE changes the file's name inside logs, not the folder.
    runProbe({"warn:a"}, {{"VARNU_LOG_FILE", "mine.log"}}, dir.path());
    EXPECT_EQ(parseLines(readText(dir / "logs/mine.log")), (std::vector<Line>{{"WARN ", "a"}}));
}

// Below error, lines wait in the buffer and reach the file on the first write made 250 ms or more
// after the last flush. VARNU_LOG_FLUSH_MS changes that interval: 0 flushes each line, 10000 is
// accepted, a leading blank is allowed, and 20000 or a non-number leaves 250. An error flushes
// itself and anything waiting. flushIfDue flushes only once the interval has passed.
TEST(Logger, FlushesLowLevelsByIntervalAndErrorsAtOnce) {
    // "show" reads the file while the process still runs: what it sees was flushed.
    const std::string show = "show:logs/varnu.log";
    struct Case {
        const char* name;
        const char* flushMs;  // nullptr: unset
        std::vector<std::string> steps;
        std::vector<size_t> linesVisibleAtEachShow;
    } cases[] = {
        {"default waits its whole interval", nullptr,
         {"warn:a", show, "pass:249", "warn:b", show, "pass:1", "warn:c", show}, {0, 0, 3}},
        {"0 flushes every line", "0", {"warn:a", show}, {1}},
        {"above the limit keeps 250", "20000", {"warn:a", "pass:249", "warn:b", show, "pass:1", "warn:c", show}, {0, 3}},
        {"not a number keeps 250", "abc", {"warn:a", "pass:249", "warn:b", show, "pass:1", "warn:c", show}, {0, 3}},
        {"10000 is taken", "10000", {"warn:a", "pass:9999", "warn:b", show, "pass:1", "warn:c", show}, {0, 3}},
        {"leading blank", " 40", {"warn:a", show, "pass:39", "warn:b", show, "pass:1", "warn:c", show}, {0, 0, 3}},
        {"errors at once", "10000", {"error:a", show, "error:b", show}, {1, 2}},
        {"an error flushes what waits", "10000", {"warn:a", show, "error:b", show}, {0, 2}},
        {"flushIfDue only once the interval passed", nullptr,
         {"warn:a", "flush", show, "pass:249", "flush", show, "pass:1", "flush", show}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Env env;
        if (c.flushMs) env["VARNU_LOG_FLUSH_MS"] = c.flushMs;
        const ProcessResult r = runProbe(onProbeClock(c.steps), env, dir.path());
        ASSERT_EQ(r.exitCode, 0);
        const std::vector<std::string> shown = shownFiles(r.err);
        ASSERT_EQ(shown.size(), c.linesVisibleAtEachShow.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            // Standard output gets every line, so the first N of its lines are what the file
            // should show at that point.
            EXPECT_EQ(shown[i], firstLines(r.out, c.linesVisibleAtEachShow[i])) << "show " << i;
        }
    }
}

// Without "clock", the logger uses the real steady clock; the sleeps check that its intervals are
// measured there too.
TEST(Logger, MeasuresItsIntervalsOnTheSteadyClock) {
    // On the real clock, 300 ms lies past both default intervals and seconds inside the longer
    // ones, so no busy machine changes what comes out.
    const std::string show = "show:logs/varnu.log";
    struct Case {
        const char* name;
        Env env;
        std::vector<std::string> steps;
        std::vector<Line> written;
        size_t linesVisibleBeforeExit;
    } cases[] = {
        {"past the defaults", {}, {"warn:a", "sleep:300", "warn:a", show}, {{"WARN ", "a"}, {"WARN ", "a"}}, 2},
        {"well inside a minute's window and ten seconds' flush",
         {{"VARNU_LOG_DEDUPE_MS", "60000"}, {"VARNU_LOG_FLUSH_MS", "10000"}},
         {"warn:a", "sleep:300", "warn:a", "warn:b", show},
         {{"WARN ", "a"}, {"WARN ", "Previous message repeated 1 times"}, {"WARN ", "b"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ProcessResult r = runProbe(c.steps, c.env, dir.path());
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(parseLines(readText(dir / "logs/varnu.log")), c.written);
        EXPECT_EQ(shownFiles(r.err), std::vector<std::string>{firstLines(r.out, c.linesVisibleBeforeExit)});
    }
}

TEST(Logger, WritesAgainAfterAFailedWrite) {
    // The disk fills up under one long line and has room again for the next: the file and
    // standard output (a file here too) both take the next line.
    TempDir dir;
    const std::string longLine(500, 'x');
    // With 300 bytes allowed per file, the 500-character line cannot fully fit; after "limit:0"
    // removes the limit, the next line must reach both the file and standard output. What the file
    // holds between the first and the last line is left unchecked.
    const ProcessResult r =
        runProbe({"error:first", "limit:300", "error:" + longLine, "limit:0", "error:after the disk had room again"},
                 {}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Line> file = parseLines(readText(dir / "logs/varnu.log"));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.front(), (Line{"ERROR", "first"}));
    EXPECT_EQ(file.back(), (Line{"ERROR", "after the disk had room again"}));
    EXPECT_NE(r.out.find("[ERROR] after the disk had room again\n"), std::string::npos) << r.out;
}

TEST(Logger, RedactsHomeInLines) {
    TempDir dir;
    // HOME has a trailing slash and the text uses backslashes, yet "\home\ann" is replaced, while
    // /home/anna is a different name and stays.
    const ProcessResult r = runProbe({"warn:\\home\\ann\\data and /home/anna/x"}, {{"HOME", "/home/ann/"}}, dir.path());
    EXPECT_EQ(parseLines(r.out), (std::vector<Line>{{"WARN ", "~\\data and /home/anna/x"}}));
}

// The fallback folders matter only when the working directory refuses the log file, which
// needs a user other than root.
TEST(Logger, FallsBackToOneFolderWhenWorkingDirectoryRefuses) {
    TempDir dir;
    const std::string cwd = dir.mkdir("readonly");
    const std::string home = dir.mkdir("home");
    const std::string state = dir.mkdir("state");
    const std::string tmp = dir.mkdir("tmp");
    const std::string uid = std::to_string(varnu::test::otherUserId());
    // The probe runs as another user, for whom the 0555 working folder refuses a logs folder, so
    // the fallbacks are used.
    dir.openToEveryone();
    ::chmod(cwd.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);  // cannot create the uncreatable config root below

    struct Case {
        const char* name;
        Env env;
        std::string expectedFile;   // empty: no log file anywhere
        std::string expectedNotice;
    } cases[] = {
        {"home", {{"HOME", home}}, home + "/.local/state/varnu/logs/varnu.log",
         "varnu: writing the log to ~/.local/state/varnu/logs/varnu.log\n"},
        {"state home", {{"XDG_STATE_HOME", state}, {"HOME", home}}, state + "/varnu/logs/varnu.log",
         "varnu: writing the log to " + state + "/varnu/logs/varnu.log\n"},
        {"config root that cannot be created", {{"VARNU_CONFIG_ROOT", dir / "nope"}, {"HOME", home}}, "", ""},
        {"private temporary folder", {{"TMPDIR", tmp}}, tmp + "/varnu-logs-" + uid + "/varnu.log",
         "varnu: writing the log to " + tmp + "/varnu-logs-" + uid + "/varnu.log\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runProbe({"warn:a"}, c.env, cwd, /*asOtherUser=*/true);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(parseLines(r.out), (std::vector<Line>{{"WARN ", "a"}}));
        EXPECT_EQ(r.err, c.expectedNotice);
        if (!c.expectedFile.empty()) {
            EXPECT_EQ(readText(c.expectedFile), r.out);
        }
    }
    // Nothing was made in the working folder or at the config root.
    EXPECT_FALSE(fs::exists(cwd + "/logs"));
    EXPECT_FALSE(fs::exists(dir / "nope"));
    struct stat info {};
    ASSERT_EQ(::stat((tmp + "/varnu-logs-" + uid).c_str(), &info), 0);
    // The per-user temporary folder is private to its owner: mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Logger, RefusesTemporaryFolderPlantedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a folder for another user";
    TempDir dir;
    const std::string cwd = dir.mkdir("readonly");
    const std::string tmp = dir.mkdir("tmp");
    const std::string victim = dir.mkdir("victim");
    const std::string planted = tmp + "/varnu-logs-" + std::to_string(varnu::test::otherUserId());
    dir.openToEveryone();
    ::chmod(cwd.c_str(), 0555);

    // First plant: a link at the expected temporary folder that points to another folder.
    fs::create_directory_symlink(victim, planted);
    ProcessResult r = runProbe({"warn:a"}, {{"TMPDIR", tmp}}, cwd, true);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parseLines(r.out), (std::vector<Line>{{"WARN ", "a"}}));
    // The link is refused: no file appears in the victim folder and no notice is printed, though
    // standard output still gets the line.
    EXPECT_FALSE(fs::exists(victim + "/varnu.log"));

    fs::remove(planted);
    // Second plant: a real folder owned by root and open to all, which is refused too.
    fs::create_directory(planted);  // owned by root, open to all
    fs::permissions(planted, fs::perms::all);
    r = runProbe({"warn:a"}, {{"TMPDIR", tmp}}, cwd, true);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(planted + "/varnu.log"));
}

TEST(RedactHomeDir, ReplacesWholeHomeFolderOnly) {
    struct Case {
        const char* text;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/ann/log", "/home/ann", "~/log"},
        {"/x/home/ann/y", "/home/ann", "/x~/y"},
        {"/home/anna/log", "/home/ann", "/home/anna/log"},
        {"/home/ann.old", "/home/ann", "/home/ann.old"},
        {"/home/ann", "/home/ann", "~"},
        {"at /home/ann: done", "/home/ann", "at ~: done"},
        {"\\home\\ann\\data", "/home/ann/", "~\\data"},
        {"/home/ann/x", "/home/ann//", "~/x"},
        {"/Home/Ann/x", "/home/ann", "/Home/Ann/x"},
        {"/home/ann\xC3\xA9", "/home/ann", "/home/ann\xC3\xA9"},
        {"/home/ann /home/ann", "/home/ann", "~ ~"},
        {"/anything", "/", "/anything"},
        {"/anything", "", "/anything"},
        {"//x", "//", "~/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " with home " + c.home);
        EXPECT_EQ(redactHomeDir(c.text, c.home), c.expected);
    }
}

}  // namespace

// In this process: the test programs' logger writes every level (see test_main.cpp).
TEST(LoggerListener, GetsTheLinesAtItsLevelUntilItIsRemoved) {
    varnu::Logger& logger = varnu::Logger::instance();
    std::vector<std::string> heard;
    // The listener is called for lines at Warn and above, so the Info line is skipped.
    const uint64_t key = logger.addListener(varnu::LogLevel::Warn, [&](const std::string& line) { heard.push_back(line); });
    logger.log(varnu::LogLevel::Info, "listener: below its level");
    logger.log(varnu::LogLevel::Warn, "listener: a warning");
    logger.log(varnu::LogLevel::Error, "listener: an error");
    logger.removeListener(key);
    logger.log(varnu::LogLevel::Error, "listener: after it was removed");
    EXPECT_EQ(heard, (std::vector<std::string>{"listener: a warning", "listener: an error"}));

    // Once removal returns, no thread calls the sink any more, however many lines the threads
    // go on to log.
    const varnu::test::StreamCapture quiet(std::cout);
    std::atomic<int> calls{0};
    std::atomic<int> logged{0};
    std::atomic<bool> stop{false};
    const uint64_t busy = logger.addListener(varnu::LogLevel::Warn, [&](const std::string&) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads log warnings without pause, so removal happens while calls to the sink may
        // be in flight.
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                logger.log(varnu::LogLevel::Warn, "listener: thread " + std::to_string(t) + " line " + std::to_string(i));
                ++logged;
            }
        });
    }
    // Removal waits until the sink has run at least 100 times, so it surely races with active
    // logging.
    EXPECT_TRUE(varnu::test::waitFor([&] { return calls.load() >= 100; }));
    logger.removeListener(busy);
    // Taken right after removeListener returns: any call still running then would raise calls
    // later and fail the check at the end.
    const int atRemoval = calls.load();
    const int loggedAtRemoval = logged.load();
    // At least 400 more lines are logged after removal, giving any late call time to show.
    EXPECT_TRUE(varnu::test::waitFor([&] { return logged.load() >= loggedAtRemoval + 400; }));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(calls.load(), atRemoval);
}
