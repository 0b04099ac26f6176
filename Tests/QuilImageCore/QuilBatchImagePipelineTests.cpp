/*
 * Runs the batch pipeline end to end on small solid-colour pictures written into a temporary
 * folder. Each test writes sources with writePicture, runs processBatch or processSingleImage with
 * a recipe from neutralRecipe, and checks the results, the written files and the side effects.
 * WorkLog's observer is handed to the pipeline so a test can see, under a mutex, how many files
 * were in work at once and in which order they started and ended. Several tests read libvips'
 * per-job thread count and OpenCV's thread count before, during and after batches, some from many
 * threads at once, to check that the cores are shared out and given back.
 */
#include "QuilImageCore/QuilBatchImagePipeline.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::solidBitmap;
using Px = std::array<std::uint8_t, 4>;
namespace fs = std::filesystem;

namespace {

// Every step is off (no background removal, upscale or backdrop, neutral tone), so an output keeps
// its source's dimensions. The upscale block is still spelled out so that a test which sets
// enableUpscale gets a known x2 enlargement (16x12 becomes 32x24 in SingleImageStepsInOrder).
QuilBatchImageRecipe neutralRecipe(QuilImageOutputFormat format = QuilImageOutputFormat::png, std::string suffix = "-out") {
    return QuilBatchImageRecipe{
        .removeBackground = false,
        .segmentation = QuilSegmentationSettings{},
        .upscale = {.scale = QuilUpscaleScale::x2, .preset = QuilUpscalePreset::photoNatural, .denoiseStrength = 0,
                    .sharpenStrength = 0.5, .detailRecovery = 0, .autoEnhanceTone = false, .coreMLModelPath = std::nullopt},
        .enableUpscale = false,
        .applyStudioBackdrop = false,
        .backdrop = QuilStudioBackdropOptions{},
        .tone = QuilToneAdjustments::neutral(),
        .encode = QuilImageEncodeOptions::make(format, 0.9, false, std::nullopt),
        .filenameSuffix = std::move(suffix),
    };
}

// The encoding follows the extension: .jpg gives JPEG, anything else PNG. `shade` sets the red
// channel, so two pictures of one size can still differ in content.
fs::path writePicture(const fs::path& file, int width, int height, std::uint8_t shade = 120) {
    QuilImageOutputFormat format = file.extension() == ".jpg" ? QuilImageOutputFormat::jpeg : QuilImageOutputFormat::png;
    QuilImageCodecEngine().write(solidBitmap(width, height, {shade, 90, 60, 255}), file,
                                 QuilImageEncodeOptions::make(format, 0.8, false, std::nullopt));
    return file;
}

// Keeps bare file names, not full paths, and sorts them, because directory iteration order is
// unspecified.
std::vector<fs::path> folderEntries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts the files in work and keeps the order they started and ended in.
struct WorkLog {
    // Guards every field below, since the observer is called from worker threads.
    std::mutex mutex;
    // Files started and not yet ended; `peak` is its highest value, the concurrency the test
    // compares with its limit.
    int inWork = 0;
    int peak = 0;
    std::vector<fs::path> started;
    std::vector<fs::path> ended;

    // The callback captures `this`, so the WorkLog must outlive the pipeline that calls it; in the
    // test the log is declared first, so the pipeline is destroyed before it.
    QuilBatchImagePipeline::WorkObserver observer() {
        return [this](const fs::path& source, bool starting) {
            std::lock_guard lock(mutex);
            // `peak` is updated under the same lock as `inWork`, so no interleaving of starts and
            // ends can hide a higher value.
            inWork += starting ? 1 : -1;
            peak = std::max(peak, inWork);
            (starting ? started : ended).push_back(source);
        };
    }
};

} // namespace

