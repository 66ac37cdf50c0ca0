#pragma once

// The state of the window's wizard: the three folder fields, what inspecting the two
// installation folders found, the chosen game and updates, the build job, and the fields of
// the pack worker. One App lives for the whole run; the console mode builds one only to learn
// the default output folder.
//
// UI thread only, except for the job (its own locking and flags) and the pack worker's fields:
// `packing`, `installing` and `stopWorker` are atomics shared with the worker, and
// `workerStatus` is read and written only under `workerMutex`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "assets/job.h"
#include "assets/job_services.h"
#include "storage/install_inspection.h"
#include "ui/browser.h"
#include "ui/text_field.h"

namespace varnu::ui {
class PaperUI;
}  // namespace varnu::ui

namespace varnu::assets {

/// Where the next path chosen in the browser goes.
enum class BrowseTarget : int32_t {
    None = 0,           // dropped
    GameFolder = 1,     // gamePath, then examineGameFolder
    SecondInstall = 2,  // secondPath, then examineGameFolder
    PackFile = 3,       // startImport
    OutputFolder = 4,   // outputPath only
};

/// The per-user data folder: $XDG_DATA_HOME/varnu/Data, else $HOME/.local/share/varnu/Data.
/// Empty when HOME is unset or empty (even with XDG_DATA_HOME set). Neither created nor tested.
std::filesystem::path defaultDataDir();

/// The working folder joined with "Data"; empty when the working folder cannot be read (it may
/// have been removed under us), which must not throw on the UI thread.
std::string workingDataFolder();

class App {
public:
    /// Every field at its default; the output field stays empty and nothing is inspected.
    App() = default;
    /// The same, with a job whose stages call `services` in place of the real ones.
    explicit App(JobServices services);
    /// Stops and joins the pack worker, then (through the job's destructor) the job thread.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// Inspects both installation folders again, whichever field changed, and forgets the last
    /// "Check it" result, which belonged to the folder it was made for.
    void examineGameFolder();
    /// Sets the output field to defaultDataDir(), or to workingDataFolder() when that is empty.
    void setDefaultOutput();
    /// A build was started in this run and has finished with every stage ok.
    bool assetsReady() const;
    /// Draws the wizard page, its four questions and the run panel, into the rectangle
    /// [min, max) of the current frame, and acts on what the user did in it this frame.
    void draw(ui::PaperUI& ui, ImVec2 min, ImVec2 max);

    // Declaration order is destruction order in reverse: the job is destroyed after the pack
    // worker's fields, and the destructor joins the worker before either goes.
    ui::TextField gamePath;
    ui::TextField secondPath;
    ui::TextField outputPath;
    InstallInspection gameInspection;
    InstallInspection secondInspection;
    std::string gameId = "wotlk";
    std::vector<std::string> updateIds;  // in the order they were ticked
    bool gameIdTaken = false;            // the detected expansion was copied into gameId once
    Browser browser;                     // the one folder and file browser
    BrowseTarget browseTarget = BrowseTarget::None;
    Job job;
    bool buildStarted = false;
    bool logFollowsEnd = false;  // the run panel's log keeps to its end; set as a build starts
    size_t logLinesLaidOut = 0;  // the lines the log held when the run panel last drew it
    bool secondChecked = false;
    std::string secondCheckMessage;
    std::atomic<bool> packing{false};
    std::atomic<bool> stopWorker{false};
    std::string workerStatus;  // under workerMutex
    std::atomic<bool> installing{false};
    std::mutex workerMutex;
    std::thread worker;
};

/// The output folder that builds and packs use: the output field's text, or workingDataFolder()
/// when the field is empty (the field itself stays empty).
std::string outputFolderOf(const App& app);

}  // namespace varnu::assets
