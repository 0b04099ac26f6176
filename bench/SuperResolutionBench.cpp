// Super resolution and the batch image pipeline against the vips command line doing the same
// work, side by side in one run (see BenchSupport.hpp for how pairs are made fair):
//   x4 of a 6 MP photo (photoNatural, no denoise, detail 0.5, no auto tone)  vs  vips resize 2
//     (lanczos3), vips sharpen, twice, then vips sharpen     (goal: time 1.1x, peak within the
//     result bitmap + 256 MiB); the times with denoise and with auto tone are printed too
//   x4 of the same photo by the default engine (the packaged network, when built)  vs  the chain
//     (goal: time 3x)
//   32 photos of 12 MP, neutral recipe, JPEG with a 1024 size limit, W = cores workers  vs
//     vips resize (same factor, lanczos3, JPEG) over the same files, W at once   (goal: 1.5x)
//
//   quality on two sets of real photographs, the tuning set (Tests/Fixtures/segmentation) and the
//     held-out set (QUIL_HELD_OUT_PHOTOS or its folder beside it), each printed apart: each photo
//     reduced by 2, 4 and 8 with a centred Lanczos 3 and enlarged back by the network and by the
//     chain; per factor the PSNR against the photo less that of a centred Lanczos 3 enlargement
//     (goals for the network: mean >= +0.3 dB at 2x, no photo below -0.2 dB at 4x), the grid
//     ratio (goal <= 1.5 at every factor) and seconds per output megapixel, per set and on a
//     600 x 400 texture. Per photo the grid ratio stands beside that of the centred Lanczos 3
//     enlargement and of the photo itself: fine lines at the small picture's pixel pitch, or a
//     JPEG block grid the photo already has, raise all three; the measure itself is not changed.
//     Grain right at the small picture's pixel pitch keeps its strength there but not its place,
//     which every enlargement puts at the pixel centres, as steps between pixel pairs: the
//     photo itself may measure about 1 and its centred Lanczos 3 enlargement far above 1.5 (the
//     wrenches on grained wood at 2x: 1.14 and 1.87). So each summary also gives the most ours
//     rises above the Lanczos' own on one photo
//
//   the network's convolutions one by one on a window of the 2x network's size: our Winograd layer
//     against OpenCV's own convolution, on the job's threads, in one process (alternating; the
//     median of the per-pair ratios), each result checked against OpenCV's
//
//   build/bench/SuperResolutionBench [quality|speed|network|convolutions]   QUIL_BENCH_PAIRS sets
//     the pairs (default 3); "network" runs only the default engine against the chain,
//     "convolutions" only the layers

#include "BenchSupport.hpp"
#include "Support/PictureQuality.hpp"

#include "QuilImageCore/QuilBatchImagePipeline.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilSuperResolutionEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"
#include "QuilImageCore/detail/WinogradConvolution.hpp"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quilimage;

QuilUpscaleOptions photoOptions(double denoise, bool tone) {
    return {.scale = QuilUpscaleScale::x4, .preset = QuilUpscalePreset::photoNatural, .denoiseStrength = denoise,
            .sharpenStrength = 0.5, .detailRecovery = 0.5, .autoEnhanceTone = tone, .coreMLModelPath = std::nullopt};
}

QuilBatchImageRecipe batchRecipe() {
    return {.removeBackground = false,
            .segmentation = {},
            .upscale = photoOptions(0, false),
            .enableUpscale = false,
            .applyStudioBackdrop = false,
            .backdrop = {},
            .tone = QuilToneAdjustments::neutral(),
            .encode = QuilImageEncodeOptions::make(QuilImageOutputFormat::jpeg, 0.75, false, 1024),
            .filenameSuffix = ""};
}

vips::VImage imageOf(const QuilBitmap::Ptr& bitmap) {
    return vips::VImage::new_from_memory_steal(g_memdup2(bitmap->data(), bitmap->byteCount()), bitmap->byteCount(),
                                               bitmap->width(), bitmap->height(), 4, VIPS_FORMAT_UCHAR);
}

