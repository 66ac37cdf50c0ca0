#pragma once

// One build, run on a thread of its own: the stages of a plan in order (extraction, model
// imports, foliage sharpening), with what the window shows of it. The UI thread starts, stops
// and reads the job; the job thread writes it.
//
// Lifecycle: Idle (never started) -> Running (start) -> Finished (the run's end step stores
// succeeded, then finished = true, then running = false; for a moment both flags are set).
// start is ignored while Running. A stop is noticed before each stage and, inside sharpening
// and import, between files; an extraction that has begun runs to its end. A run the user
// stopped never ends as succeeded.
//
// The log holds the job's own lines and, under each stage's heading, the reasons its work gave
// on the console: what it printed on standard error and logged at warning level or above.
//
// No exception leaves the job thread: a stage that throws is logged as failed and counts as
// such, and the run always ends through its end step, so running is always cleared.
//
// An extraction in which files failed is incomplete: the log says how many, the build carries on
// with what was extracted (the extraction is required only to have run), and it does not end as
// succeeded.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/job_services.h"
#include "assets/profile.h"
#include "assets/stage_rows.h"

namespace varnu::assets {

class Job {
public:
    /// A job over the real extraction, sharpening and import.
    Job() = default;
    /// A job whose stages call `services` in place of the real ones.
    explicit Job(JobServices services);
    /// Asks a running build to stop and waits for its thread: until the running stage reaches
    /// its next stop check, or until an extraction that has begun is through.
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    /// Begins a build of `profile`: rebuilds the stage list, empties the log and starts the job
    /// thread, after joining the thread of a finished earlier build. Ignored while a build runs.
    /// `gameDir` is the game's data folder, `secondDir` the second installation, `outputDir` the
    /// output folder. When the thread cannot be started, the job is left finished, not running
    /// and not succeeded, with a line in the log saying why.
    void start(const Profile& profile, std::string gameDir, std::string secondDir, std::string outputDir,
               bool hasCataclysm, bool hasLegion);
    /// Asks the build to stop; returns at once.
    void stop();

    /// The name of the running stage; empty before the first stage and after the run.
    std::string currentStage() const;
    /// (stages done + the running stage's fraction clamped to 0..1) / number of stages; 0 without
    /// stages. May exceed 1 for a moment between stages; the progress bar clamps it.
    float progress() const;
    /// Every line the build has written, oldest first.
    std::vector<std::string> logLines() const;
    /// The stage list.
    std::vector<StageRow> stages() const;
    /// Appends one line to the log.
    void appendLog(const std::string& line);

    /// The body of the job thread: runs the stages and ends through the end step. Public as the
    /// thread's entry; only start calls it. The two flags are not read: the rows already say
    /// which stages can run.
    void run(Profile profile, std::string gameDir, std::string secondDir, std::string outputDir, bool hasCataclysm,
             bool hasLegion);

    // Read directly, without the mutex, by the window.
    std::atomic<bool> running{false};    // a build has been started and has not ended
    std::atomic<bool> finished{false};   // the last build has ended
    std::atomic<bool> succeeded{false};  // the last build ended with every stage ok

private:
    /// How a stage ended: its work all done; run to its end without all of it (the stages after
    /// it still have what it did); or not done.
    enum class StageEnd { Done, Incomplete, Failed };

    bool runStages(const Profile& profile, const std::string& gameDir, const std::string& secondDir,
                   const std::string& outputDir, bool& stopWritten);
    StageEnd runStage(const Profile& profile, const ProfileStep& step, const std::string& gameDir,
                      const std::string& secondDir, const std::string& outputDir);
    StageEnd extractionStage(const ProfileStep& step, const std::string& gameDir, const std::string& outputDir);
    bool sharpeningStage(const Profile& profile, const std::string& outputDir);
    bool importStage(const Profile& profile, const ProfileStep& step, const std::string& secondDir,
                     const std::string& outputDir);
    bool importFrom(ModelSource& source, const ProfileStep& step, const std::string& root);
    void endRun(bool allOk, bool stopWritten) noexcept;
    void setRow(size_t index, bool ok);
    LogSink logSink();

    JobServices services;

    mutable std::mutex mutex;        // guards rows, log, stageName and stageIndex
    std::vector<StageRow> rows;
    std::vector<std::string> log;
    std::string stageName;
    uint64_t stageIndex = 0;
    std::atomic<float> stageProgress{0.0f};  // fraction 0..1 of the running stage
    std::thread worker;
    std::atomic<bool> stopRequested{false};
};

}  // namespace varnu::assets
