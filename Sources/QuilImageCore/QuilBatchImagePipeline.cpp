/*
 * Runs one recipe over single bitmaps or over batches of files, turning every file's outcome into
 * a QuilBatchItemResult. processSingleImage chains the engines, runOneFile wraps it with load,
 * output-path checks and write, and catches what they throw. processBatch starts worker threads
 * that take file indices from a shared counter under one mutex and push results onto a deque. The
 * calling thread drains that deque and calls the progress callback. SharedCores holds the
 * process-wide libvips and OpenCV thread settings for exactly the lifetime of one batch.
 */
#include "QuilImageCore/QuilBatchImagePipeline.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilInpaintingRetouchEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quilimage {
namespace {

// Passed to eraseMaskedRegions as its iteration count; batch files never reach it, since
// runOneFile passes no strokes.
constexpr int eraseIterations = 36;
// Used for both dimension fields of a failed file.
constexpr const char* failedDimensions = "\u2014";

// A 4000 by 3000 bitmap gives "4000×3000".
std::string dimensionText(const QuilBitmap& image) {
    return std::to_string(image.width()) + "\u00d7" + std::to_string(image.height());
}

// A path as the file system resolves it: absolute, links followed as far as they exist.
std::filesystem::path normalised(const std::filesystem::path& path) {
    // The error_code overloads keep this from throwing. If absolute fails, the given path is only
    // tidied; if weakly_canonical fails, the absolute path is tidied instead.
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        return path.lexically_normal();
    }
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

// Refused outright: a separator or NUL in the suffix would put the output outside the folder.
void checkSuffix(const std::string& suffix) {
    // An empty suffix passes, giving the output the source's stem.
    if (suffix.find('/') != std::string::npos || suffix.find('\0') != std::string::npos) {
        throw std::invalid_argument("The file name suffix must not contain \"/\" or NUL.");
    }
}

// Workers x threads each ~ cores, for libvips and OpenCV alike, while the batch runs; both
// settings are process-wide, so they follow the jobs still registered once it ends.
class SharedCores {
public:
    // libvips' setting is registered first so that followVipsThreads copies the value that
    // includes this batch.
    explicit SharedCores(int workers) : vips_(std::in_place, workers) {
        detail::OpenCVRuntime::followVipsThreads();
    }
    // vips_ is reset before OpenCV follows, so OpenCV takes the setting left after this batch's
    // job is gone; the optional exists to force that order.
    ~SharedCores() {
        vips_.reset();
        detail::OpenCVRuntime::followVipsThreads();
    }
    SharedCores(const SharedCores&) = delete;
    SharedCores& operator=(const SharedCores&) = delete;

private:
    std::optional<VipsRuntime::ParallelJobs> vips_;
};

} // namespace

QuilBatchImagePipeline::QuilBatchImagePipeline() = default;

QuilBatchImagePipeline::QuilBatchImagePipeline(WorkObserver observer) : observer_(std::move(observer)) {}

QuilBitmap::Ptr QuilBatchImagePipeline::processSingleImage(const QuilBitmap::Ptr& image, const QuilBatchImageRecipe& recipe,
                                                           const std::vector<QuilBrushStrokePoint>& eraseStrokes) const {
    // Each stage takes the previous stage's bitmap, so the order is fixed; the backdrop is told
    // whether a cut-out ran before it.
    QuilBitmap::Ptr current = image;
    if (!eraseStrokes.empty()) {
        current = QuilInpaintingRetouchEngine().eraseMaskedRegions(current, eraseStrokes, eraseIterations);
    }
    if (recipe.enableUpscale) {
        current = superRes.process(current, recipe.upscale);
    }
    if (!recipe.tone.isNeutral()) {
        current = colorEngine.apply(recipe.tone, current);
    }
    if (recipe.removeBackground) {
        current = segmentation.extractForegroundCutout(current, recipe.segmentation);
    }
    if (recipe.applyStudioBackdrop) {
        current = backdropEngine.composite(current, recipe.backdrop, recipe.removeBackground);
    }
    return current;
}

