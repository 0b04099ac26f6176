// Super resolution and the batch image pipeline against the vips command line doing the same
// work, side by side in one run (see BenchSupport.hpp for how pairs are made fair):
//   x4 of a 6 MP photo (photoNatural, no denoise, detail 0.5, no auto tone)  vs  vips resize 2
//     (lanczos3), vips sharpen, twice, then vips sharpen     (goal: time 1.1x, peak within the
//     result bitmap + 256 MiB); the times with denoise and with auto tone are printed too
//   32 photos of 12 MP, neutral recipe, JPEG with a 1024 size limit, W = cores workers  vs
//     vips resize (same factor, lanczos3, JPEG) over the same files, W at once   (goal: 1.5x)
//
//   quality on real photos (Tests/Fixtures/photo-crops): each reduced by 2, 4 and 8 with Lanczos 3
//     and enlarged back; mean PSNR against the photo of vips resize --kernel lanczos3, of the
//     filter chain and of the packaged network (goals: chain >= vips, network >= vips + 0.5 dB
//     at 2x and 4x), and seconds per output megapixel of both on a 1 MP picture
//
//   build/bench/SuperResolutionBench        QUIL_BENCH_PAIRS sets the pairs (default 3)

#include "BenchSupport.hpp"
#include "Support/PictureQuality.hpp"

#include "QuilImageCore/QuilBatchImagePipeline.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilSuperResolutionEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"

#include <chrono>
#include <cstdio>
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

// Mean PSNR over the photo crops, and seconds per output megapixel on a 1 MP picture.
void printQuality(const fs::path& scratch) {
    const QuilSuperResolutionEngine chain(std::nullopt);
    const QuilSuperResolutionEngine network;
    const bool haveNetwork = !network.packagedModelScales().empty();
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(QUIL_BENCH_PHOTOS)) {
        if (entry.path().extension() == ".jpg") {
            photos.push_back(entry.path());
        }
    }
    std::sort(photos.begin(), photos.end());
    std::printf("quality on %zu photo crops, reduced and enlarged back (mean PSNR, dB)%s\n", photos.size(),
                haveNetwork ? "" : "; no packaged network in this build");
    for (const int scale : {2, 4, 8}) {
        double vipsPsnr = 0, chainPsnr = 0, networkPsnr = 0;
        for (const fs::path& photo : photos) {
            const vips::VImage original = imageOf(QuilImageCodecEngine().loadCGImage(photo));
            const vips::VImage reduced =
                original.resize(1.0 / scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)).copy_memory();
            const auto small = bitmapOf(reduced);
            vipsPsnr += quiltest::psnr(reduced.resize(scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)),
                                       original);
            chainPsnr += quiltest::psnr(imageOf(chain.process(small, qualityOptions(scale))), original);
            if (haveNetwork) {
                networkPsnr += quiltest::psnr(imageOf(network.process(small, qualityOptions(scale))), original);
            }
        }
        const double n = double(photos.size());
        std::printf("  %dx: vips resize lanczos3 %6.2f   chain %6.2f (%+.2f)", scale, vipsPsnr / n, chainPsnr / n,
                    (chainPsnr - vipsPsnr) / n);
        if (haveNetwork) {
            std::printf("   network %6.2f (%+.2f)", networkPsnr / n, (networkPsnr - vipsPsnr) / n);
        }
        std::printf("\n");
    }
    quilbench::makeTexture(scratch / "speed.png", 1200, 800);
    const auto picture = QuilImageCodecEngine().loadCGImage(scratch / "speed.png");
    for (const int scale : {2, 4}) {
        auto secondsPerMegapixel = [&](const QuilSuperResolutionEngine& engine) {
            const auto start = std::chrono::steady_clock::now();
            const auto out = engine.process(picture, qualityOptions(scale));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return seconds / (double(out->width()) * out->height() / 1e6);
        };
        std::printf("  %dx of 1 MP: chain %.3f s per output MP", scale, secondsPerMegapixel(chain));
        if (haveNetwork) {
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
        // The chain, as the reference command line does the same filters; the network's speed is
        // printed with the quality figures.
        const auto out = QuilSuperResolutionEngine(std::nullopt).process(image, photoOptions(std::stod(args[2]), std::string(args[3]) == "1"));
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

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    if (argc >= 2 && std::string(argv[1]).starts_with("--")) {
        return child(argv[1], argv + 2);
    }
    try {
        const quilbench::ScratchFolder scratch;
        const std::string self = quilbench::selfPath();
        const int pairs = quilbench::pairCount(3);
        const int cores = VipsRuntime::coreCount();
        VipsRuntime::ensureStarted();
        printQuality(scratch.path());

        quilbench::runOrThrow({self, "--texture", (scratch / "photo.png").string(), "3000", "2000",
                               (scratch / "photo.jpg").string()});
        const std::string photo = (scratch / "photo.jpg").string();
        const std::string v = (scratch / "step").string();
        const std::string script = "vips resize " + photo + " " + v + "1.v 2 --kernel lanczos3 && vips sharpen " + v +
                                   "1.v " + v + "2.v && vips resize " + v + "2.v " + v + "3.v 2 --kernel lanczos3 && " +
                                   "vips sharpen " + v + "3.v " + v + "4.v && vips sharpen " + v + "4.v " + v + "5.v";
        quilbench::PairedRuns upscale;
        for (int i = 0; i < pairs; ++i) {
            upscale.runPair([&] { return quilbench::runChild({self, "--upscale", photo, (scratch / "ours.v").string(), "0", "0"}); },
                            [&] { return quilbench::runChild({"sh", "-c", script}); });
        }
        upscale.print("x4 of 6 MP", "vips", 1.1);
        const double resultMiB = 12000.0 * 8000 * 4 / (1024 * 1024);
        std::printf("  peak budget: result bitmap + 256 MiB = %.0f MiB\n", resultMiB + 256);
        std::printf("  PSNR of ours against vips' picture %.2f dB\n",
                    quilbench::picturePSNRInChild(scratch / "ours.v", v + "5.v", scratch / "psnr.txt"));
        for (const auto& [name, denoise, tone] : std::vector<std::tuple<const char*, const char*, const char*>>{
                 {"x4 with denoise 0.5", "0.5", "0"}, {"x4 with auto tone", "0", "1"}}) {
            const auto run = quilbench::runChildOrThrow({self, "--upscale", photo, (scratch / "ours.v").string(), denoise, tone});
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