// Six files alternate between 300x200 and 8x8. Each case pairs a maxConcurrent with the highest
// allowed peak: 0 and -1 must fall back to one worker, and 3 and 8 are capped by the core count, 8
// also by the six files.
TEST(QuilBatchImagePipeline, WorkersStartInListOrderAndNeverExceedTheLimit) {
    quiltest::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        // Very different sizes, so that files finish out of order when run side by side.
        files.push_back(writePicture(dir / ("p" + std::to_string(i) + ".png"), i % 2 ? 8 : 300, i % 2 ? 8 : 200));
    }
    const int cores = VipsRuntime::coreCount();
    struct Case { int maxConcurrent; int limit; };
    // On a 4-core machine, for example, the four cases allow peaks of 1, 1, 3 and min(6, 4) = 4.
    for (const Case& c : std::vector<Case>{{0, 1}, {-1, 1}, {3, std::min(3, cores)}, {8, std::min(6, cores)}}) {
        SCOPED_TRACE(c.maxConcurrent);
        WorkLog log;
        const QuilBatchImagePipeline pipeline(log.observer());
        std::vector<int> counts;
        // The progress callback must run on the calling thread, never on a worker, and must report
        // counts 1 to 6 in order.
        const auto caller = std::this_thread::get_id();
        bool offThread = false;
        const auto results = pipeline.processBatch(files, dir / "out", neutralRecipe(), c.maxConcurrent,
                                                   [&](int completed, int total, const QuilBatchItemResult&) {
                                                       counts.push_back(completed);
                                                       EXPECT_EQ(total, 6);
                                                       offThread |= std::this_thread::get_id() != caller;
                                                   });
        EXPECT_LE(log.peak, c.limit);
        EXPECT_GE(log.peak, 1);
        // Files must start in list order, even though they may finish in another.
        EXPECT_EQ(log.started, files);
        EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6}));
        EXPECT_FALSE(offThread);
        ASSERT_EQ(results.size(), 6u);
        // Finishing order, one result per file.
        for (std::size_t i = 0; i < results.size(); ++i) {
            // Results come back in finishing order, so they are matched against `ended`, not
            // against `files`.
            EXPECT_EQ(results[i].sourceURL, log.ended[i]);
            EXPECT_TRUE(results[i].succeeded()) << results[i].errorMessage.value_or("");
        }
    }
}

// While files are in work, libvips' per-job threads and OpenCV's threads must both be coreCount /
// workers, and at least 1. For example, 8 cores give 4 workers with 2 threads each, and 2 cores
// give 2 workers with 1 thread each.
TEST(QuilBatchImagePipeline, SharesTheCoresWhileItRunsAndGivesThemBack) {
    quiltest::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(writePicture(dir / ("p" + std::to_string(i) + ".png"), 64, 48));
    }
    const int vipsBefore = VipsRuntime::threadsPerJob();
    const int openCVBefore = cv::getNumThreads();
    const int workers = std::min(4, VipsRuntime::coreCount());
    std::mutex mutex;
    std::vector<std::pair<int, int>> during;
    // Read when a file starts, that is while the batch holds its share. The mutex is needed
    // because workers call this at the same time.
    const QuilBatchImagePipeline pipeline([&](const fs::path&, bool starting) {
        if (starting) {
            std::lock_guard lock(mutex);
            during.emplace_back(VipsRuntime::threadsPerJob(), cv::getNumThreads());
        }
    });
    const auto results = pipeline.processBatch(files, dir / "out", neutralRecipe(), 4);
    ASSERT_EQ(results.size(), 4u);
    ASSERT_FALSE(during.empty());
    for (const auto& [vips, openCV] : during) {
        EXPECT_EQ(vips, std::max(1, VipsRuntime::coreCount() / workers));
        EXPECT_EQ(openCV, vips);
    }
    // A later enlargement in the same process gets the whole machine again.
    EXPECT_EQ(VipsRuntime::threadsPerJob(), vipsBefore);
    EXPECT_EQ(cv::getNumThreads(), openCVBefore);
}

// The jthreads of a burst join at the end of the inner block, so the checks run only after all 40
// batches of that burst are done. With nothing in work, libvips must be back at the whole core
// count and OpenCV must match it.
TEST(QuilBatchImagePipeline, OverlappingBatchesLeaveOpenCVOnLibvipsShare) {
    quiltest::TempDir dir;
    // Missing files fail at once, so each batch is little more than taking its share and giving
    // it back, many times over from several threads with different worker counts: the changes to
    // OpenCV's threads overlap (they crashed the process) and the last one must be current.
    const std::vector<fs::path> missing = {dir / "a.png", dir / "b.png", dir / "c.png", dir / "d.png"};
    const QuilBatchImagePipeline pipeline;
    for (int burst = 0; burst < 40; ++burst) {
        {
            std::vector<std::jthread> batches;
            for (int t = 0; t < 8; ++t) {
                batches.emplace_back([&, t] {
                    for (int round = 0; round < 5; ++round) {
                        // Worker counts cycle through 1 to 4; thread 2, for example, uses 3, 4, 1,
                        // 2, 3 over its five rounds.
                        pipeline.processBatch(missing, dir / "out", neutralRecipe(), 1 + (t + round) % 4);
                    }
                });
            }
        }
        ASSERT_EQ(VipsRuntime::threadsPerJob(), VipsRuntime::coreCount()) << "burst " << burst;
        ASSERT_EQ(cv::getNumThreads(), VipsRuntime::threadsPerJob()) << "burst " << burst;
    }
}

