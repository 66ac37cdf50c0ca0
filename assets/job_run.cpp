// The body of the job thread: the stage loop, the three stage bodies and the end step. Every
// line the window shows of a build is written here, or passed on from the work of a stage.

#include "assets/job.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "core/logger.h"
#include "core/stream_line_tee.h"
#include "storage/casc_model_source.h"
#include "storage/casc_storage.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

constexpr uint64_t kExtractionLineEvery = 5000;  // files between two progress lines in the log
constexpr int32_t kMaxSheetSharers = 8;          // foliage models sharing a sheet before it is an atlas
constexpr int32_t kSharpenFactor = 4;
constexpr float kImportVertexFactor = 1.3f;

std::string str(uint64_t value) { return std::to_string(value); }

std::string extractionFolder(const std::string& outputDir, const std::string& expansion) {
    return (fs::path(outputDir) / "expansions" / expansion).string();
}

/// While a stage's work runs, the reasons it gives reach the job's log in the words the console
/// gets: every line it prints on standard error (archives that did not open and why, files that
/// failed, an incomplete extraction), and every line logged at warning level or above (a texture
/// or model that could not be read). They stand under the stage's heading, indented as its own
/// lines; blank ones are left out, as the log's blank lines part the stages. Lines printed or
/// logged meanwhile by other threads of the process come along: while a build runs, nothing
/// else runs that has reasons to give.
class StageProblemLines {
public:
    explicit StageProblemLines(const LogSink& log)
        : sink_([log](const std::string& line) noexcept {
              if (line.find_first_not_of(" \t") == std::string::npos) return;
              try {
                  log("    " + line);
              } catch (...) {
                  // A line that cannot be stored is still on the console.
              }
          }),
          errors_(std::cerr, sink_),
          listener_(Logger::instance().addListener(LogLevel::Warn, sink_)) {}
    ~StageProblemLines() { Logger::instance().removeListener(listener_); }
    StageProblemLines(const StageProblemLines&) = delete;
    StageProblemLines& operator=(const StageProblemLines&) = delete;

private:
    const LogSink sink_;
    const StreamLineTee errors_;
    const uint64_t listener_;
};

void addCounts(ImportCounts& total, const ImportCounts& c) {
    total.taken += c.taken;
    total.notWholeA += c.notWholeA;
    total.notWholeB += c.notWholeB;
    total.textureNamesCleared += c.textureNamesCleared;
    total.notWholeC += c.notWholeC;
    total.notWholeD += c.notWholeD;
    total.creatureSkinsBrought += c.creatureSkinsBrought;
    total.earlierImportsDressed += c.earlierImportsDressed;
    total.earlierImportsRemoved += c.earlierImportsRemoved;
    total.withParticles += c.withParticles;
    total.noBetter += c.noBetter;
}

}  // namespace

void Job::run(Profile profile, std::string gameDir, std::string secondDir, std::string outputDir, bool, bool) {
    bool stopWritten = false;
    bool allOk = false;
    try {
        allOk = runStages(profile, gameDir, secondDir, outputDir, stopWritten);
    } catch (...) {
        // Only a log line that could not be stored while reporting a failure gets here; the
        // build still has to end, or the window would wait for it forever.
        allOk = false;
    }
    endRun(allOk, stopWritten);
}

