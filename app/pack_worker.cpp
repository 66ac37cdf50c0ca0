#include "app/pack_worker.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/expansion_inventory.h"
#include "assets/pack_inspector.h"
#include "assets/pack_installer.h"
#include "assets/pack_saver.h"
#include "core/callbacks.h"
#include "tools/plain_text.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

constexpr double kBytesPerGB = 1073741824.0;
// The result lines are formatted into a buffer of this size: a very long path is cut.
constexpr size_t kStatusBufferBytes = 512;

double gigabytes(uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerGB; }

void postStatus(App& app, std::string text) {
    std::lock_guard<std::mutex> lock(app.workerMutex);
    app.workerStatus = std::move(text);
}

/// Posts the worker's last line and clears its busy flag under the same lock, so the page never
/// sees the worker idle with an older line.
void finish(App& app, std::string text, std::atomic<bool>& busy) {
    std::lock_guard<std::mutex> lock(app.workerMutex);
    app.workerStatus = std::move(text);
    busy.exchange(false);
}

std::string progressLine(const char* verb, uint64_t done, uint64_t total) {
    return std::string(verb) + " " + std::to_string(done) + " of " + std::to_string(total) + " files...";
}

/// What the save or install threw, as a failed result: the thread must post its end whatever
/// happened, or the page would stay busy for the rest of the run. A file system error names its
/// paths as they stand on the disk, so its words are shown as printableName shows them.
PackResult thrown(const std::exception_ptr& error) {
    PackResult result;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        result.error = tools::printableName(e.what());
    } catch (...) {
        result.error = "an unexpected error";
    }
    return result;
}

std::tm localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm date{};
    localtime_r(&now, &date);
    return date;
}

/// Runs one save or installation on the worker thread. `work` gets a progress callback that posts
/// verb + " <done> of <total> files..." and the stop flag; its result, or whatever it threw, makes
/// the last line (`success` of it, or `failurePrefix` and its error, then its notice), posted as
/// the busy flag is cleared. When the system refuses a thread, the flag is cleared at once and the
/// line says so.
template <typename Work, typename Success>
void startWorker(App& app, const char* verb, Work work, Success success, const std::string& failurePrefix,
                 std::atomic<bool>& busy) {
    if (app.worker.joinable()) app.worker.join();
    App* owner = &app;
    std::atomic<bool>* flag = &busy;
    auto body = [owner, verb, work, success, failurePrefix, flag] {
        const ProgressCallback progress = [owner, verb](uint64_t done, uint64_t total) {
            postStatus(*owner, progressLine(verb, done, total));
        };
        PackResult result;
        try {
            result = work(progress, owner->stopWorker);
        } catch (...) {
            result = thrown(std::current_exception());
        }
        std::string line = result.ok ? success(result) : failurePrefix + result.error;
        // What became of an earlier install that had been cut off, which the user has not seen.
        if (!result.notice.empty()) line += " " + result.notice;
        finish(*owner, std::move(line), *flag);
    };
    try {
        app.worker = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        finish(app, failurePrefix + "no worker thread could be started (" + e.what() + ")", busy);
    }
}

}  // namespace

std::vector<std::string> builtExpansionNames(const std::string& outputFolder) {
    std::vector<std::string> names;
    for (const ExpansionInfo& entry : scanExpansions(outputFolder).entries) {
        if (entry.usable()) names.push_back(entry.displayName);
    }
    return names;
}

PackFile packFileFor(const std::string& outputFolder, const std::string& planId, const std::tm& localDate) {
    PackFile pack;
    pack.name = builtExpansionNames(outputFolder).size() > 1 ? "universal" : planId;
    char date[16] = {};
    std::strftime(date, sizeof date, "%Y%m%d", &localDate);

    std::error_code error;
    fs::path folder = fs::absolute(outputFolder, error);
    if (error) folder = outputFolder;
    folder = folder.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // "out/" names the folder "out"
    pack.path = (folder.parent_path() / ("varnu-" + pack.name + "-" + date + ".zip")).string();
    return pack;
}

std::string savedLine(const PackResult& result, const std::string& packPath) {
    char line[kStatusBufferBytes];
    std::snprintf(line, sizeof line, "Saved %zu files - %.1f GB of assets in a %.1f GB file. %s",
                  static_cast<size_t>(result.files), gigabytes(result.bytes), gigabytes(result.packedBytes),
                  tools::printableName(packPath).c_str());
    if (result.leftOut == 0) return line;
    const bool one = result.leftOut == 1;
    return std::string(line) + " Left out " + std::to_string(result.leftOut) +
           (one ? " file: unfinished, or named so no install would take it."
                : " files: unfinished, or named so no install would take them.");
}

std::string installedLine(const PackResult& result, const std::string& target) {
    char line[kStatusBufferBytes];
    std::snprintf(line, sizeof line, "Installed %zu files - %.1f GB - into %s", static_cast<size_t>(result.files),
                  gigabytes(result.bytes), tools::printableName(target).c_str());
    return line;
}

std::string installProgressLine(MovesStep step, uint64_t done, uint64_t total) {
    const std::string count = std::to_string(done) + " of " + std::to_string(total) + " files";
    switch (step) {
        case MovesStep::Staging: return "Unpacking " + count + "...";
        case MovesStep::Placing: return "Putting " + count + " in place...";
        case MovesStep::Finishing: return "All " + std::to_string(total) + " files in place, writing them to the disk...";
        case MovesStep::ClearingUp: return "Clearing up after " + count + "...";
    }
    return "Installing " + count + "...";
}

std::string installStartLine(const PackInfo& info) {
    return "Installing " + (info.name.empty() ? std::string("a pack") : info.name) + " - " +
           std::to_string(info.fileCount) + " files...";
}

void startPack(App& app, const std::string& planId) {
    const std::string source = outputFolderOf(app);
    const PackFile pack = packFileFor(source, planId, localToday());
    app.packing.exchange(true);
    app.stopWorker.exchange(false);
    postStatus(app, "Packing...");

    startWorker(
        app, "Packing",
        [source, pack](const ProgressCallback& progress, const std::atomic<bool>& stop) {
            return savePack(source, pack.path, pack.name, progress, stop);
        },
        [pack](const PackResult& result) { return savedLine(result, pack.path); }, "Could not save: ", app.packing);
}

void startImport(App& app, const std::string& packPath) {
    const std::string target = outputFolderOf(app);
    const PackInfo info = inspectPack(packPath, target);
    if (!info.ok) {
        postStatus(app, "That does not look like a pack: " + info.error);
        return;
    }
    app.installing.exchange(true);
    app.stopWorker.exchange(false);
    postStatus(app, installStartLine(info));

    App* owner = &app;
    startWorker(
        app, "Installing",
        [owner, packPath, target](const ProgressCallback&, const std::atomic<bool>& stop) {
            // Every step counts the files the install writes; the staging's own reports count the
            // pack's entries, the description among them, which would show another total.
            const MovesProgress steps = [owner](MovesStep step, uint64_t done, uint64_t total) {
                postStatus(*owner, installProgressLine(step, done, total));
            };
            return installPack(packPath, target, {}, stop, steps);
        },
        [target](const PackResult& result) { return installedLine(result, target); }, "Could not install that pack: ",
        app.installing);
}

}  // namespace varnu::assets