// Four threads keep running batches of missing files until ten background removals of a 320x240
// picture have finished. Clearing the vector joins them, after which OpenCV must again match
// libvips.
TEST(QuilBatchImagePipeline, BatchesStartingAndEndingBesideACutOutLeaveItRunning) {
    quiltest::TempDir dir;
    // A cut-out of the app's preview runs OpenCV's parallel loops while batches take their share
    // of the cores and give it back: changing OpenCV's threads under those loops crashed the process.
    const std::vector<fs::path> missing = {dir / "a.png", dir / "b.png", dir / "c.png"};
    const QuilBatchImagePipeline pipeline;
    const auto picture = paintedBitmap(320, 240, [](int x, int y) {
        const bool subject = std::abs(x - 160) < 60 && std::abs(y - 120) < 70;
        return subject ? Px{200, 60, 40, 255} : Px{235, 235, 235, 255};
    });
    auto recipe = neutralRecipe();
    // Only the cut-out's recipe removes the background; the batch threads still pass
    // neutralRecipe.
    recipe.removeBackground = true;
    std::atomic<bool> cutting = true;
    std::vector<std::jthread> batches;
    for (int t = 0; t < 4; ++t) {
        batches.emplace_back([&, t] {
            // The atomic is read once per round, so a thread stops after its current batch once
            // `cutting` is false.
            for (int round = 0; cutting; ++round) {
                pipeline.processBatch(missing, dir / "out", neutralRecipe(), 1 + (t + round) % 4);
            }
        });
    }
    for (int round = 0; round < 10; ++round) {
        const auto cutout = pipeline.processSingleImage(picture, recipe, {});
        ASSERT_EQ(cutout->width(), 320);
    }
    cutting = false;
    batches.clear();
    EXPECT_EQ(cv::getNumThreads(), VipsRuntime::threadsPerJob());
}

// A missing file does not stop the batch. It yields a result with no output, dash dimensions and a
// message naming the file, while the PNG and JPEG sources both succeed with unchanged dimensions
// into a nested folder that the batch creates.
TEST(QuilBatchImagePipeline, ResultsOfGoodAndMissingFiles) {
    quiltest::TempDir dir;
    const auto a = writePicture(dir / "a.png", 40, 30);
    const auto b = writePicture(dir / "b.jpg", 24, 16);
    const QuilBatchImagePipeline pipeline;
    const auto results = pipeline.processBatch({a, dir / "missing.png", b}, dir / "nested" / "out", neutralRecipe(), 2);
    ASSERT_EQ(results.size(), 3u);
    int succeeded = 0;
    for (const auto& result : results) {
        if (result.sourceURL == dir / "missing.png") {
            EXPECT_FALSE(result.outputURL);
            EXPECT_EQ(result.inputDimensions, "\u2014");
            EXPECT_EQ(result.outputDimensions, "\u2014");
            EXPECT_EQ(result.errorMessage, "Could not decode image: missing.png");
            EXPECT_FALSE(result.succeeded());
            continue;
        }
        ++succeeded;
        ASSERT_TRUE(result.succeeded());
        EXPECT_EQ(result.inputDimensions, result.outputDimensions);
        EXPECT_GE(result.elapsedMs, 0);
    }
    EXPECT_EQ(succeeded, 2);
    // Results are in finishing order, so only the ids being distinct is checked, not which file
    // came first.
    EXPECT_NE(results[0].id, results[1].id);
    // Both outputs take the recipe's PNG format and "-out" suffix, whatever the source's format.
    EXPECT_EQ(folderEntries(dir / "nested" / "out"), (std::vector<fs::path>{"a-out.png", "b-out.png"}));
    const auto reread = QuilImageCodecEngine().loadCGImage(dir / "nested" / "out" / "a-out.png");
    EXPECT_EQ(reread->width(), 40);

    // Nothing to do: no folder, no callback.
    bool called = false;
    // An empty list returns no results, creates no folder and never calls back.
    EXPECT_TRUE(pipeline.processBatch({}, dir / "never", neutralRecipe(), 4, [&](int, int, const auto&) { called = true; }).empty());
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(dir / "never"));
}

// maxDimension limits only the written file: the result still reports 4000x3000, while the JPEG on
// disk is 1024x768, the longer side brought to 1024 with the aspect kept (3000 * 1024 / 4000 =
// 768).
TEST(QuilBatchImagePipeline, SizeLimitAndSameStemOutputs) {
    quiltest::TempDir dir;
    const QuilBatchImagePipeline pipeline;
    auto limited = neutralRecipe(QuilImageOutputFormat::jpeg, "");
    limited.encode.maxDimension = 1024;
    const auto big = pipeline.processBatch({writePicture(dir / "big.jpg", 4000, 3000)}, dir / "out", limited, 1);
    ASSERT_TRUE(big.at(0).succeeded());
    EXPECT_EQ(big[0].outputDimensions, "4000\u00d73000");
    const auto written = QuilImageCodecEngine().inspectMetadata(dir / "out" / "big.jpg");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, 1024);
    EXPECT_EQ(written->height, 768);

    // Two sources of one stem write one name: the later write wins, nothing else is left.
    const auto results = pipeline.processBatch({writePicture(dir / "a.png", 10, 10, 20), writePicture(dir / "a.jpg", 12, 12, 200)},
                                               dir / "same", neutralRecipe(QuilImageOutputFormat::jpeg, ""), 1);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].succeeded());
    EXPECT_TRUE(results[1].succeeded());
    EXPECT_EQ(results[0].outputURL, results[1].outputURL);
    EXPECT_EQ(folderEntries(dir / "same"), (std::vector<fs::path>{"a.jpg"}));
    // With an empty suffix and JPEG output, a.png and a.jpg both map to a.jpg. The 12x12 width
    // shows that the second source's write is the one that remains.
    EXPECT_EQ(QuilImageCodecEngine().loadCGImage(dir / "same" / "a.jpg")->width(), 12);
}