QuilBitmap::Ptr bitmapOf(const vips::VImage& image) {
    const vips::VImage bytes = (image.bands() == 4 ? image : image.bandjoin(255)).cast(VIPS_FORMAT_UCHAR);
    auto bitmap = QuilBitmap::make(bytes.width(), bytes.height());
    std::size_t size = 0;
    void* data = bytes.write_to_memory(&size);
    std::copy_n(static_cast<const std::uint8_t*>(data), size, bitmap->mutableData());
    g_free(data);
    return bitmap;
}

QuilUpscaleOptions qualityOptions(int scale) {
    return {.scale = *QuilUpscaleScale::fromRawValue(scale), .preset = QuilUpscalePreset::photoNatural,
            .denoiseStrength = 0, .sharpenStrength = 0.5, .detailRecovery = 0, .autoEnhanceTone = false,
            .coreMLModelPath = std::nullopt};
}

// The photographs of one set: every .jpg of the folder but the masks beside them, by name.
std::vector<fs::path> photosIn(const fs::path& folder) {
    std::vector<fs::path> photos;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".jpg" && name.find("-mask") == std::string::npos) {
            photos.push_back(entry.path());
        }
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

// The held-out photographs: QUIL_HELD_OUT_PHOTOS when set, else the folder beside the tuning set.
fs::path heldOutFolder() {
    if (const char* folder = std::getenv("QUIL_HELD_OUT_PHOTOS"); folder && *folder) {
        return folder;
    }
    return QUIL_BENCH_HELD_OUT_PHOTOS;
}

// Each photo of the set, cut to a multiple of 8 pixels, is reduced by the factor with a centred
// Lanczos 3 and enlarged back by the engine; per photo the PSNR against the photo, less that of
// a centred Lanczos 3 enlargement of the same small picture, and the grid ratio.
void printSet(const std::string& title, const fs::path& folder, const QuilSuperResolutionEngine& engine,
              const char* engineName) {
    const std::vector<fs::path> photos = photosIn(folder);
    if (photos.empty()) {
        std::printf("%s: no photographs in %s\n", title.c_str(), folder.c_str());
        return;
    }
    std::printf("%s (%zu photos, %s): PSNR against a centred Lanczos 3 per photo (dB), grid ratio\n", title.c_str(),
                photos.size(), engineName);
    for (const int scale : {2, 4, 8}) {
        double sumGain = 0, lowestGain = 1e9, highestGrid = 0, highestReferenceGrid = 0, highestPhotoGrid = 0;
        double highestGridOverReference = 0;
        double seconds = 0, megapixels = 0;
        std::string lowestName, gridName;
        std::string perPhoto;
        for (const fs::path& photo : photos) {
            const vips::VImage whole = imageOf(QuilImageCodecEngine().loadCGImage(photo));
            const vips::VImage original = whole.extract_area(0, 0, whole.width() / 8 * 8, whole.height() / 8 * 8).copy_memory();
            const int width = original.width() / scale;
            const int height = original.height() / scale;
            const vips::VImage reduced = quiltest::centredLanczos3(original, width, height);
            const auto small = bitmapOf(reduced);
            const auto start = std::chrono::steady_clock::now();
            const vips::VImage ours = imageOf(engine.process(small, qualityOptions(scale)));
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            megapixels += double(ours.width()) * ours.height() / 1e6;
            const vips::VImage reference = quiltest::centredLanczos3(reduced, original.width(), original.height());
            const double gain = quiltest::psnr(ours, original) - quiltest::psnr(reference, original);
            const double grid = quiltest::gridRatio(ours);
            sumGain += gain;
            if (gain < lowestGain) {
                lowestGain = gain;
                lowestName = photo.stem().string();
            }
            highestGrid = std::max(highestGrid, grid);
            const double referenceGrid = quiltest::gridRatio(reference);
            highestReferenceGrid = std::max(highestReferenceGrid, referenceGrid);
            if (grid / referenceGrid > highestGridOverReference) {
                highestGridOverReference = grid / referenceGrid;
                gridName = photo.stem().string();
            }
            const double photoGrid = quiltest::gridRatio(original);
            highestPhotoGrid = std::max(highestPhotoGrid, photoGrid);
            char text[160];
            std::snprintf(text, sizeof text, " %s %+.2f/%.2f(%.2f,%.2f)", photo.stem().c_str(), gain, grid, referenceGrid,
                          photoGrid);
            perPhoto += text;
        }
        const double n = double(photos.size());
        std::printf("  %dx: mean %+.2f dB, lowest %+.2f dB (%s), grid ratio up to %.2f (Lanczos %.2f, the photos "
                    "themselves %.2f; up to %.2f times the Lanczos' own, %s), %.3f s per output MP\n     per photo: "
                    "dB/grid ratio(Lanczos', the photo's own)%s\n",
                    scale, sumGain / n, lowestGain, lowestName.c_str(), highestGrid, highestReferenceGrid,
                    highestPhotoGrid, highestGridOverReference, gridName.c_str(), seconds / megapixels, perPhoto.c_str());
    }
}

