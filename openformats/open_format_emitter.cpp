/*
 * Walks the output tree recursively and turns every regular file with an enabled extension into a
 * job that writes beside it under the same base name. Group files and sources whose output is up
 * to date are left out. A pool of workers claims jobs through one atomic index, converts each job
 * by kind, and counts successes and failures per kind in atomics. The totals are added to the
 * caller's stats afterwards, even when the pool throws. Jobs share nothing but the read-only queue
 * and these counters.
 */
#include "openformats/open_format_emitter.h"

#include <array>
#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/ascii_case.h"
#include "core/log_line.h"
#include "core/worker_pool.h"
#include "openformats/conversion_jobs.h"
#include "openformats/dbc_to_json.h"
#include "openformats/terrain_files.h"

namespace fs = std::filesystem;

namespace varnu::tools {

namespace {

// The enabled flags and counters are indexed by a kind's integer value, so the array built in
// emitOpenFormats must follow that order.
constexpr size_t kKindCount = 5;
// A capacity hint for a typical extracted tree, not a limit.
constexpr size_t kReservedJobs = 4096;
// A group file's name ends in "_", three digits and ".wmo": its "_" stands 8 back.
constexpr size_t kGroupSuffixLength = 8;

// What the workers of one pass share: the read-only queue, the next index to claim and an ok and
// a failed counter per kind.
struct EmitterQueue {
    // Holds a reference, so the job vector must outlive the queue; emitOpenFormats keeps it in
    // scope for the whole pool run.
    explicit EmitterQueue(const std::vector<OpenFormatJob>& queued) : jobs(queued) {}