// Each write that would land outside the folder or on a source is refused per file with a message,
// and the other files go on.
TEST(QuilBatchImagePipeline, NeverWritesOutsideTheFolderOrOverASource) {
    quiltest::TempDir dir;
    const QuilBatchImagePipeline pipeline;
    const auto a = writePicture(dir / "a.jpg", 10, 10);
    const auto b = writePicture(dir / "b.png", 10, 10);
    const std::string before = quiltest::readFile(a);

    // The second suffix is built with the length constructor, because a plain literal would end at
    // the embedded NUL.
    for (const std::string& suffix : {std::string("/../escape"), std::string("x\0y", 3)}) {
        const auto results = pipeline.processBatch({a, b}, dir / "out", neutralRecipe(QuilImageOutputFormat::png, suffix), 2);
        for (const auto& result : results) {
            EXPECT_FALSE(result.succeeded());
            EXPECT_EQ(result.errorMessage, "The file name suffix must not contain \"/\" or NUL.");
        }
    }
    // The output folder was created but holds nothing.
    EXPECT_TRUE(folderEntries(dir / "out").empty());

    // The sources' own folder, an empty suffix and a.jpg's own format: a.jpg would be replaced,
    // also when reached through a link to the folder.
    fs::create_directory_symlink(dir.path(), dir / "link");
    // Through the link the path differs in text from a's folder, so only a comparison of resolved
    // locations catches it. b.png becomes b.jpg, which is no source, so it succeeds.
    for (const fs::path& folder : {dir.path(), dir / "link"}) {
        const auto results = pipeline.processBatch({a, b}, folder, neutralRecipe(QuilImageOutputFormat::jpeg, ""), 1);
        ASSERT_EQ(results.size(), 2u);
        for (const auto& result : results) {
            if (result.sourceURL == a) {
                EXPECT_FALSE(result.succeeded());
                EXPECT_EQ(result.errorMessage, "The output a.jpg would replace a source file.");
            } else {
                EXPECT_TRUE(result.succeeded());
            }
        }
    }
    // a.jpg's bytes are unchanged after all four batches.
    EXPECT_EQ(quiltest::readFile(a), before);
}

TEST(QuilBatchImagePipeline, SingleImageStepsInOrder) {
    const QuilBatchImagePipeline pipeline;
    const auto picture = paintedBitmap(16, 12, [](int x, int) { return x < 8 ? Px{200, 40, 40, 255} : Px{40, 40, 200, 255}; });
    auto recipe = neutralRecipe();
    // With every step off, the very same bitmap pointer is returned.
    EXPECT_EQ(pipeline.processSingleImage(picture, recipe, {}), picture);

    recipe.enableUpscale = true;
    recipe.tone.exposureEV = 1;
    const auto upscaled = pipeline.processSingleImage(picture, recipe, {QuilBrushStrokePoint::make(0.5, 0.5, 0.1)});
    EXPECT_EQ(upscaled->width(), 32);
    EXPECT_EQ(upscaled->height(), 24);

    recipe.applyStudioBackdrop = true;
    recipe.backdrop.kind = QuilBackdropKind::solidColor;
    recipe.backdrop.presetID = "amazon";
    const auto canvas = pipeline.processSingleImage(picture, recipe, {});
    // The solid-colour backdrop preset gives a 2000-pixel-wide canvas from a 16x12 input.
    EXPECT_EQ(canvas->width(), 2000);
}

// The optional model path and the HEIC format survive a JSON round trip. filenameSuffix is a
// required key, so parsing throws without it.
TEST(QuilBatchImagePipeline, RecipeRoundTrip) {
    auto recipe = neutralRecipe(QuilImageOutputFormat::heic, "-studio");
    recipe.removeBackground = true;
    recipe.upscale.coreMLModelPath = "/m.onnx";
    nlohmann::json json = recipe;
    EXPECT_EQ(json.get<QuilBatchImageRecipe>(), recipe);
    json.erase("filenameSuffix");
    EXPECT_THROW(json.get<QuilBatchImageRecipe>(), nlohmann::json::exception);
}