// Both photo sets through the packaged network (when built) and through the chain, then the time
// of each per factor on a 600 x 400 picture.
void printQuality(const fs::path& scratch) {
    const QuilSuperResolutionEngine chain(std::nullopt);
    const QuilSuperResolutionEngine network;
    const std::vector<std::pair<std::string, fs::path>> sets = {{"tuning set", QUIL_BENCH_TUNING_PHOTOS},
                                                                {"held-out set", heldOutFolder()}};
    if (network.packagedModelScales().empty()) {
        std::printf("no packaged network in this build: the chain alone\n");
    }
    for (const auto& [title, folder] : sets) {
        if (!network.packagedModelScales().empty()) {
            printSet(title, folder, network, "network");
        }
        printSet(title, folder, chain, "chain");
    }
    quilbench::makeTexture(scratch / "speed.png", 600, 400);
    const auto picture = QuilImageCodecEngine().loadCGImage(scratch / "speed.png");
    for (const int scale : {2, 4, 8}) {
        auto secondsPerMegapixel = [&](const QuilSuperResolutionEngine& engine) {
            const auto start = std::chrono::steady_clock::now();
            const auto out = engine.process(picture, qualityOptions(scale));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return seconds / (double(out->width()) * out->height() / 1e6);
        };
        std::printf("  %dx of 600 x 400: chain %.3f s per output MP", scale, secondsPerMegapixel(chain));
        if (!network.packagedModelScales().empty()) {
            std::printf(", network %.3f s per output MP", secondsPerMegapixel(network));
        }
        std::printf("\n");
    }
}

int child(const std::string& mode, char** args) {
    VipsRuntime::ensureStarted();
    if (mode == "--texture") {
        quilbench::makeTexture(args[0], std::stoi(args[1]), std::stoi(args[2]));
        vips::VImage::new_from_file(args[0]).jpegsave(args[3], vips::VImage::option()->set("Q", 90));
        return 0;
    }
    if (mode == "--upscale") {
        const QuilImageCodecEngine codec;
        const auto image = codec.loadCGImage(args[0]);
        // The chain (as the reference command line does the same filters) or the default engine
        // with its packaged network.
        const QuilSuperResolutionEngine engine = std::string(args[4]) == "network" ? QuilSuperResolutionEngine()
                                                                                   : QuilSuperResolutionEngine(std::nullopt);
        const auto out = engine.process(image, photoOptions(std::stod(args[2]), std::string(args[3]) == "1"));
        // Saved in libvips' own format, as the reference does: the encoder is not what is measured.
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(out->data()), out->byteCount(), out->width(), out->height(),
                                      4, VIPS_FORMAT_UCHAR)
            .vipssave(args[1]);
        return 0;
    }
    if (mode == "--batch") {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(args[0])) {
            files.push_back(entry.path());
        }
        const auto results = QuilBatchImagePipeline().processBatch(files, args[1], batchRecipe(), std::stoi(args[2]));
        for (const auto& result : results) {
            if (!result.succeeded()) {
                return 1;
            }
        }
        return 0;
    }
    return 2;
}

