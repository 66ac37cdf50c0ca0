/*
 * Tests for Job: its idle state before any start, how progress combines finished stages with the
 * running fraction, a restart after a finished build, a start ignored while a build runs, the
 * destructor stopping a build, and a refused thread. Each test swaps stage services from
 * succeedingServices for fakes. Gate lets a fake block mid-stage while the test inspects the job
 * from its own thread.
 */
#include "assets/job.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/assets/job_testing.h"
#include "tests/support/process.h"

using namespace varnu::assets;
using varnu::test::planOf;
using varnu::test::step;
using varnu::test::succeedingServices;
using varnu::test::waitUntilEnded;

namespace {

/// An extraction that holds its stage until the test opens the gate.
struct Gate {
    // Set by the fake stage once it reaches its blocking point; open is set by the test to let it
    // go on.
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};

    // Polls entered through waitFor and returns its result, so a stage that never starts fails the
    // assertion.
    bool waitEntered() const {
        return varnu::test::waitFor([this] { return entered.load(); });
    }
};

}  // namespace

TEST(Job, NeverStartedIsIdleAndGoesAtOnce) {
    Job job;
    EXPECT_FALSE(job.running.load());
    EXPECT_FALSE(job.finished.load());
    EXPECT_FALSE(job.succeeded.load());
    EXPECT_EQ(job.progress(), 0.0f);
    EXPECT_EQ(job.currentStage(), "");
    EXPECT_TRUE(job.logLines().empty());
    EXPECT_TRUE(job.stages().empty());
}