bool Job::runStages(const Profile& profile, const std::string& gameDir, const std::string& secondDir,
                    const std::string& outputDir, bool& stopWritten) {
    const size_t n = stages().size();
    bool allOk = true;
    for (size_t i = 0; i < n; ++i) {
        if (stopRequested.load()) {
            appendLog("Stopped.");
            stopWritten = true;
            return false;
        }
        StageRow row;
        {
            std::lock_guard<std::mutex> lock(mutex);
            row = rows[i];
            stageIndex = i;
            stageName = row.name;
        }
        stageProgress.exchange(0.0f);
        appendLog("");
        appendLog("=== [" + str(i + 1) + "/" + str(n) + "] " + row.name);
        if (row.unavailable) {
            appendLog("    skipped: " + row.note);
            setRow(i, true);
            continue;
        }
        const StageEnd end = i < profile.steps.size()
                                 ? runStage(profile, profile.steps[i], gameDir, secondDir, outputDir)
                                 : StageEnd::Failed;
        setRow(i, end == StageEnd::Done);
        appendLog(end == StageEnd::Done ? "    done" : "    did not finish");
        if (end == StageEnd::Done) continue;
        allOk = false;
        // An incomplete stage leaves its work for the stages after it, required or not.
        if (row.required && end == StageEnd::Failed) {
            appendLog("    this one is required - stopping here");
            return false;
        }
        appendLog("    carrying on; what is already extracted is kept");
    }
    return allOk;
}

Job::StageEnd Job::runStage(const Profile& profile, const ProfileStep& step, const std::string& gameDir,
                            const std::string& secondDir, const std::string& outputDir) {
    const auto endOf = [](bool done) { return done ? StageEnd::Done : StageEnd::Failed; };
    try {
        const StageProblemLines problems(logSink());
        switch (step.kind) {
            case StepKind::Extract: return extractionStage(step, gameDir, outputDir);
            case StepKind::Sharpen: return endOf(sharpeningStage(profile, outputDir));
            case StepKind::Import: return endOf(importStage(profile, step, secondDir, outputDir));
            default: return StageEnd::Failed;
        }
    } catch (const std::exception& e) {
        appendLog(std::string("    failed: ") + e.what());
    } catch (...) {
        appendLog("    failed: an unknown exception");
    }
    return StageEnd::Failed;
}

void Job::endRun(bool allOk, bool stopWritten) noexcept {
    bool ok = allOk;
    // A stop that came during a stage (the last one included) is seen here at the latest: a
    // build the user stopped is never reported as complete.
    if (stopRequested.load()) {
        ok = false;
        if (!stopWritten) {
            try {
                appendLog("Stopped.");
            } catch (...) {
            }
        }
    }
    try {
        std::lock_guard<std::mutex> lock(mutex);
        stageName.clear();
    } catch (...) {
    }
    succeeded.exchange(ok);
    finished.exchange(true);
    running.exchange(false);
}

Job::StageEnd Job::extractionStage(const ProfileStep& step, const std::string& gameDir, const std::string& outputDir) {
    tools::Extractor::Options options;
    options.dataDir = gameDir;
    options.outputDir = outputDir;
    options.expansion = step.source;
    options.perExpansionLayout = true;
    // Called by the extractor's workers at once; the compare-and-swap lets exactly one of them
    // write each line, and nothing here locks unless it writes. It must not throw: an exception
    // on a worker thread would end the process.
    auto nextLine = std::make_shared<std::atomic<uint64_t>>(0);
    options.progress = [this, nextLine](uint64_t done, uint64_t total) noexcept {
        if (total == 0) return;
        stageProgress.exchange(static_cast<float>(done) / static_cast<float>(total));
        uint64_t expected = nextLine->load();
        if (done < expected || !nextLine->compare_exchange_strong(expected, done + kExtractionLineEvery)) return;
        try {
            appendLog("    " + str(done) + " / " + str(total) + " files");
        } catch (...) {
        }
    };
    appendLog("    reading " + gameDir);
    appendLog("    writing " + outputDir + "/expansions/" + step.source);
    tools::ExtractionCounts counts;
    const bool extracted = services.extract(options, counts);
    // The extractor names the first few files that failed; how many there were in all is said
    // here. A name refused for leading out of the output folder is no file of the game: the tree
    // is whole without it.
    const uint64_t lost = counts.failed - std::min(counts.refused, counts.failed);
    if (lost > 0) {
        appendLog("    " + str(lost) + " of " + str(counts.files) +
                  " files could not be extracted: the extraction is incomplete");
    }
    if (!extracted) return StageEnd::Failed;
    return lost > 0 ? StageEnd::Incomplete : StageEnd::Done;
}