    const std::vector<OpenFormatJob>& jobs;
    // It is 64-bit, so the extra claims each worker makes past the end cannot wrap around.
    std::atomic<uint64_t> nextIndex{0};
    std::array<std::atomic<uint32_t>, kKindCount> ok{};
    std::array<std::atomic<uint32_t>, kKindCount> failed{};
};

// From the last dot of the file name on, dot included; empty when the name has no dot.
std::string lowerExtensionOf(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // "Tree.BLP" gives ".blp", "a.tar.gz" gives ".gz", and "README" gives an empty string.
    return dot == std::string::npos ? std::string() : toLower(name.substr(dot));
}

// Only "_" and three decimal digits mark a group file: a root may end in "_" and letters of its
// own (tent_inn.wmo), and such a building must still be converted.
bool isGroupFileName(const std::string& name) {
    if (name.size() < kGroupSuffixLength) return false;
    // For "castle_003.wmo" (14 chars) this is position 6, the "_"; for "tent_inn.wmo" it is the
    // "_" at 4, followed by "i", so the result is false.
    const size_t underscore = name.size() - kGroupSuffixLength;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    return name[underscore] == '_' && isDigit(name[underscore + 1]) && isDigit(name[underscore + 2]) &&
           isDigit(name[underscore + 3]);
}

// True, counting a skip, when `outputPath` is there and at least as new as `sourcePath`. Any
// status that cannot be read means the source is converted again.
bool isOutputUpToDate(const std::string& outputPath, const std::string& sourcePath, bool skipUpToDate,
                      OpenFormatStats& stats) {
    if (!skipUpToDate) return false;
    std::error_code error;
    if (!fs::exists(fs::status(outputPath, error)) || error) return false;
    const fs::file_time_type sourceTime = fs::last_write_time(sourcePath, error);
    if (error) return false;
    const fs::file_time_type outputTime = fs::last_write_time(outputPath, error);
    // Equal times count as up to date.
    if (error || sourceTime > outputTime) return false;
    // Only collectJobs calls this, before any worker starts, so stats is not shared yet.
    ++stats.skippedUpToDate;
    return true;
}

bool convertJob(const OpenFormatJob& job) {
    switch (job.kind) {
        case OpenFormatKind::Png: return convertBLPToPNG(job.sourcePath, job.outputBase + ".png");
        case OpenFormatKind::Json: return convertDBCToJSON(job.sourcePath, job.outputBase + ".json");
        // These writers take the base and add their own extension.
        case OpenFormatKind::Wom: return convertM2ToWOM(job.sourcePath, job.outputBase);
        case OpenFormatKind::Wob: return convertWMOToWOB(job.sourcePath, job.outputBase);
        case OpenFormatKind::Terrain: return emitTerrainFiles(job.sourcePath, job.outputBase);
    }
    // A kind value outside the enum reaches here and counts as a failure.
    return false;
}

void runOpenFormatWorker(EmitterQueue& queue) {
    for (;;) {
        const uint64_t i = queue.nextIndex.fetch_add(1);
        if (i >= queue.jobs.size()) return;
        const OpenFormatJob& job = queue.jobs[i];
        const auto kind = static_cast<size_t>(job.kind);
        // A job of an out-of-range kind is skipped without being counted.
        if (kind >= kKindCount) continue;
        try {
            if (convertJob(job)) {
                ++queue.ok[kind];
            } else {
                ++queue.failed[kind];
            }
        } catch (const std::exception& error) {
            logLine(LogLevel::Error, "Unhandled exception in worker: ", error.what());
            ++queue.failed[kind];
        }
    }
}

std::vector<OpenFormatJob> collectJobs(const std::string& outDir, const std::array<bool, kKindCount>& enabled,
                                       bool skipUpToDate, OpenFormatStats& stats) {
    struct Rule {
        const char* extension;
        OpenFormatKind kind;
        const char* testedOutput;
    };
    // testedOutput is the file whose time decides whether a source is skipped.
    static constexpr Rule kRules[] = {
        {".blp", OpenFormatKind::Png, ".png"},   {".dbc", OpenFormatKind::Json, ".json"},
        {".m2", OpenFormatKind::Wom, ".wom"},    {".wmo", OpenFormatKind::Wob, ".wob"},
        {".adt", OpenFormatKind::Terrain, ".whm"},
    };

    std::vector<OpenFormatJob> jobs;
    jobs.reserve(kReservedJobs);
    // The iterator has no error_code here, so an unreadable folder throws to the caller.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(outDir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = lowerExtensionOf(entry.path());
        const Rule* match = nullptr;
        for (const Rule& rule : kRules) {
            if (ext == rule.extension && enabled[static_cast<size_t>(rule.kind)]) match = &rule;
        }
        if (match == nullptr) continue;
        // Group files are read by their root's job and never get a job of their own.
        if (match->kind == OpenFormatKind::Wob && isGroupFileName(entry.path().filename().string())) continue;

        std::string sourcePath = entry.path().string();
        std::string outputBase =
            ext.size() < sourcePath.size() ? sourcePath.substr(0, sourcePath.size() - ext.size()) : sourcePath;
        if (isOutputUpToDate(outputBase + match->testedOutput, sourcePath, skipUpToDate, stats)) continue;
        jobs.push_back({std::move(sourcePath), std::move(outputBase), match->kind});
    }
    return jobs;
}

void addCounts(const EmitterQueue& queue, OpenFormatStats& stats) {
    const auto ok = [&queue](OpenFormatKind kind) { return queue.ok[static_cast<size_t>(kind)].load(); };
    const auto failed = [&queue](OpenFormatKind kind) { return queue.failed[static_cast<size_t>(kind)].load(); };
    stats.pngOk += ok(OpenFormatKind::Png);
    stats.pngFailed += failed(OpenFormatKind::Png);
    stats.jsonOk += ok(OpenFormatKind::Json);
    stats.jsonFailed += failed(OpenFormatKind::Json);
    stats.womOk += ok(OpenFormatKind::Wom);
    stats.womFailed += failed(OpenFormatKind::Wom);
    stats.wobOk += ok(OpenFormatKind::Wob);
    stats.wobFailed += failed(OpenFormatKind::Wob);
    stats.terrainOk += ok(OpenFormatKind::Terrain);
    stats.terrainFailed += failed(OpenFormatKind::Terrain);
    // The mirror fields receive the same terrain counts.
    stats.terrainOkMirror += ok(OpenFormatKind::Terrain);
    stats.terrainFailedMirror += failed(OpenFormatKind::Terrain);
}

unsigned workerCount(uint32_t threads) {
    if (threads != 0) return threads;
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, and then one worker is used.
    return hardware == 0 ? 1 : hardware;
}

}  // namespace

void emitOpenFormats(const std::string& outDir, bool png, bool json, bool wom, bool wob, bool terrain,
                     OpenFormatStats& stats, uint32_t threads, bool skipUpToDate) {
    // A missing folder returns with stats untouched.
    if (!fs::exists(outDir)) return;
    const std::array<bool, kKindCount> enabled{png, json, wom, wob, terrain};
    if (!png && !json && !wom && !wob && !terrain) return;

    const std::vector<OpenFormatJob> jobs = collectJobs(outDir, enabled, skipUpToDate, stats);
    if (jobs.empty()) return;

    EmitterQueue queue(jobs);
    try {
        // The third callback moves nextIndex to the end, so any worker's next claim returns,
        // whenever runWorkerPool calls it.
        runWorkerPool(
            workerCount(threads), [&queue] { runOpenFormatWorker(queue); },
            [&queue] { queue.nextIndex = queue.jobs.size(); });
    } catch (...) {
        // Jobs that finished before the exception are still counted before it is rethrown.
        addCounts(queue, stats);
        throw;
    }
    addCounts(queue, stats);
}

}  // namespace varnu::tools
