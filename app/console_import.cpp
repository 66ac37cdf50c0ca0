#include "app/console_import.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include <fcntl.h>

#include "app/app.h"
#include "core/build_message.h"
#include "core/callbacks.h"
#include "core/folder_paths.h"
#include "core/unique_fd.h"
#include "storage/casc_model_source.h"
#include "storage/casc_storage.h"
#include "storage/model_source.h"
#include "updates/earlier_import_cleanup.h"
#include "updates/model_import.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

constexpr const char* kCategories[] = {"creature", "world", "item"};
constexpr float kImportFactor = 1.3f;

void printError(const std::string& text) { std::cerr << text << '\n' << std::flush; }

}  // namespace

void printLine(const char* text) { std::cout << text << '\n' << std::flush; }

int importLaterMain(int argc, const char* const* argv) {
    App app;
    app.setDefaultOutput();
    const std::string expansion = argc > 4 ? argv[4] : "wotlk";
    const std::string outputDir = argc > 3 ? argv[3] : app.outputPath.text;
    return runImportLater(argv[2], outputDir, expansion) ? 1 : 0;
}

bool runImportLater(const std::string& later, const std::string& outputDir, const std::string& expansion) {
    const fs::path root = fs::path(outputDir) / "expansions" / expansion;
    // An empty installation text means the working folder, as it does for the storage opener.
    const fs::path laterFolder = resolvedFolder(later.empty() ? "." : later);
    if (isSameOrInside(resolvedFolder(root.string()), laterFolder)) {
        printError(buildMessage("Nothing is written into an installation, and ", root.string(),
                                " lies inside the later installation ", later));
        return true;
    }
    // A folder on the way that cannot be entered makes the status unreadable: as good as missing.
    std::error_code unreadable;
    if (!fs::is_directory(root, unreadable)) {
        printError("No extraction at " + root.string());
        return true;
    }
    // Told before the clean-up, so that a mistyped installation changes nothing and reads as what
    // it is, not as a storage that would not open.
    const std::string laterPath = later.empty() ? "." : later;
    if (!fs::is_directory(laterPath, unreadable)) {
        printError("No folder at " + later);
        return true;
    }
    // A folder the user may not read would otherwise read as one that holds no storage.
    if (!UniqueFd(::open(laterPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).valid()) {
        printError("Could not read " + later + ": " + std::strerror(errno));
        return true;
    }

    const CleanupCounts clean = cleanEarlierImports(root.string());
    printLine(buildMessage(clean.textureNamesCleared, " missing texture names cleared from ", clean.importsRewritten,
                           " earlier imports; ", clean.drawnLeft, " drawn ones left as they are")
                  .c_str());

    CascStorage storage;
    std::string reason;
    if (!storage.open(later, &reason)) {
        printError("Could not read " + later + ": " + reason);
        return true;
    }
    printLine(buildMessage(uint64_t(storage.fileCount()), " files in ", later).c_str());

    std::unique_ptr<ModelSource> source = makeCascModelSource(storage);
    const LogSink print = [](const std::string& line) { printLine(line.c_str()); };
    const std::atomic<bool> stop{false};  // the console offers no way to stop
    ImportCounts totals;
    for (const char* category : kCategories) {
        printLine(buildMessage("looking through ", category).c_str());
        const ImportCounts counts =
            importLaterModels(*source, root.string(), root.string(), category, print, kImportFactor, &stop);
        totals.taken += counts.taken;
        totals.creatureSkinsBrought += counts.creatureSkinsBrought;
        totals.earlierImportsDressed += counts.earlierImportsDressed;
        totals.earlierImportsRemoved += counts.earlierImportsRemoved;
        totals.noBetter += counts.noBetter;
    }
    printLine(buildMessage("took ", totals.taken, " models, left ", totals.noBetter, " alone as no better").c_str());
    printLine(buildMessage(totals.creatureSkinsBrought, " creature skins brought; earlier imports: ",
                           totals.earlierImportsDressed, " dressed, ", totals.earlierImportsRemoved,
                           " removed as nothing can dress them")
                  .c_str());
    source.reset();  // before the storage it reads through
    return false;
}

}  // namespace varnu::assets
