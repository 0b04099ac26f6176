#pragma once

#include "QuilImageCore/QuilBatchImageRecipe.hpp"
#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilBrushStrokePoint.hpp"
#include "QuilImageCore/QuilColorAndToneEngine.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilStudioBackdropEngine.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"
#include "QuilImageCore/QuilSuperResolutionEngine.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quilimage {

// The outcome of one file of a batch. Plain value; any thread.
struct QuilBatchItemResult {
    quilkit::Uuid id;
    std::filesystem::path sourceURL;
    std::optional<std::filesystem::path> outputURL;  // absent on failure
    std::string inputDimensions;   // "4000×3000"; "—" on failure
    std::string outputDimensions;  // before any size limit of the encoder; "—" on failure
    std::int64_t elapsedMs = 0;
    std::optional<std::string> errorMessage;  // absent on success

    bool succeeded() const { return !errorMessage && outputURL; }
    friend bool operator==(const QuilBatchItemResult&, const QuilBatchItemResult&) = default;
};

// Runs one recipe over one picture or over many files, several files at once, one result per
// file; a failing file never stops a batch. Owns one engine of each kind and shares them between
// its workers; several batches may run on one pipeline at once. Any thread.
class QuilBatchImagePipeline final {
public:
    // (results so far, total, the result just finished).
    using ProgressCallback = std::function<void(int completed, int total, const QuilBatchItemResult& result)>;
    // Told when a worker starts (true) and ends (false) a file; lets tests watch the work in flight.
    using WorkObserver = std::function<void(const std::filesystem::path& source, bool starting)>;

    QuilBatchImagePipeline();
    explicit QuilBatchImagePipeline(WorkObserver observer);

    // Erase (36 iterations), upscale, tone, cut-out and backdrop as the recipe asks, in that
    // order; the input itself when nothing runs. Throws the upscaler's and the segmentation
    // engine's QuilImageCoreError unchanged.
    QuilBitmap::Ptr processSingleImage(const QuilBitmap::Ptr& image, const QuilBatchImageRecipe& recipe,
                                       const std::vector<QuilBrushStrokePoint>& eraseStrokes) const;

    // Blocks until every file is done (run it off the GUI thread). At most
    // max(1, min(maxConcurrent, cores)) files are in work at once and they start in list order.
    // Results come in finishing order, one per entry of `urls`; `onProgress` is called on this
    // calling thread only, one call at a time. Each output is stem + suffix + "." + extension
    // inside `outputDirectory`, replacing an earlier file of that name. Never throws.
    std::vector<QuilBatchItemResult> processBatch(const std::vector<std::filesystem::path>& urls,
                                                  const std::filesystem::path& outputDirectory,
                                                  const QuilBatchImageRecipe& recipe, int maxConcurrent,
                                                  const ProgressCallback& onProgress = {}) const;

private:
    QuilBatchItemResult runOneFile(const std::filesystem::path& sourceURL, const std::filesystem::path& outputDirectory,
                                   const QuilBatchImageRecipe& recipe,
                                   const std::vector<std::filesystem::path>& batchSources) const;

    QuilImageCodecEngine codec;
    QuilSubjectSegmentationEngine segmentation;
    QuilSuperResolutionEngine superRes;
    QuilStudioBackdropEngine backdropEngine;
    QuilColorAndToneEngine colorEngine;
    WorkObserver observer_;
};

} // namespace quilimage
