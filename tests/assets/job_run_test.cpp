// The runner driven through fake stage services: the lines it writes, how it counts stages,
// stops, exceptions, and the throttling of the extraction's progress lines.

#include "assets/job.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/game_tables.h"
#include "tests/assets/job_testing.h"
#include "core/log_line.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::LogSink;
using varnu::test::planOf;
using varnu::test::step;
using varnu::test::succeedingServices;
using varnu::test::waitUntilEnded;
using Options = varnu::tools::Extractor::Options;
using varnu::tools::ExtractionCounts;

namespace {

/// Runs `plan` to its end on a job over `services`; `job` (when given) is set before the start,
/// so fakes can reach the job they run in.
std::vector<std::string> runToEnd(Job& job, const Profile& plan, bool hasCataclysm = true, bool hasLegion = true,
                                  const std::string& outputDir = "/out") {
    // Fixed game and second folders. With the default output "/out", each stage works under
    // "/out/expansions/<expansion>", which later tests check.
    job.start(plan, "/game", "/second", outputDir, hasCataclysm, hasLegion);
    EXPECT_TRUE(waitUntilEnded(job));
    // `finished` is already set by the time the wait returns, so callers can read the final flags
    // at once.
    EXPECT_TRUE(job.finished.load());
    return job.logLines();
}

/// The lines from the first that equals `first` to the end; empty when none does.
std::vector<std::string> tailFrom(const std::vector<std::string>& log, const std::string& first) {
    const auto found = std::find(log.begin(), log.end(), first);
    // Unlike linesAfter, the matching line is kept as the first element; when nothing matches,
    // found is end and the result is empty.
    return std::vector<std::string>(found, log.end());
}

// One flag for each stage row, in plan order, for comparing whole runs at once.
std::vector<bool> doneFlags(const Job& job) {
    std::vector<bool> done;
    for (const StageRow& row : job.stages()) done.push_back(row.done);
    return done;
}

const Profile& wotlkImportAndSharpen() {
    // Built once and shared. With both options, the wotlk profile has three stages: extract,
    // borrow Cataclysm's trees and sharpen, as the [3/3] headings and three done flags below show.
    static const Profile plan = buildProfile(*findGame("wotlk"), {"cata-trees", "sharper"});
    return plan;
}

}  // namespace