QuilBatchItemResult QuilBatchImagePipeline::runOneFile(const std::filesystem::path& sourceURL,
                                                       const std::filesystem::path& outputDirectory,
                                                       const QuilBatchImageRecipe& recipe,
                                                       const std::vector<std::filesystem::path>& batchSources) const {
    // Measured for failures too, up to the point the result is built.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::int64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    std::string message;
    try {
        // Checked before loading, so a bad suffix fails each file without decoding it.
        checkSuffix(recipe.filenameSuffix);
        const QuilBitmap::Ptr loaded = codec.loadCGImage(sourceURL);
        const std::string inputDimensions = dimensionText(*loaded);
        const QuilBitmap::Ptr processed = processSingleImage(loaded, recipe, {});
        const std::string outputDimensions = dimensionText(*processed);
        // A source "photo.heic" with suffix "_edit" and extension "jpg" gives
        // outputDirectory/photo_edit.jpg.
        const std::filesystem::path output =
            outputDirectory / (sourceURL.stem().string() + recipe.filenameSuffix + "." + recipe.encode.format.fileExtension());
        // Never written over a file the batch reads, whichever source it belongs to.
        const auto target = normalised(output);
        // Both sides went through normalised, so links and relative forms resolve to the same path
        // before this exact comparison.
        if (std::find(batchSources.begin(), batchSources.end(), target) != batchSources.end()) {
            throw std::runtime_error("The output " + output.filename().string() + " would replace a source file.");
        }
        codec.write(processed, output, recipe.encode);
        return QuilBatchItemResult{quilkit::Uuid::random(), sourceURL, output, inputDimensions, outputDimensions, elapsed(),
                                   std::nullopt};
    } catch (const QuilImageCoreError& error) {
        message = error.errorDescription();
    } catch (const std::exception& error) {
        message = error.what();
    }
    return QuilBatchItemResult{quilkit::Uuid::random(), sourceURL, std::nullopt, failedDimensions, failedDimensions,
                               elapsed(), message};
}

std::vector<QuilBatchItemResult> QuilBatchImagePipeline::processBatch(const std::vector<std::filesystem::path>& urls,
                                                                      const std::filesystem::path& outputDirectory,
                                                                      const QuilBatchImageRecipe& recipe,
                                                                      int maxConcurrent,
                                                                      const ProgressCallback& onProgress) const {
    std::vector<QuilBatchItemResult> results;
    if (urls.empty()) {
        return results;
    }
    // Its error is dropped; each file's write then meets the directory as it is.
    std::error_code ignored;
    std::filesystem::create_directories(outputDirectory, ignored);

    const int total = int(urls.size());
    // With maxConcurrent 8, 4 cores and 3 files, 3 workers run; maxConcurrent 0 still gives 1.
    const int workers = std::max(1, std::min({maxConcurrent, VipsRuntime::coreCount(), total}));
    const SharedCores sharedCores(workers);

    // Normalised once here and only read by the workers afterwards.
    std::vector<std::filesystem::path> sources;
    sources.reserve(urls.size());
    for (const auto& url : urls) {
        sources.push_back(normalised(url));
    }

    // next and done are guarded by mutex; finished wakes the calling thread once per pushed
    // result.
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<QuilBatchItemResult> done;
    std::size_t next = 0;
    {
        std::vector<std::jthread> threads;
        threads.reserve(std::size_t(workers));
        for (int w = 0; w < workers; ++w) {
            // Captures locals by reference; this is sound because the jthreads join when the
            // enclosing block closes, before any of them go out of scope.
            threads.emplace_back([&] {
                for (;;) {
                    std::size_t index;
                    {
                        // Taken under the lock: files start in list order.
                        std::lock_guard lock(mutex);
                        if (next == urls.size()) {
                            return;
                        }
                        index = next++;
                        // Called under the lock, so observer calls never overlap and a start is
                        // seen before its index is handed to another worker.
                        if (observer_) {
                            observer_(urls[index], true);
                        }
                    }
                    // Outside the lock, so files are processed concurrently.
                    QuilBatchItemResult result = runOneFile(urls[index], outputDirectory, recipe, sources);
                    std::lock_guard lock(mutex);
                    if (observer_) {
                        observer_(urls[index], false);
                    }
                    done.push_back(std::move(result));
                    finished.notify_one();
                }
            });
        }
        // The results and the callback belong to this thread alone.
        while (int(results.size()) < total) {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return !done.empty(); });
            QuilBatchItemResult result = std::move(done.front());
            done.pop_front();
            // Released before the callback so a slow callback does not block workers from pushing.
            lock.unlock();
            results.push_back(std::move(result));
            if (onProgress) {
                try {
                    onProgress(int(results.size()), total, results.back());
                } catch (...) {
                    // A throwing callback must not leave the workers running unseen.
                }
            }
        }
    }
    // By here the workers have found next at the end and returned, and the block's close has
    // joined them.
    return results;
}

} // namespace quilimage
