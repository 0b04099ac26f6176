// The image library's codec and retouching engines against the vips command line doing the same
// work, on photo-like pictures (a fractal surface per channel with fine grain):
//
//   load + JPEG Q 85 of a 24 MP JPEG  vs  vips copy in.jpg out.jpg[Q=85,strip]   (goal: 2x time,
//     peak within 2 bitmaps + 64 MiB)
//   12 MP JPEG to HEIC Q 80            vs  vips copy x.jpg y.heic[Q=80]          (goal: 1.15x time)
//   tone with every field set on 24 MP, one small stroke erased on 100 MP: no reference; the
//     median time is printed and the peak held against 2 bitmaps + 64 MiB.
//
// The compared sides run as child processes in alternating pairs (see BenchSupport.hpp); output
// sizes and the PSNR of each output against the source are printed beside the times.
// QUIL_BENCH_PAIRS sets the number of pairs and of runs of the other two workloads (default 3).
//
//   build/bench/ImageCoreBench
//   build/bench/ImageCoreBench --make-fixtures <folder>
//   build/bench/ImageCoreBench --load-write <source> <output> <quality> | --tone <jpg> | --erase <w> <h>

#include "BenchSupport.hpp"

#include "QuilImageCore/QuilColorAndToneEngine.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilInpaintingRetouchEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quilimage;

void makeFixtures(const fs::path& folder) {
    const fs::path texture = folder / "texture.png";
    quilbench::makeTexture(texture, 6000, 4000);
    const vips::VImage picture = vips::VImage::new_from_file(texture.c_str());
    picture.jpegsave((folder / "24mp.jpg").c_str(), vips::VImage::option()->set("Q", 92));
    picture.crop(0, 0, 4000, 3000).jpegsave((folder / "12mp.jpg").c_str(), vips::VImage::option()->set("Q", 92));
    fs::remove(texture);
}

int child(const std::string& mode, const std::vector<std::string>& args) {
    VipsRuntime::ensureStarted();
    if (mode == "--make-fixtures") {
        makeFixtures(args.at(0));
        return 0;
    }
    const QuilImageCodecEngine codec;
    if (mode == "--load-write") {
        const auto image = codec.loadCGImage(args.at(0));
        const auto format = args.at(1).ends_with(".heic") ? QuilImageOutputFormat::heic : QuilImageOutputFormat::jpeg;
        codec.write(image, args.at(1), {.format = format, .quality = std::stod(args.at(2))});
        return 0;
    }
    if (mode == "--tone") {
        const auto image = codec.loadCGImage(args.at(0));
        const QuilToneAdjustments tone{.exposureEV = 0.3, .contrast = 1.1, .saturation = 1.2, .vibrance = 0.2,
                                       .warmth = 0.4, .vignette = 0.5, .look = QuilColorLookPreset::crispProduct};
        const auto out = QuilColorAndToneEngine().apply(tone, image);
        return out->width() == image->width() ? 0 : 1;
    }
    if (mode == "--erase") {
        const int width = std::stoi(args.at(0)), height = std::stoi(args.at(1));
        auto image = QuilBitmap::make(width, height);
        const auto out = QuilInpaintingRetouchEngine().eraseMaskedRegions(
            image, {QuilBrushStrokePoint::make(0.4, 0.6, 0.01)}, 36);
        return out->width() == width ? 0 : 1;
    }
    return 2;
}

double bitmapMiB(int width, int height) { return double(width) * height * 4 / (1024 * 1024); }

struct Compared {
    std::string name;
    fs::path source;
    std::string extension;
    std::string quality;           // ours, 0..1
    std::string referenceOptions;  // the vips save options doing the same
    double goal;
    double peakBudgetMiB;          // 0: none
    quilbench::PairedRuns runs;
};

void runCompared(Compared& work, const fs::path& folder, int pairs) {
    const fs::path ours = folder / ("ours-" + work.name + work.extension);
    const fs::path theirs = folder / ("vips-" + work.name + work.extension);
    for (int pair = 0; pair < pairs; ++pair) {
        work.runs.runPair(
            [&] { return quilbench::runChild({quilbench::selfPath(), "--load-write", work.source.string(),
                                              ours.string(), work.quality}); },
            [&] { return quilbench::runChild({"vips", "copy", work.source.string(),
                                              theirs.string() + work.referenceOptions}); });
    }
    work.runs.print(work.name, "vips copy", work.goal);
    if (work.peakBudgetMiB > 0) {
        const double peak = work.runs.oursPeakKilobytes / 1024.0;
        std::printf("  peak %.0f MiB, budget %.0f MiB: %s\n", peak, work.peakBudgetMiB,
                    peak <= work.peakBudgetMiB ? "met" : "MISSED");
    }
    quilbench::printSizesAndPSNR(ours, theirs, work.source, folder / "psnr.txt");
}

// A workload without a reference: the median of `runs` times and the largest peak.
void runAlone(const std::string& name, const std::vector<std::string>& arguments, int runs, double budgetMiB) {
    std::vector<double> seconds;
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
        const quilbench::ChildRun result = quilbench::runChildOrThrow(arguments);
        seconds.push_back(result.seconds);
        peak = std::max(peak, result.peakKilobytes);
    }
    std::printf("%-26s time %8.3f s (median of %d)  peak %.0f MiB, budget %.0f MiB: %s\n", name.c_str(),
                quilbench::median(seconds), runs, peak / 1024.0, budgetMiB,
                peak / 1024.0 <= budgetMiB ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0].starts_with("--")) {
        return quilbench::exitStatusOf([&] { return child(args[0], {args.begin() + 1, args.end()}); });
    }
    // The measuring process never starts libvips, so its resident size (a floor under every
    // child's peak as wait4 reports it) stays small.
    quilbench::ScratchFolder scratch;
    quilbench::runChildOrThrow({quilbench::selfPath(), "--make-fixtures", scratch.path().string()});
    const int pairs = quilbench::pairCount(3);

    Compared jpeg{.name = "24mp-load-write-jpeg", .source = scratch / "24mp.jpg", .extension = ".jpg",
                  .quality = "0.85", .referenceOptions = "[Q=85,strip]", .goal = 2.0,
                  .peakBudgetMiB = 2 * bitmapMiB(6000, 4000) + 64, .runs = {}};
    Compared heic{.name = "12mp-jpeg-to-heic", .source = scratch / "12mp.jpg", .extension = ".heic",
                  .quality = "0.8", .referenceOptions = "[Q=80]", .goal = 1.15, .peakBudgetMiB = 0, .runs = {}};
    std::printf("medians of alternating child runs, ratio = median of per-pair ratios (ours / vips):\n");
    runCompared(jpeg, scratch.path(), pairs);
    runCompared(heic, scratch.path(), pairs);
    runAlone("tone-every-field-24mp", {quilbench::selfPath(), "--tone", (scratch / "24mp.jpg").string()}, pairs,
             2 * bitmapMiB(6000, 4000) + 64);
    runAlone("one-stroke-erased-100mp", {quilbench::selfPath(), "--erase", "12500", "8000"}, pairs,
             2 * bitmapMiB(12500, 8000) + 64);
    return 0;
}