TEST(JobRun, ThrottlesExtractionLinesFromEightWorkers) {
    // 128 × 8 × 60 = 61440 files, so there are 480 multiples of 128 to report, far more than the
    // throttle lets through.
    constexpr uint64_t kTotal = 128 * 8 * 60;
    JobServices services = succeedingServices();
    services.extract = [](const Options& options, ExtractionCounts&) {
        options.progress(128, kTotal);  // the first report, before the workers start
        // The counter starts at 128 because 128 was already reported, so the first claimed count
        // is 129.
        std::atomic<uint64_t> extracted{128};
        std::vector<std::thread> workers;
        for (int w = 0; w < 8; ++w) {
            workers.emplace_back([&] {
                // Each worker claims counts by atomic increment until one passes the total. It
                // reports only multiples of 128, so the 479 later reports come from eight threads
                // in no fixed order.
                for (uint64_t done = ++extracted; done <= kTotal; done = ++extracted) {
                    if (done % 128 == 0) options.progress(done, kTotal);
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        // The extractor's own final report of the full total comes after every worker has
        // finished.
        options.progress(kTotal, kTotal);
        return true;
    };
    Job job(services);
    const std::vector<std::string> log = runToEnd(job, planOf({step(StepKind::Extract, "Extract", Need::Game, "wotlk")}));

    std::vector<uint64_t> written;
    const std::string suffix = " / " + std::to_string(kTotal) + " files";
    for (const std::string& line : log) {
        // Only progress lines end in " / 61440 files"; the other lines are skipped.
        if (line.size() <= suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        ASSERT_EQ(line.rfind("    ", 0), 0u) << line;
        written.push_back(std::stoull(line.substr(4)));
    }
    ASSERT_FALSE(written.empty());
    // Checked before the sort: the very first report, at 128, always gets a line.
    EXPECT_EQ(written.front(), 128u);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(std::set<uint64_t>(written.begin(), written.end()).size(), written.size());
    // Once sorted, the written counts hold no repeats, and each one lies at least 5000 past the
    // one before it, even though the reports came from eight threads at once.
    for (size_t i = 1; i < written.size(); ++i) EXPECT_GE(written[i] - written[i - 1], 5000u) << written[i];
    // At 61440 files and a gap of 5000, more than one line must be written.
    EXPECT_GE(written.size(), 2u);
    EXPECT_EQ(log.back(), "    done");
    EXPECT_TRUE(job.succeeded.load());
}

TEST(JobRun, WritesTheTranscriptOfAnExtractionAndAnImportThatImprovesNothing) {
    varnu::test::TempDir out;
    Options seen;
    std::string openedDir;
    std::string openedExpansion;
    JobServices services;  // the real clean-up, over an empty output folder
    // Every import takes nothing, so the borrowing stage has nothing to report as improved.
    services.importModels = [](ModelSource&, const std::string&, const std::string&, const std::string&,
                               const LogSink&, float, const std::atomic<bool>*) { return ImportCounts{}; };
    services.extract = [&](const Options& options, ExtractionCounts&) {
        seen = options;
        // Reports 128, 256, … 11904, then the final 12000.
        for (uint64_t done = 128; done <= 12000; done += 128) options.progress(done, 12000);
        options.progress(12000, 12000);
        return true;
    };
    // Records where and for which expansion the MPQ source was opened, and hands back an empty
    // fake source.
    services.openMpqSource = [&](const std::string& dir, const std::string& expansion, std::string*) {
        openedDir = dir;
        openedExpansion = expansion;
        return std::unique_ptr<ModelSource>(new varnu::test::FakeModelSource());
    };
    Job job(services);
    const Profile plan = buildProfile(*findGame("wotlk"), {"cata-trees"});
    // hasLegion is false, but this plan borrows only from Cataclysm, so no stage is skipped.
    job.start(plan, "/games/wow/Data", "/games/cata", out.path(), true, false);
    ASSERT_TRUE(waitUntilEnded(job));

    // Only 128, 5248 and 10368 reach the log: 5248 is the first multiple of 128 at least 5000 past
    // 128, and 10368 is 5120 past 5248. Neither 11904 nor 12000 is 5000 past 10368. The import
    // took nothing, so it ends unfinished.
    const std::vector<std::string> expected = {
        "",
        "=== [1/2] Extract Wrath of the Lich King",
        "    reading /games/wow/Data",
        "    writing " + out.path() + "/expansions/wotlk",
        "    128 / 12000 files",
        "    5248 / 12000 files",
        "    10368 / 12000 files",
        "    done",
        "",
        "=== [2/2] Cataclysm's trees and doodads",
        "    opening /games/cata",
        "    looking through world",
        "    took 0 models; left 0 alone as no better, 0 that emit particles, 0 that would not have arrived whole",
        "    nothing here improves on what is already extracted",
        "    did not finish",
        "    carrying on; what is already extracted is kept",
    };
    EXPECT_EQ(job.logLines(), expected);
    EXPECT_FALSE(job.succeeded.load());
    EXPECT_FALSE(job.running.load());
    const std::vector<StageRow> rows = job.stages();
    ASSERT_EQ(rows.size(), 2u);
    // The extraction succeeded while the import did not, which is enough to leave the build
    // unsucceeded.
    EXPECT_TRUE(rows[0].done && rows[0].ok);
    EXPECT_TRUE(rows[1].done && !rows[1].ok);

    // The options the job hands the extractor: the game folder, the output root, the expansion and
    // the per-expansion layout. Every other option is left at its default: no locale, no thread
    // count, no extra outputs, no filters.
    EXPECT_EQ(seen.dataDir, "/games/wow/Data");
    EXPECT_EQ(seen.outputDir, out.path());
    EXPECT_EQ(seen.expansion, "wotlk");
    EXPECT_TRUE(seen.perExpansionLayout);
    EXPECT_EQ(seen.locale, "");
    EXPECT_EQ(seen.threads, 0);
    EXPECT_FALSE(seen.verify || seen.verbose || seen.dbcToCsv || seen.skipDbc || seen.onlySelectedDbc);
    EXPECT_FALSE(seen.emitPng || seen.emitJson || seen.emitWom || seen.emitWob || seen.emitTerrain);
    EXPECT_TRUE(seen.csvDir.empty() && seen.referenceManifest.empty() && seen.listfile.empty());
    EXPECT_TRUE(seen.includePatterns.empty());
    // The MPQ source is opened on the second folder for the borrowing stage's expansion, "cata".
    EXPECT_EQ(openedDir, "/games/cata");
    EXPECT_EQ(openedExpansion, "cata");
}

TEST(JobRun, AnExtractionThatLostFilesSaysHowManyAndTheBuildCarriesOnUnfinished) {
    const std::vector<std::string> sharpening = {
        "", "=== [2/2] Sharper foliage", "    looking at every model for the textures it draws",
        "    0 foliage models, 0 textures to resample, 0 shared sheets left alone",
        "    wrote 0, skipped 0 already done, 0 failed", "    done"};
    const auto then = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    struct Case {
        const char* name;
        // A true return alone does not make the stage ok: the counts decide, as the "files failed"
        // case shows.
        bool extracted;  // what the extractor returns
        ExtractionCounts counts;
        std::vector<std::string> tail;  // after the writing line
        bool firstOk;
        bool succeeded;
    };
    // The reported number is the fourth count less the fifth. For {10, 6, 0, 4, 1}, 4 − 1 = 3
    // files could not be extracted. For {10, 8, 0, 2, 2} it is 0, so the stage is done; skipped
    // files count for nothing.
    const Case cases[] = {
        {"files failed",
         true,
         {40000, 39468, 0, 532},
         then({"    532 of 40000 files could not be extracted: the extraction is incomplete", "    did not finish",
               "    carrying on; what is already extracted is kept"},
              sharpening),
         false,
         false},
        {"files skipped, none failed", true, {10, 7, 3, 0}, then({"    done"}, sharpening), true, true},
        {"only names that lead out of the output folder refused",
         true,
         {10, 8, 0, 2, 2},
         then({"    done"}, sharpening),
         true,
         true},
        {"names refused and files failed",
         true,
         {10, 6, 0, 4, 1},
         then({"    3 of 10 files could not be extracted: the extraction is incomplete", "    did not finish",
               "    carrying on; what is already extracted is kept"},
              sharpening),
         false,
         false},
        {"no file extracted",
         false,
         {5, 0, 0, 5},
         {"    5 of 5 files could not be extracted: the extraction is incomplete", "    did not finish",
          "    this one is required - stopping here"},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobServices services = succeedingServices();
        // The fake only fills in the case's counts and returns its result.
        services.extract = [&c](const Options&, ExtractionCounts& counts) {
            counts = c.counts;
            return c.extracted;
        };
        Job job(services);
        const std::vector<std::string> log = runToEnd(job, planOf({step(StepKind::Extract, "Extract", Need::Game, "wotlk"),
                                                                   step(StepKind::Sharpen, "Sharper foliage")}));
        // Everything from the writing line on. The lines after it are compared whole, so the
        // sharpening's lines, or their absence once a required stage stops, are checked too.
        std::vector<std::string> tail = tailFrom(log, "    writing /out/expansions/wotlk");
        ASSERT_FALSE(tail.empty());
        EXPECT_EQ(std::vector<std::string>(tail.begin() + 1, tail.end()), c.tail);
        const std::vector<StageRow> rows = job.stages();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[0].done);
        EXPECT_EQ(rows[0].ok, c.firstOk);
        EXPECT_EQ(job.succeeded.load(), c.succeeded);
    }
}

TEST(JobRun, AStageThatThrowsFailsAndTheBuildStillEnds) {
    struct Case {
        const char* name;
        std::function<void(JobServices&)> breakIt;
        std::vector<std::string> tail;  // from the failure line on
        std::vector<bool> done;
    };
    // An exception's message lands in the log as "failed: <message>". A throw from a required
    // extraction stops the build, while throws from the import, the source opening or the
    // sharpening only leave that stage unfinished.
    const Case cases[] = {
        {"extraction, standard exception",
         [](JobServices& s) {
             s.extract = [](const Options&, ExtractionCounts&) -> bool { throw std::runtime_error("disk on fire"); };
         },
         {"    failed: disk on fire", "    did not finish", "    this one is required - stopping here"},
         {true, false, false}},
        {"import, out of memory",
         [](JobServices& s) {
             s.importModels = [](ModelSource&, const std::string&, const std::string&, const std::string&,
                                 const LogSink&, float, const std::atomic<bool>*) -> ImportCounts {
                 throw std::bad_alloc();
             };
         },
         {"    failed: std::bad_alloc", "    did not finish", "    carrying on; what is already extracted is kept", "",
          "=== [3/3] Sharper foliage", "    looking at every model for the textures it draws",
          "    0 foliage models, 0 textures to resample, 0 shared sheets left alone",
          "    wrote 0, skipped 0 already done, 0 failed", "    done"},
         {true, true, true}},
        {"opening the source, standard exception",
         [](JobServices& s) {
             s.openMpqSource = [](const std::string&, const std::string&,
                                  std::string*) -> std::unique_ptr<ModelSource> { throw std::length_error("too long"); };
         },
         {"    failed: too long", "    did not finish", "    carrying on; what is already extracted is kept", "",
          "=== [3/3] Sharper foliage", "    looking at every model for the textures it draws",
          "    0 foliage models, 0 textures to resample, 0 shared sheets left alone",
          "    wrote 0, skipped 0 already done, 0 failed", "    done"},
         {true, true, true}},
        {"sharpening, not a standard exception",
         [](JobServices& s) {
             s.resample = [](const FoliageScan&, int32_t, const LogSink&, const std::atomic<bool>*) -> ResampleCounts {
                 // An int thrown: something that is not a standard exception is reported without a
                 // message.
                 throw 7;
             };
         },
         {"    failed: an unknown exception", "    did not finish", "    carrying on; what is already extracted is kept"},
         {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobServices services = succeedingServices();
        c.breakIt(services);
        Job job(services);
        const std::vector<std::string> log = runToEnd(job, wotlkImportAndSharpen());
        EXPECT_EQ(tailFrom(log, c.tail.front()), c.tail);
        EXPECT_FALSE(job.running.load());
        EXPECT_FALSE(job.succeeded.load());
        // A stage that threw is still marked done; only stages never reached stay false.
        EXPECT_EQ(doneFlags(job), c.done);
    }
}

TEST(JobRun, AStopIsSeenBeforeTheNextStageAndAtTheEnd) {
    struct Case {
        const char* name;
        Profile plan;
        // The fakes get the job through a reference to a pointer, since the services are copied
        // into the Job before the Job exists.
        std::function<void(JobServices&, Job*&)> stopIn;
        std::vector<std::string> tail;  // from the first line given on
        std::vector<bool> done;
    };
    const Case cases[] = {
        {"during the middle stage", wotlkImportAndSharpen(),
         [](JobServices& s, Job*& job) {
             // The stop arrives inside the middle stage. That stage still finishes and reports
             // "done", then "Stopped." is written instead of starting the third stage.
             s.importModels = [&job](ModelSource&, const std::string&, const std::string&, const std::string&,
                                     const LogSink&, float, const std::atomic<bool>*) {
                 job->stop();
                 ImportCounts counts;
                 counts.taken = 2;
                 return counts;
             };
         },
         {"    took 2 models; left 0 alone as no better, 0 that emit particles, 0 that would not have arrived whole",
          "    done", "Stopped."},
         {true, true, false}},
        {"during the last stage", wotlkImportAndSharpen(),
         [](JobServices& s, Job*& job) {
             // The stop flag handed to the service is the job's own, so it reads true right after
             // job->stop().
             s.resample = [&job](const FoliageScan&, int32_t, const LogSink&, const std::atomic<bool>* stop) {
                 job->stop();
                 EXPECT_TRUE(stop->load());
                 ResampleCounts counts;
                 counts.written = 1;
                 return counts;
             };
         },
         {"    wrote 1, skipped 0 already done, 0 failed", "    done", "Stopped."},
         {true, true, true}},
        {"between import categories",
         planOf({step(StepKind::Import, "Borrowed", Need::Cataclysm, "cata", {"creature", "world", "item"})}),
         [](JobServices& s, Job*& job) {
             // The stop comes while the first of three categories is being imported. The remaining
             // categories are never looked through, and the totals cover only the first.
             s.importModels = [&job](ModelSource&, const std::string&, const std::string&, const std::string&,
                                     const LogSink&, float, const std::atomic<bool>*) {
                 job->stop();
                 return ImportCounts{};
             };
         },
         {"    looking through creature",
          "    took 0 models; left 0 alone as no better, 0 that emit particles, 0 that would not have arrived whole",
          "    nothing here improves on what is already extracted", "    did not finish",
          "    carrying on; what is already extracted is kept", "Stopped."},
         {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set only once the Job below is built; the lambdas read it when they are called, by which
        // time it points at the job.
        Job* jobPointer = nullptr;
        JobServices services = succeedingServices();
        c.stopIn(services, jobPointer);
        Job job(services);
        jobPointer = &job;
        const std::vector<std::string> log = runToEnd(job, c.plan);
        EXPECT_EQ(tailFrom(log, c.tail.front()), c.tail);
        // However and wherever the stop is seen, "Stopped." appears exactly once.
        EXPECT_EQ(std::count(log.begin(), log.end(), "Stopped."), 1);
        EXPECT_FALSE(job.succeeded.load());
        EXPECT_EQ(doneFlags(job), c.done);
    }
}

TEST(JobRun, AStopBeforeTheFirstStageWritesOnlyStopped) {
    // The stop races the new thread to its first check; a stop that comes second is seen at a
    // later check, or after the end of so quick a build. Repeat until the race has gone the way
    // under test; it nearly always does at the first try.
    std::atomic<int> extractions{0};
    JobServices services = succeedingServices();
    services.extract = [&](const Options&, ExtractionCounts&) {
        ++extractions;
        return true;
    };
    Job job(services);
    bool seenBeforeFirst = false;
    // The same Job is started again on each try, after the previous run has ended, for up to 100
    // tries.
    for (int attempt = 0; attempt < 100 && !seenBeforeFirst; ++attempt) {
        const int extractionsBefore = extractions.load();
        job.start(wotlkImportAndSharpen(), "/game", "/second", "/out", true, true);
        job.stop();
        ASSERT_TRUE(waitUntilEnded(job));
        // A stop seen later produces other lines, so the try is discarded and the race is run
        // again.
        if (job.logLines() != std::vector<std::string>{"Stopped."}) continue;
        seenBeforeFirst = true;
        EXPECT_FALSE(job.succeeded.load());
        // When the stop wins, the extractor was never called.
        EXPECT_EQ(extractions.load(), extractionsBefore);
        EXPECT_EQ(doneFlags(job), (std::vector<bool>{false, false, false}));
    }
    EXPECT_TRUE(seenBeforeFirst);
}

TEST(JobRun, SkipsAStageWithoutItsSecondInstallation) {
    Job job(succeedingServices());
    const std::vector<std::string> log =
        runToEnd(job, buildProfile(*findGame("wotlk"), {"cata-trees"}), /*hasCataclysm=*/false);
    EXPECT_EQ(tailFrom(log, "=== [2/2] Cataclysm's trees and doodads"),
              (std::vector<std::string>{"=== [2/2] Cataclysm's trees and doodads",
                                        "    skipped: no second installation to borrow from"}));
    const std::vector<StageRow> rows = job.stages();
    ASSERT_EQ(rows.size(), 2u);
    // A skipped stage counts as done and ok, so the build still succeeds.
    EXPECT_TRUE(rows[1].done && rows[1].ok);
    EXPECT_TRUE(job.succeeded.load());
}

TEST(JobRun, EndsAtOnceWithoutStepsAndRefusesAStepOfUnknownKind) {
    Job empty(succeedingServices());
    // An empty plan writes no lines at all and counts as a success.
    EXPECT_TRUE(runToEnd(empty, planOf({})).empty());
    EXPECT_TRUE(empty.succeeded.load());

    Job odd(succeedingServices());
    const std::vector<std::string> log =
        runToEnd(odd, planOf({step(7, "Something new"), step(StepKind::Sharpen, "Sharper foliage")}));
    // Taken from the first blank line, which is the one opening the first stage.
    EXPECT_EQ(tailFrom(log, ""), (std::vector<std::string>{"", "=== [1/2] Something new", "    did not finish",
                                                           "    carrying on; what is already extracted is kept", "",
                                                           "=== [2/2] Sharper foliage",
                                                           "    looking at every model for the textures it draws",
                                                           "    0 foliage models, 0 textures to resample, 0 shared sheets left alone",
                                                           "    wrote 0, skipped 0 already done, 0 failed", "    done"}));
    const std::vector<StageRow> rows = odd.stages();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].done && !rows[0].ok);
    EXPECT_FALSE(odd.succeeded.load());
}

TEST(JobRun, ImportWritesItsTotalsOverEveryCategory) {
    struct Case {
        const char* name;
        std::vector<std::string> categories;
        CleanupCounts clean;
        std::vector<ImportCounts> perCategory;
        std::vector<std::string> lines;  // every line after the heading
        bool ok;
    };
    ImportCounts creature;
    creature.taken = 3;
    // The four kinds of models that would not have arrived whole are summed across categories:
    // creature's 1 + 2 and world's 3 + 4 make the "10" below. noBetter adds up the same way, 7 +
    // 10 = 17.
    creature.notWholeA = 1;
    creature.notWholeB = 2;
    creature.textureNamesCleared = 4;
    creature.creatureSkinsBrought = 5;
    creature.withParticles = 6;
    creature.noBetter = 7;
    ImportCounts world;
    world.notWholeC = 3;
    world.notWholeD = 4;
    world.earlierImportsDressed = 1;
    world.noBetter = 10;
    ImportCounts removedOnly;
    removedOnly.earlierImportsRemoved = 2;
    // The clean-up line uses the second, third and fourth counts. {9, 2, 3, 1} reads "3 … from 2 …
    // 1 left as they are"; a fourth count of 0 drops the last clause, and all three at 0 drop the
    // line.
    const Case cases[] = {
        {"two categories",
         {"creature", "world"},
         {9, 2, 3, 1},
         {creature, world},
         {"    3 missing texture names cleared from 2 earlier imports that never draw them; 1 that are drawn were left as "
          "they are",
          "    opening /second", "    looking through creature", "    looking through world",
          "    took 3 models; left 17 alone as no better, 6 that emit particles, 10 that would not have arrived whole",
          "    4 texture names cleared from models that never draw them",
          "    5 creature skins brought for the later meshes that wear them",
          "    earlier imports: 1 given the skins they were missing, 0 removed because nothing here can dress them",
          "    done"},
         true},
        {"removals alone count",
         {"item"},
         {4, 1, 2, 0},
         {removedOnly},
         {"    2 missing texture names cleared from 1 earlier imports that never draw them", "    opening /second",
          "    looking through item",
          "    took 0 models; left 0 alone as no better, 0 that emit particles, 0 that would not have arrived whole",
          "    earlier imports: 0 given the skins they were missing, 2 removed because nothing here can dress them",
          "    done"},
         true},
        {"no categories",
         {},
         {3, 0, 0, 0},
         {},
         {"    opening /second",
          "    took 0 models; left 0 alone as no better, 0 that emit particles, 0 that would not have arrived whole",
          "    nothing here improves on what is already extracted", "    did not finish",
          "    carrying on; what is already extracted is kept"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> roots;
        // Hands out the case's counts in the order the categories are imported; .at throws if
        // there are more calls than categories.
        size_t next = 0;
        JobServices services = succeedingServices();
        // The clean-up runs once, before the source is opened, on the expansion's output tree.
        services.cleanImports = [&](const std::string& root) {
            roots.push_back(root);
            return c.clean;
        };
        services.importModels = [&](ModelSource&, const std::string& indexRoot, const std::string& writeRoot,
                                    const std::string&, const LogSink&, float factor,
                                    const std::atomic<bool>* stop) {
            roots.push_back(indexRoot);
            roots.push_back(writeRoot);
            // The factor passed to each category's import is 1.3.
            EXPECT_FLOAT_EQ(factor, 1.3f);
            EXPECT_NE(stop, nullptr);
            return c.perCategory.at(next++);
        };
        Job job(services);
        const std::vector<std::string> log =
            runToEnd(job, planOf({step(StepKind::Import, "Borrowed", Need::Cataclysm, "cata", c.categories)}));
        std::vector<std::string> expected = {"=== [1/1] Borrowed"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(tailFrom(log, expected.front()), expected);
        EXPECT_EQ(job.succeeded.load(), c.ok);
        // The clean-up root, the index root and the write root are all the plan's expansion tree
        // under "/out".
        for (const std::string& root : roots) EXPECT_EQ(root, "/out/expansions/wotlk");
    }
}

TEST(JobRun, SharpeningFailsOnlyWhenItWroteNothingAndSomethingFailed) {
    struct Case {
        uint64_t written, failed, alreadyDone;
        bool ok;
    };
    // Only the last case fails: nothing written and something failed. One file already done does
    // not save it, while 2 written outweigh 3 failed.
    const Case cases[] = {{0, 0, 0, true}, {0, 0, 5, true}, {2, 3, 0, true}, {0, 2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " written, " + std::to_string(c.failed) + " failed");
        std::string scannedRoot;
        int32_t sharers = 0;
        int32_t factor = 0;
        JobServices services = succeedingServices();
        services.scanFoliage = [&](const std::string& root, int32_t maxSharers) {
            scannedRoot = root;
            sharers = maxSharers;
            FoliageScan scan;
            // Two textures, eleven foliage models and one shared sheet, which the summary line
            // prints in that order.
            scan.textures = {"/a.blp", "/b.blp"};
            scan.foliageModels = 11;
            scan.sharedSheetsLeftAlone = 1;
            return scan;
        };
        services.resample = [&](const FoliageScan& scan, int32_t f, const LogSink& log, const std::atomic<bool>* stop) {
            factor = f;
            EXPECT_EQ(scan.foliageModels, 11u);
            EXPECT_NE(stop, nullptr);
            // A line the service writes through its sink falls between the scan summary and the
            // totals.
            log("    from the sharpening");
            ResampleCounts counts;
            counts.written = c.written;
            counts.failed = c.failed;
            counts.alreadyDone = c.alreadyDone;
            return counts;
        };
        Job job(services);
        Profile plan = planOf({step(StepKind::Sharpen, "Sharper foliage")});
        // A tbc plan, so the scan root below is "/out/expansions/tbc".
        plan.expansion = "tbc";
        const std::vector<std::string> log = runToEnd(job, plan);
        std::vector<std::string> expected = {
            "    looking at every model for the textures it draws",
            "    11 foliage models, 2 textures to resample, 1 shared sheets left alone",
            "    from the sharpening",
            "    wrote " + std::to_string(c.written) + ", skipped " + std::to_string(c.alreadyDone) +
                " already done, " + std::to_string(c.failed) + " failed",
        };
        if (c.ok) {
            expected.push_back("    done");
        } else {
            expected.push_back("    did not finish");
            expected.push_back("    carrying on; what is already extracted is kept");
        }
        EXPECT_EQ(tailFrom(log, expected.front()), expected);
        EXPECT_EQ(job.succeeded.load(), c.ok);
        EXPECT_EQ(scannedRoot, "/out/expansions/tbc");
        // The job passes a limit of 8 sharers to the scan and a factor of 4 to the resampling.
        EXPECT_EQ(sharers, 8);
        EXPECT_EQ(factor, 4);
    }
}

TEST(JobRun, TheReasonsAStageGivesReachTheLogAndTheConsoleAlike) {
    JobServices services = succeedingServices();
    services.extract = [](const Options&, ExtractionCounts&) {
        // A line in pieces, lines from workers at once, a blank line, one without its line feed.
        std::cerr << "  Failed to open archive: " << "/game/patch.MPQ" << ": " << "the hash table lies outside the file\n";
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([w] {
                for (int i = 0; i < 20; ++i) std::cerr << "  FAILED write: " << w << "/" << i << "\n";
            });
        }
        for (std::thread& worker : workers) worker.join();
        // A blank line, the summary, then a last line with no line feed.
        std::cerr << "\nThe extraction is incomplete: 1 of the game's archives would not open\n  last words";
        // Returning false makes the required extraction fail, which ends the build after it.
        return false;
    };
    services.resample = [](const FoliageScan&, int32_t, const LogSink&, const std::atomic<bool>*) {
        // Error-level log lines reach the stage's log with the stage indent; the Info line is left
        // out.
        varnu::logLine(varnu::LogLevel::Error, "BLP data too small");
        varnu::logLine(varnu::LogLevel::Info, "an everyday note");
        ResampleCounts counts;
        // One failure and nothing written, so the sharpening ends unfinished but not as a required
        // stage, and the extraction still runs after it.
        counts.failed = 1;
        return counts;
    };
    Job job(services);
    // Captured before the start, so every byte the stages write to stderr is kept for the checks
    // below.
    varnu::test::StreamCapture err(std::cerr);
    const std::vector<std::string> log = runToEnd(
        job, planOf({step(StepKind::Sharpen, "Sharpen"), step(StepKind::Extract, "Extract", Need::Game, "wotlk")}));
    // Written after the build ended, so it must reach the console but not the log.
    std::cerr << "after the build\n";

    const std::vector<std::string> sharpening = tailFrom(log, "=== [1/2] Sharpen");
    EXPECT_NE(std::find(sharpening.begin(), sharpening.end(), "    BLP data too small"), sharpening.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "    an everyday note"), log.end());  // below warning level

    std::vector<std::string> extraction = tailFrom(log, "=== [2/2] Extract");
    ASSERT_GE(extraction.size(), 4u);
    EXPECT_EQ(extraction[1], "    reading /game");
    // The line printed in pieces arrives whole, with two more spaces than the extraction's own
    // lines.
    EXPECT_EQ(extraction[3], "      Failed to open archive: /game/patch.MPQ: the hash table lies outside the file");
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 20; ++i) {
            const std::string line = "      FAILED write: " + std::to_string(w) + "/" + std::to_string(i);
            // Each worker line appears exactly once and whole, although four threads wrote at the
            // same time.
            EXPECT_EQ(std::count(extraction.begin(), extraction.end(), line), 1) << line;
        }
    }
    // The unterminated "last words" still becomes its own line before the stage's closing lines.
    const std::vector<std::string> end(extraction.end() - 4, extraction.end());
    EXPECT_EQ(end, (std::vector<std::string>{
                       "    The extraction is incomplete: 1 of the game's archives would not open", "      last words",
                       "    did not finish", "    this one is required - stopping here"}));
    // Only the blank lines that open the two stages remain.
    EXPECT_EQ(std::count(log.begin(), log.end(), ""), 2);  // the blank line printed is left out

    // The console got every byte, and nothing after the build reached the log.
    const std::string console = err.text();
    EXPECT_NE(console.find("the hash table lies outside the file\n"), std::string::npos);
    // On the console, the blank line is kept, right after the last worker's line feed.
    EXPECT_NE(console.find("\n\nThe extraction is incomplete"), std::string::npos);
    // 28 characters: "  last words" (12) runs straight into "after the build\n" (16), so no line
    // feed was added on the console.
    EXPECT_EQ(console.substr(console.size() - 28), "  last wordsafter the build\n");
    // The log did not change after the run ended, so the late stderr line never reached it.
    EXPECT_EQ(job.logLines(), log);
}
