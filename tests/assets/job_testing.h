#pragma once

// Helpers shared by the job tests: waiting for a build to end, fake stage services that succeed
// without touching the disk, and plans of hand-picked steps.

#include <memory>
#include <string>
#include <vector>

#include "assets/job.h"
#include "tests/support/fake_model_source.h"
#include "tests/support/wait.h"

namespace varnu::test {

/// Waits until `job` is no longer running; false when it never ends (see waitFor).
inline bool waitUntilEnded(const assets::Job& job) {
    return waitFor([&job] { return !job.running.load(); });
}

/// Stage services that succeed at once: the extraction returns true, sharpening and clean-up
/// find nothing, the MPQ source is an empty fake, and every import category takes one model.
inline assets::JobServices succeedingServices() {
    assets::JobServices services;
    services.extract = [](const tools::Extractor::Options&, tools::ExtractionCounts&) { return true; };
    services.scanFoliage = [](const std::string&, int32_t) { return assets::FoliageScan{}; };
    services.resample = [](const assets::FoliageScan&, int32_t, const LogSink&, const std::atomic<bool>*) {
        return assets::ResampleCounts{};
    };
    services.cleanImports = [](const std::string&) { return assets::CleanupCounts{}; };
    services.openMpqSource = [](const std::string&, const std::string&, std::string*) {
        return std::unique_ptr<assets::ModelSource>(new FakeModelSource());
    };
    services.importModels = [](assets::ModelSource&, const std::string&, const std::string&, const std::string&,
                               const LogSink&, float, const std::atomic<bool>*) {
        assets::ImportCounts counts;
        counts.taken = 1;
        return counts;
    };
    return services;
}

/// One step of a hand-made plan.
inline assets::ProfileStep step(int32_t kind, const std::string& title, int32_t need = assets::Need::None,
                                const std::string& source = "", std::vector<std::string> categories = {}) {
    assets::ProfileStep s;
    s.kind = kind;
    s.need = need;
    s.title = title;
    s.source = source;
    s.categories = std::move(categories);
    return s;
}

/// A plan for the expansion "wotlk" with these steps.
inline assets::Profile planOf(std::vector<assets::ProfileStep> steps) {
    assets::Profile plan;
    plan.id = "test";
    plan.expansion = "wotlk";
    plan.steps = std::move(steps);
    return plan;
}

}  // namespace varnu::test