bool Job::sharpeningStage(const Profile& profile, const std::string& outputDir) {
    const std::string root = extractionFolder(outputDir, profile.expansion);
    appendLog("    looking at every model for the textures it draws");
    const FoliageScan scan = services.scanFoliage(root, kMaxSheetSharers);
    appendLog("    " + str(scan.foliageModels) + " foliage models, " + str(scan.textures.size()) +
              " textures to resample, " + str(scan.sharedSheetsLeftAlone) + " shared sheets left alone");
    const ResampleCounts counts = services.resample(scan, kSharpenFactor, logSink(), &stopRequested);
    appendLog("    wrote " + str(counts.written) + ", skipped " + str(counts.alreadyDone) + " already done, " +
              str(counts.failed) + " failed");
    return counts.written > 0 || counts.failed == 0;
}

bool Job::importStage(const Profile& profile, const ProfileStep& step, const std::string& secondDir,
                      const std::string& outputDir) {
    const std::string root = extractionFolder(outputDir, profile.expansion);
    const CleanupCounts clean = services.cleanImports(root);
    if (clean.importsRewritten > 0 || clean.drawnLeft > 0) {
        std::string line = "    " + str(clean.textureNamesCleared) + " missing texture names cleared from " +
                           str(clean.importsRewritten) + " earlier imports that never draw them";
        if (clean.drawnLeft > 0) line += "; " + str(clean.drawnLeft) + " that are drawn were left as they are";
        appendLog(line);
    }
    appendLog("    opening " + secondDir);
    std::string error;
    if (step.need == Need::LegionOrLater) {
        CascStorage storage;
        if (!storage.open(secondDir, &error)) {
            appendLog("    could not read it: " + error);
            return false;
        }
        appendLog("    " + str(storage.fileCount()) + " files in it");
        // Declared after the storage it reads from, so it goes first.
        const std::unique_ptr<ModelSource> source = makeCascModelSource(storage);
        return importFrom(*source, step, root);
    }
    const std::unique_ptr<ModelSource> source = services.openMpqSource(secondDir, step.source, &error);
    if (!source) {
        appendLog("    could not read it: " + error);
        return false;
    }
    return importFrom(*source, step, root);
}

bool Job::importFrom(ModelSource& source, const ProfileStep& step, const std::string& root) {
    ImportCounts total;
    for (const std::string& category : step.categories) {
        if (stopRequested.load()) break;
        appendLog("    looking through " + category);
        addCounts(total, services.importModels(source, root, root, category, logSink(), kImportVertexFactor,
                                               &stopRequested));
    }
    const uint64_t notWhole = total.notWholeA + total.notWholeB + total.notWholeC + total.notWholeD;
    appendLog("    took " + str(total.taken) + " models; left " + str(total.noBetter) + " alone as no better, " +
              str(total.withParticles) + " that emit particles, " + str(notWhole) + " that would not have arrived whole");
    if (total.textureNamesCleared > 0) {
        appendLog("    " + str(total.textureNamesCleared) + " texture names cleared from models that never draw them");
    }
    if (total.creatureSkinsBrought > 0) {
        appendLog("    " + str(total.creatureSkinsBrought) + " creature skins brought for the later meshes that wear them");
    }
    if (total.earlierImportsDressed > 0 || total.earlierImportsRemoved > 0) {
        appendLog("    earlier imports: " + str(total.earlierImportsDressed) + " given the skins they were missing, " +
                  str(total.earlierImportsRemoved) + " removed because nothing here can dress them");
    }
    if (total.taken > 0 || total.earlierImportsDressed > 0 || total.earlierImportsRemoved > 0) return true;
    appendLog("    nothing here improves on what is already extracted");
    return false;
}

}  // namespace varnu::assets
