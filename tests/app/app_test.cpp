/*
 * Tests App: the default data folder worked out from HOME and XDG_DATA_HOME, the fallback to the
 * working folder's Data, what examining the game folder refreshes and clears, when assets count as
 * ready, and the order in which destruction stops the pack worker and the job. ScopedEnv puts each
 * environment change back when its case ends. nap paces the polling loops. Several tests set App's
 * public fields by hand and start its job with stubbed services, so each stage's outcome is chosen
 * by the test.
 */
#include "app/app.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/assets/job_testing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_folder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::planOf;
using varnu::test::step;
using varnu::test::succeedingServices;
using varnu::test::TempDir;
using varnu::test::waitFor;
using varnu::test::waitUntilEnded;

namespace {

/// Sets (or unsets, for nullopt) an environment variable while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // getenv returns null for an unset variable, which leaves previous_ empty so the
        // destructor unsets it again. The value is copied at once because a later setenv may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            // The 1 overwrites any value already there.
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back exactly what the constructor found. Two of these declared in a loop body are
    // undone in reverse order on every pass, so each case starts from the environment the test
    // began with.
    ~ScopedEnv() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the caller's pointer is kept, so the name must outlive the object; the string literals
    // passed here do.
    const char* name_;
    std::optional<std::string> previous_;
};

// A one millisecond sleep that lets the busy-wait loops below yield instead of spinning.
void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

TEST(App, DefaultDataDirFollowsHomeAndXdgDataHome) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> xdg;
        std::string expected;
    };
    // Only a non-empty XDG_DATA_HOME wins, with varnu/Data after it; an empty one falls back to
    // HOME/.local/share. With HOME unset or empty the result is empty, even when XDG_DATA_HOME is
    // set.
    const Case cases[] = {
        {"home only", "/home/ann", std::nullopt, "/home/ann/.local/share/varnu/Data"},
        {"xdg wins", "/home/ann", "/data/ann", "/data/ann/varnu/Data"},
        {"empty xdg", "/home/ann", "", "/home/ann/.local/share/varnu/Data"},
        {"no home, xdg set", std::nullopt, "/data/ann", ""},
        {"empty home", "", "/data/ann", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so both variables are restored before the next case sets them.
        ScopedEnv home("HOME", c.home);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(defaultDataDir().string(), c.expected);
    }
}

TEST(App, DefaultOutputFallsBackToTheWorkingFoldersData) {
    TempDir dir;
    const std::string gone = dir.mkdir("gone");
    // With HOME unset, defaultDataDir gives an empty path, as the previous test shows, so only the
    // working-folder fallback is left.
    ScopedEnv home("HOME", std::nullopt);
    // Runs inside `gone`, so removing that folder later leaves the process in a working folder
    // that no longer exists.
    varnu::test::WorkingFolder inside(gone);
    App app;
    EXPECT_TRUE(app.outputPath.text.empty());  // the constructor leaves it to setDefaultOutput
    app.setDefaultOutput();
    EXPECT_EQ(app.outputPath.text, (fs::current_path() / "Data").string());
    EXPECT_EQ(outputFolderOf(app), app.outputPath.text);

    // A working folder removed under the program gives an empty default, not an exception.
    fs::remove(gone);
    app.setDefaultOutput();
    EXPECT_EQ(app.outputPath.text, "");
    EXPECT_EQ(outputFolderOf(app), "");
}

TEST(App, ExaminingInspectsBothFoldersAndForgetsTheCheck) {
    TempDir dir;
    App app;
    app.gamePath.setText(dir / "missing");
    app.secondPath.setText(dir.path());
    // A stale check result set by hand, so the test can show that examining clears it.
    app.secondChecked = true;
    app.secondCheckMessage = "no build config under somewhere";
    app.examineGameFolder();
    EXPECT_EQ(app.gameInspection.status, varnu::InstallStatus::FolderMissing);
    EXPECT_EQ(app.gameInspection.message, "That folder does not exist.");
    EXPECT_EQ(app.secondInspection.status, varnu::InstallStatus::NoGame);
    EXPECT_FALSE(app.secondInspection.message.empty());
    EXPECT_FALSE(app.secondChecked);
    EXPECT_EQ(app.secondCheckMessage, "");

    // An empty game path reads as NoGame with no message, unlike a path to a missing folder.
    app.gamePath.setText("");
    app.examineGameFolder();
    EXPECT_EQ(app.gameInspection.status, varnu::InstallStatus::NoGame);
    EXPECT_EQ(app.gameInspection.message, "");
}

TEST(App, AssetsAreReadyOnlyAfterABuildWhoseEveryStageSucceeded) {
    TempDir dir;
    std::atomic<bool> release{false};
    JobServices services = succeedingServices();
    // Blocks until the test releases it, holding the job mid-run so assetsReady can be checked
    // while the build is still going.
    services.resample = [&release](const FoliageScan&, int32_t, const varnu::LogSink&, const std::atomic<bool>*) {
        while (!release.load()) nap();
        return ResampleCounts{};
    };
    App app(services);
    EXPECT_FALSE(app.assetsReady());
    app.buildStarted = true;
    app.job.start(planOf({step(StepKind::Sharpen, "Sharper")}), "", "", dir.path(), false, false);
    EXPECT_FALSE(app.assetsReady());
    release = true;
    // ASSERT stops the test here rather than reading a job that is still running.
    ASSERT_TRUE(waitUntilEnded(app.job));
    EXPECT_TRUE(app.assetsReady());

    // Failing the only stage lets the job end with finished set, yet assets must still not count
    // as ready.
    services.extract = [](const varnu::tools::Extractor::Options&, varnu::tools::ExtractionCounts&) {
        return false;
    };
    App failing(services);
    failing.buildStarted = true;
    failing.job.start(planOf({step(StepKind::Extract, "Extract")}), "", "", dir.path(), false, false);
    ASSERT_TRUE(waitUntilEnded(failing.job));
    EXPECT_TRUE(failing.job.finished.load());
    EXPECT_FALSE(failing.assetsReady());
}

TEST(App, DestructionJoinsThePackWorkerBeforeTheJob) {
    TempDir dir;
    std::atomic<bool> jobWaiting{false};
    std::atomic<bool> packEnded{false};
    std::atomic<bool> packEndedBeforeJobStopped{false};
    JobServices services = succeedingServices();
    // Signals that the job is waiting, then waits for the job's stop flag. When stopped, it
    // records whether the pack worker had already ended.
    services.resample = [&](const FoliageScan&, int32_t, const varnu::LogSink&, const std::atomic<bool>* stop) {
        jobWaiting = true;
        while (!stop->load()) nap();
        packEndedBeforeJobStopped = packEnded.load();
        return ResampleCounts{};
    };
    {
        App app(services);
        app.job.start(planOf({step(StepKind::Sharpen, "Sharper")}), "", "", dir.path(), false, false);
        // The job must already be inside resample before the worker starts, so that destruction
        // finds both running.
        ASSERT_TRUE(waitFor([&] { return jobWaiting.load(); }));
        // Stands in for the pack worker: it waits for stopWorker and then takes 20 ms to end,
        // which gives a job stopped first time to see packEnded still false.
        app.worker = std::thread([&app, &packEnded] {
            while (!app.stopWorker.load()) nap();
            // Slow to wind down: a job joined first would be stopped before this ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            packEnded = true;
        });
    }
    // Both checks run after the App's scope has closed, so its destructor has returned.
    EXPECT_TRUE(packEnded.load());
    EXPECT_TRUE(packEndedBeforeJobStopped.load());
}