TEST(Job, ProgressCountsDoneStagesAndClampsTheRunningFraction) {
    // The lambda is built before the Job exists, so it reaches the job through this pointer, which
    // is filled in once built is constructed.
    Job* job = nullptr;
    std::vector<float> seen;
    std::string stageSeen;
    JobServices services = succeedingServices();
    services.extract = [&](const varnu::tools::Extractor::Options& options, varnu::tools::ExtractionCounts&) {
        options.progress(0, 0);  // nothing to extract yet: ignored
        seen.push_back(job->progress());
        options.progress(1, 2);
        seen.push_back(job->progress());
        options.progress(14, 2);  // a fraction of 7 counts as 1
        seen.push_back(job->progress());
        stageSeen = job->currentStage();
        return true;
    };
    Job built(services);
    job = &built;
    built.start(planOf({step(StepKind::Sharpen, "First"), step(StepKind::Extract, "Second", Need::Game, "wotlk"),
                        step(StepKind::Sharpen, "Third")}),
                "/game", "", "/out", false, false);
    ASSERT_TRUE(waitUntilEnded(built));
    ASSERT_EQ(seen.size(), 3u);
    // With three stages, "First" is done and the extraction is stage two: 0/0 leaves 1/3, 1 of 2
    // gives (1 + 0.5) / 3 = 0.5, and 14 of 2 is clamped to 1, giving (1 + 1) / 3 = 2/3.
    EXPECT_FLOAT_EQ(seen[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(seen[1], 0.5f);
    EXPECT_FLOAT_EQ(seen[2], 2.0f / 3.0f);
    EXPECT_EQ(stageSeen, "Second");
    // Once the build has ended, no stage is reported as current.
    EXPECT_EQ(built.currentStage(), "");
    // The empty call took no report: the first real one wrote the line, the next came too soon.
    std::vector<std::string> fileLines;
    // Only the extraction's count reports contain " files".
    for (const std::string& line : built.logLines()) {
        if (line.find(" files") != std::string::npos) fileLines.push_back(line);
    }
    EXPECT_EQ(fileLines, std::vector<std::string>{"    1 / 2 files"});
}

TEST(Job, RestartsAfterAFinishedBuildAndIgnoresStartWhileRunning) {
    Gate gate;
    bool firstRun = true;
    JobServices services = succeedingServices();
    services.extract = [&](const varnu::tools::Extractor::Options&, varnu::tools::ExtractionCounts&) {
        // The first run fails its required extraction, which ends the build unsucceeded with the
        // stop line checked below.
        if (firstRun) return false;
        gate.entered = true;
        while (!gate.open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    Job job(services);
    const Profile failing = planOf({step(StepKind::Extract, "Extract A", Need::Game, "wotlk")});
    job.start(failing, "/game", "", "/out", false, false);
    ASSERT_TRUE(waitUntilEnded(job));
    EXPECT_TRUE(job.finished.load());
    EXPECT_FALSE(job.succeeded.load());
    EXPECT_EQ(job.logLines().back(), "    this one is required - stopping here");

    firstRun = false;
    const Profile second = planOf({step(StepKind::Extract, "Extract B", Need::Game, "wotlk"),
                                   step(StepKind::Sharpen, "Sharpen B")});
    job.start(second, "/game", "", "/out", false, false);
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_TRUE(job.running.load());
    EXPECT_FALSE(job.finished.load());
    EXPECT_FALSE(job.succeeded.load());
    const std::vector<std::string> logBefore = job.logLines();
    const std::vector<StageRow> rowsBefore = job.stages();
    ASSERT_EQ(rowsBefore.size(), 2u);
    EXPECT_EQ(rowsBefore[0].name, "Extract B");
    ASSERT_GE(logBefore.size(), 2u);
    // The stage header is the second log line, numbered by position and stage count.
    EXPECT_EQ(logBefore[1], "=== [1/2] Extract B");

    // The second build is still held in the gate, so this start must change neither the log nor
    // the stage rows.
    job.start(failing, "/elsewhere", "", "/out", false, false);  // ignored
    EXPECT_EQ(job.logLines(), logBefore);
    EXPECT_EQ(job.stages().size(), 2u);
    EXPECT_EQ(job.stages()[0].name, "Extract B");
    EXPECT_TRUE(job.running.load());

    gate.open = true;
    ASSERT_TRUE(waitUntilEnded(job));
    EXPECT_TRUE(job.finished.load());
    EXPECT_TRUE(job.succeeded.load());
    EXPECT_EQ(job.logLines().back(), "    done");
}

TEST(Job, DestructorStopsARunningBuildAndWaitsForIt) {
    Gate gate;
    std::atomic<bool> sawStop{false};
    JobServices services = succeedingServices();
    // The fake only returns once the stop flag is raised, so it can end only if the job signals
    // stop.
    services.resample = [&](const FoliageScan&, int32_t, const varnu::LogSink&, const std::atomic<bool>* stop) {
        gate.entered = true;
        while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = true;
        return ResampleCounts{};
    };
    auto job = std::make_unique<Job>(services);
    job->start(planOf({step(StepKind::Sharpen, "Sharper foliage")}), "", "", "/out", false, false);
    ASSERT_TRUE(gate.waitEntered());
    // Destroying the job must raise stop and wait for the thread; sawStop being true right after
    // shows both happened.
    job.reset();
    EXPECT_TRUE(sawStop.load());
}

TEST(Job, AThreadThatCannotStartLeavesTheJobFinished) {
    // Root may exceed the process limit, so only another user sees the thread refused.
    const int code = varnu::test::runAsOtherUser([] {
        // A process limit of zero makes creating the build thread fail for this user.
        const rlimit none{0, 0};
        // Each failed check returns its own code, so the parent's EXPECT_EQ shows which one broke.
        if (setrlimit(RLIMIT_NPROC, &none) != 0) return 10;
        Job job(succeedingServices());
        job.start(planOf({step(StepKind::Sharpen, "Sharper foliage")}), "", "", "/out", false, false);
        if (job.running.load()) {
            waitUntilEnded(job);
            return 11;
        }
        if (!job.finished.load() || job.succeeded.load()) return 12;
        const std::vector<std::string> log = job.logLines();
        // rfind with position 0 tests for a prefix: the log must be exactly this one error line.
        if (log.size() != 1 || log[0].rfind("Could not start the build: ", 0) != 0) return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
}