// Each convolution of the 2x network that our layer computes (outputs, inputs, kernel), timed on a
// 330 x 330 window.
void printConvolutions(int pairs) {
    detail::OpenCVRuntime::ensureConfigured();
    struct Layer {
        int outputs;
        int inputs;
        int kernel;
    };
    const int side = 330;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    double oursTotal = 0;
    double theirsTotal = 0;
    std::printf("convolutions on a %d x %d window, %d threads, median of %d pairs\n", side, side, cv::getNumThreads(), pairs);
    for (const Layer layer : {Layer{64, 3, 3}, Layer{64, 64, 3}, Layer{4, 64, 3}, Layer{4, 64, 3}, Layer{64, 64, 3},
                              Layer{64, 64, 5}, Layer{32, 64, 3}, Layer{12, 32, 3}, Layer{12, 12, 3}}) {
        const int kernelShape[4] = {layer.outputs, layer.inputs, layer.kernel, layer.kernel};
        cv::Mat kernels(4, kernelShape, CV_32F);
        cv::Mat bias(1, layer.outputs, CV_32F);
        const int inputShape[4] = {1, layer.inputs, side, side};
        cv::Mat input(4, inputShape, CV_32F);
        for (cv::Mat* m : {&kernels, &bias, &input}) {
            std::generate(m->begin<float>(), m->end<float>(), [&] { return value(random); });
        }
        cv::dnn::LayerParams params;
        params.set("kernel_size", layer.kernel);
        params.set("pad", layer.kernel / 2);
        params.set("num_output", layer.outputs);
        params.set("bias_term", true);
        params.blobs = {kernels, bias};
        cv::dnn::Net net;
        net.addLayerToPrev("convolution", "Convolution", params);
        const detail::WinogradConvolution ours(kernels.ptr<float>(), bias.ptr<float>(), layer.outputs, layer.inputs,
                                               layer.kernel, false);
        const int outputShape[4] = {1, layer.outputs, side, side};
        cv::Mat result(4, outputShape, CV_32F);
        cv::Mat expected;
        const auto seconds = [](const auto& work) {
            const auto start = std::chrono::steady_clock::now();
            work();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        const auto theirs = [&] {
            net.setInput(input);
            expected = net.forward();
        };
        const auto mine = [&] { ours.run(input.ptr<float>(), side, side, result.ptr<float>()); };
        theirs();  // OpenCV sets its layer up on the first run
        std::vector<double> ratios;
        double oursBest = 1e9;
        double theirsBest = 1e9;
        for (int i = 0; i < std::max(pairs, 3); ++i) {
            const double a = i % 2 ? seconds(theirs) : seconds(mine);
            const double b = i % 2 ? seconds(mine) : seconds(theirs);
            const double oursTime = i % 2 ? b : a;
            const double theirsTime = i % 2 ? a : b;
            oursBest = std::min(oursBest, oursTime);
            theirsBest = std::min(theirsBest, theirsTime);
            ratios.push_back(oursTime / theirsTime);
        }
        std::sort(ratios.begin(), ratios.end());
        oursTotal += oursBest;
        theirsTotal += theirsBest;
        const double error = cv::norm(result.reshape(1, 1), expected.reshape(1, 1), cv::NORM_INF) /
                             std::max(1e-30, cv::norm(expected.reshape(1, 1), cv::NORM_INF));
        std::printf("  %2d -> %2d, %dx%d   ours %7.2f ms  OpenCV %7.2f ms  ratio %.3f  error %.1e of the largest\n",
                    layer.inputs, layer.outputs, layer.kernel, layer.kernel, oursBest * 1e3, theirsBest * 1e3,
                    ratios[ratios.size() / 2], error);
    }
    std::printf("  all of them      ours %7.2f ms  OpenCV %7.2f ms  (best of each)\n", oursTotal * 1e3, theirsTotal * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    if (argc >= 2 && std::string(argv[1]).starts_with("--")) {
        return child(argv[1], argv + 2);
    }
    // "quality" or "speed" runs that part alone, "network" only the pair of the default engine and
    // the chain.
    const std::string only = argc >= 2 ? argv[1] : "";
    try {
        const quilbench::ScratchFolder scratch;
        const std::string self = quilbench::selfPath();
        const int pairs = quilbench::pairCount(3);
        const int cores = VipsRuntime::coreCount();
        VipsRuntime::ensureStarted();
        if (only == "convolutions") {
            printConvolutions(pairs);
            return 0;
        }
        if (only != "speed" && only != "network") {
            printQuality(scratch.path());
        }
        if (only == "quality") {
            return 0;
        }

        quilbench::runOrThrow({self, "--texture", (scratch / "photo.png").string(), "3000", "2000",
                               (scratch / "photo.jpg").string()});
        const std::string photo = (scratch / "photo.jpg").string();
        const std::string v = (scratch / "step").string();
        const std::string script = "vips resize " + photo + " " + v + "1.v 2 --kernel lanczos3 && vips sharpen " + v +
                                   "1.v " + v + "2.v && vips resize " + v + "2.v " + v + "3.v 2 --kernel lanczos3 && " +
                                   "vips sharpen " + v + "3.v " + v + "4.v && vips sharpen " + v + "4.v " + v + "5.v";
        if (only != "network") {
            quilbench::PairedRuns upscale;
            for (int i = 0; i < pairs; ++i) {
                upscale.runPair([&] { return quilbench::runChild({self, "--upscale", photo, (scratch / "ours.v").string(), "0", "0", "chain"}); },
                                [&] { return quilbench::runChild({"sh", "-c", script}); });
            }
            upscale.print("x4 of 6 MP", "vips", 1.1);
        }
        if (!QuilSuperResolutionEngine().packagedModelScales().empty()) {
            quilbench::PairedRuns network;
            for (int i = 0; i < pairs; ++i) {
                network.runPair(
                    [&] { return quilbench::runChild({self, "--upscale", photo, (scratch / "net.v").string(), "0", "0", "network"}); },
                    [&] { return quilbench::runChild({self, "--upscale", photo, (scratch / "ours.v").string(), "0", "0", "chain"}); });
            }
            network.print("x4 of 6 MP, network", "chain", 3.0);
        }
        if (only == "network") {
            return 0;
        }
        const double resultMiB = 12000.0 * 8000 * 4 / (1024 * 1024);
        std::printf("  peak budget: result bitmap + 256 MiB = %.0f MiB\n", resultMiB + 256);
        std::printf("  PSNR of ours against vips' picture %.2f dB\n",
                    quilbench::picturePSNRInChild(scratch / "ours.v", v + "5.v", scratch / "psnr.txt"));
        for (const auto& [name, denoise, tone] : std::vector<std::tuple<const char*, const char*, const char*>>{
                 {"x4 with denoise 0.5", "0.5", "0"}, {"x4 with auto tone", "0", "1"}}) {
            const auto run = quilbench::runChildOrThrow({self, "--upscale", photo, (scratch / "ours.v").string(), denoise, tone, "chain"});
            std::printf("%-26s ours %8.3f s  peak %.0f MiB\n", name, run.seconds, run.peakKilobytes / 1024.0);
        }

        fs::create_directories(scratch / "in");
        quilbench::runOrThrow({self, "--texture", (scratch / "big.png").string(), "4000", "3000",
                               (scratch / "in" / "p00.jpg").string()});
        for (int i = 1; i < 32; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p%02d.jpg", i);
            fs::copy_file(scratch / "in" / "p00.jpg", scratch / "in" / name);
        }
        const std::string reference = "ls " + (scratch / "in").string() + "/*.jpg | xargs -P " + std::to_string(cores) +
                                      " -I{} sh -c 'vips resize {} " + (scratch / "ref").string() +
                                      "/$(basename {}) 0.256 --kernel lanczos3'";
        fs::create_directories(scratch / "ref");
        quilbench::PairedRuns batch;
        for (int i = 0; i < pairs; ++i) {
            batch.runPair([&] { return quilbench::runChild({self, "--batch", (scratch / "in").string(), (scratch / "out").string(),
                                                            std::to_string(cores)}); },
                          [&] { return quilbench::runChild({"sh", "-c", reference}); });
        }
        batch.print("batch 32 x 12 MP", "vips", 1.5);
        auto folderBytes = [](const fs::path& folder) {
            std::uintmax_t bytes = 0;
            for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
            return bytes;
        };
        std::printf("  bytes %ju vs %ju, PSNR of one picture against its source %.2f dB vs %.2f dB\n",
                    folderBytes(scratch / "out"), folderBytes(scratch / "ref"),
                    quilbench::picturePSNRInChild(scratch / "out" / "p00.jpg", scratch / "in" / "p00.jpg",
                                                  scratch / "psnr.txt"),
                    quilbench::picturePSNRInChild(scratch / "ref" / "p00.jpg", scratch / "in" / "p00.jpg",
                                                  scratch / "psnr.txt"));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
