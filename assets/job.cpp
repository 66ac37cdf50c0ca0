/*
 * Runs a build on a worker thread while other threads read its state. start resets rows and log
 * under the mutex and launches run, which reports through appendLog, setRow, logSink and
 * stageProgress. currentStage, progress, logLines and stages return copies taken under the same
 * mutex. The atomic flags running, finished, succeeded and stopRequested are read and set without
 * the lock, and stop only raises stopRequested without waiting.
 */
#include "assets/job.h"

#include <exception>
#include <utility>

namespace varnu::assets {

Job::Job(JobServices services) : services(std::move(services)) {}

// The stop flag is raised before the join, and the join keeps the thread, which runs a member
// function on this object, from outliving it.
Job::~Job() {
    stopRequested.exchange(true);
    if (worker.joinable()) worker.join();
}

void Job::start(const Profile& profile, std::string gameDir, std::string secondDir, std::string outputDir,
                bool hasCataclysm, bool hasLegion) {
    // A start while a build runs is ignored, and a finished worker is joined first, since
    // assigning to a still-joinable std::thread calls std::terminate.
    if (running.load()) return;
    if (worker.joinable()) worker.join();
    std::vector<StageRow> newRows = makeStageRows(profile, hasCataclysm, hasLegion);
    {
        std::lock_guard<std::mutex> lock(mutex);
        rows = std::move(newRows);
        log.clear();
        stageIndex = 0;
        stageName.clear();
    }
    running.exchange(true);
    finished.exchange(false);
    succeeded.exchange(false);
    stopRequested.exchange(false);
    try {
        worker = std::thread(&Job::run, this, profile, std::move(gameDir), std::move(secondDir), std::move(outputDir),
                             hasCataclysm, hasLegion);
    } catch (const std::exception& e) {
        // Without a thread nobody else would ever clear running, and the window would wait on
        // a build that never began.
        appendLog(std::string("Could not start the build: ") + e.what());
        succeeded.exchange(false);
        finished.exchange(true);
        running.exchange(false);
    }
}

void Job::stop() { stopRequested.exchange(true); }

std::string Job::currentStage() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stageName;
}

float Job::progress() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (rows.empty()) return 0.0f;
    // Each row is worth an equal share, and the current stage's clamped fraction fills one more
    // share. For example, 4 rows with 1 done and stageProgress 0.5 give 0.25 + 0.125 = 0.375.
    const float step = 1.0f / static_cast<float>(rows.size());
    size_t done = 0;
    for (const StageRow& row : rows) done += row.done ? 1 : 0;
    float fraction = stageProgress.load();
    if (fraction < 0.0f) fraction = 0.0f;
    if (fraction > 1.0f) fraction = 1.0f;
    return static_cast<float>(done) * step + fraction * step;
}

std::vector<std::string> Job::logLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::vector<StageRow> Job::stages() const {
    std::lock_guard<std::mutex> lock(mutex);
    return rows;
}

void Job::appendLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
}

void Job::setRow(size_t index, bool ok) {
    std::lock_guard<std::mutex> lock(mutex);
    // An index past the rows is ignored rather than written.
    if (index >= rows.size()) return;
    rows[index].done = true;
    rows[index].ok = ok;
}

LogSink Job::logSink() {
    // The sink captures this, so it must not be called after the Job is destroyed.
    return [this](const std::string& line) { appendLog(line); };
}

}  // namespace varnu::assets
