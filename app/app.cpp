/*
 * Finds the default output folder from the environment or the working folder, and holds App's
 * small methods: teardown that stops the pack worker, re-inspection of both installation folders,
 * and the build-ready test that reads the job's atomic flags.
 */
#include "app/app.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

/// The variable's value; empty when it is unset or empty.
std::string environment(const char* name) {
    // getenv gives null for an unset variable, and both null and an empty value come back as an
    // empty string, so callers need test only empty().
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

fs::path defaultDataDir() {
    const std::string home = environment("HOME");
    // HOME is tested first, so XDG_DATA_HOME alone still gives an empty path, and setDefaultOutput
    // then falls back to the working folder.
    if (home.empty()) return {};
    const std::string xdg = environment("XDG_DATA_HOME");
    if (!xdg.empty()) return fs::path(xdg) / "varnu" / "Data";
    return fs::path(home) / ".local" / "share" / "varnu" / "Data";
}

std::string workingDataFolder() {
    std::error_code error;
    const fs::path working = fs::current_path(error);
    if (error) return {};
    return (working / "Data").string();
}

App::App(JobServices services) : job(std::move(services)) {}

App::~App() {
    // The flag is raised before the join so that a worker polling it can return; join runs only
    // for a started thread, because joining an unstarted one throws.
    stopWorker.exchange(true);
    if (worker.joinable()) worker.join();
    // The job's own destructor, run after this body, stops and joins the job thread.
}

void App::examineGameFolder() {
    gameInspection = inspectFolder(gamePath.text);
    secondInspection = inspectFolder(secondPath.text);
    // Both folders are inspected again together, so any change to either field clears the check
    // result.
    secondChecked = false;
    secondCheckMessage.clear();
}

void App::setDefaultOutput() {
    const fs::path data = defaultDataDir();
    outputPath.setText(data.empty() ? workingDataFolder() : data.string());
}

bool App::assetsReady() const { return buildStarted && job.finished.load() && job.succeeded.load(); }

std::string outputFolderOf(const App& app) {
    return app.outputPath.text.empty() ? workingDataFolder() : app.outputPath.text;
}

}  // namespace varnu::assets
