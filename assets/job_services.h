#pragma once

// What the build job calls to do its stages' work. A default-built record holds the real
// services; tests put fakes in their place to drive a run through cases the real ones cannot
// reach on small fixtures (many extraction workers, a thrown exception, a stop mid-stage).
//
// The CASC storage of a Legion-or-later installation is opened by the job itself, since the
// storage must outlive the model source made over it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/callbacks.h"
#include "storage/model_source.h"
#include "storage/mpq_model_source.h"
#include "tools/extractor.h"
#include "updates/earlier_import_cleanup.h"
#include "updates/foliage_resample.h"
#include "updates/foliage_scan.h"
#include "updates/model_import.h"

namespace varnu::assets {

struct JobServices {
    std::function<bool(const tools::Extractor::Options&, tools::ExtractionCounts&)> extract =
        [](const tools::Extractor::Options& options, tools::ExtractionCounts& counts) {
            return tools::Extractor::run(options, counts);
        };
    std::function<FoliageScan(const std::string& root, int32_t maxSharers)> scanFoliage = &scanFoliageModels;
    std::function<ResampleCounts(const FoliageScan&, int32_t factor, const LogSink&, const std::atomic<bool>* stop)>
        resample = &resampleFoliageTextures;
    std::function<CleanupCounts(const std::string& root)> cleanImports = &cleanEarlierImports;
    std::function<std::unique_ptr<ModelSource>(const std::string& installDir, const std::string& expansion,
                                               std::string* error)>
        openMpqSource = &openMpqModelSource;
    std::function<ImportCounts(ModelSource&, const std::string& indexRoot, const std::string& writeRoot,
                               const std::string& category, const LogSink&, float factor,
                               const std::atomic<bool>* stop)>
        importModels = &importLaterModels;
};

}  // namespace varnu::assets
