// The ffmpeg adapter against the ffmpeg command line doing the same work:
//
//   a 6-second photo-like 960x540 clip with sound (slow motion over a fractal texture with fresh
//       grain on every frame) converted to WebM (VP9 + Opus) at the default quality, against
//       ffmpeg given the adapter's own arguments. Goal: within 1.05x the time. A last single run
//       drops "-row-mt 1" to show what row multithreading gains.
//   the same for a 1-second 640x360 clip, where what the adapter does before ffmpeg starts (its
//       looks at the source, each of which opened it until they shared one open) weighs most.
//       Goal: within 1.1x the time.
//   a 4000x3464 photo-like still (JPEG, PNG and HEIC) to WebP at --max-dim 1280 (quality 75,
//       ffmpeg's default), against `ffmpeg -i in.jpg -vf scale=1280:-2 -c:v libwebp out.webp`.
//       Goal: within 1.2x the time and 1.5x the peak memory. ffmpeg 5.1 cannot read HEIC: its
//       side of the HEIC pair reads the JPEG of the same picture.
//
//   a 16000x16000 picture (JPEG) to WebP at its full size, once: the peak memory of our own
//       process (which streams the picture into ffmpeg's pipe a band of rows at a time) against
//       the peak of the ffmpeg it feeds, and of ffmpeg reading the JPEG itself. Goal: ours at
//       most 1.2x ffmpeg's own share.
//
// Both sides run as child processes in alternating pairs (see BenchSupport.hpp); the adapter's
// peak includes the ffmpeg it starts. Sizes, SSIM and PSNR against the source are printed beside
// the times. QUIL_BENCH_PAIRS sets the number of pairs (default 5:
// libvpx's threads make single runs vary by a tenth).
//
//   build/bench/FFmpegAdapterBench [--short-clip | --stills | --huge-still]
//   build/bench/FFmpegAdapterBench --convert-huge-still <source> <output>
//   build/bench/FFmpegAdapterBench --make-huge-still <jpg>
//   build/bench/FFmpegAdapterBench --convert <source> <output>
//   build/bench/FFmpegAdapterBench --convert-still <source> <output>
//   build/bench/FFmpegAdapterBench --make-stills <folder>
//   build/bench/FFmpegAdapterBench --make-texture <png> <width> <height>

#include "BenchSupport.hpp"

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

using quilconvert::ConversionOptions;
using quilconvert::FFmpegEngineAdapter;
using quilconvert::TargetFormat;

namespace {

namespace fs = std::filesystem;

constexpr double clipSeconds = 6.0;

ConversionOptions webmOptions() {
    return ConversionOptions{.targetFormat = TargetFormat::webmFFmpeg, .quality = 0.85, .maxDimension = std::nullopt,
                             .targetSize = std::nullopt, .stripMetadata = true, .audioBitrateKbps = 128,
                             .gifFPS = 12, .gifMaxDurationSeconds = 15.0, .outputDirectory = std::nullopt,
                             .overwriteExisting = true};
}

constexpr int stillLimit = 1280;

ConversionOptions webpOptions() {
    return ConversionOptions{.targetFormat = TargetFormat::webpFFmpeg, .quality = 0.75, .maxDimension = stillLimit,
                             .targetSize = std::nullopt, .stripMetadata = true, .audioBitrateKbps = 128,
                             .gifFPS = 12, .gifMaxDurationSeconds = 15.0, .outputDirectory = std::nullopt,
                             .overwriteExisting = true};
}

// The still sources, made from one texture in a child (libvips never starts in this process).
void makeStills(const fs::path& folder) {
    const fs::path texture = folder / "texture.png";
    quilbench::makeTexture(texture, 4000, 3464);
    const vips::VImage picture = vips::VImage::new_from_file(texture.c_str());
    picture.jpegsave((folder / "photo.jpg").c_str(), vips::VImage::option()->set("Q", 92));
    picture.pngsave((folder / "photo.png").c_str());
    picture.heifsave((folder / "photo.heic").c_str(), vips::VImage::option()->set("Q", 80));
    fs::remove(texture);
}

std::vector<std::string> commandLine(const fs::path& source, const fs::path& output, bool rowThreads) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin"};
    for (const std::string& argument : FFmpegEngineAdapter::buildArguments(source, output, webmOptions(), clipSeconds)) {
        arguments.push_back(argument);
    }
    if (!rowThreads) {
        const auto rowMt = std::find(arguments.begin(), arguments.end(), "-row-mt");
        if (rowMt != arguments.end()) {
            arguments.erase(rowMt, rowMt + 2);
        }
    }
    return arguments;
}

// The adapter's overhead on a clip so short that ffmpeg's own work is little more than starting.
void compareShortClip(const quilbench::ScratchFolder& scratch, int pairs) {
    const fs::path texture = scratch / "texture.png";
    quilbench::makeTextureInChild(texture, 1400, 850);
    const fs::path source = scratch / "photo-360p25-1s.mp4";
    quilbench::makeMotionClip(texture, source, 640, 360, 25, 1.0, true);
    const fs::path ours = scratch / "ours-short.webm";
    const fs::path theirs = scratch / "ffmpeg-short.webm";
    quilbench::PairedRuns runs;
    for (int pair = 0; pair < pairs; ++pair) {
        runs.runPair([&] { return quilbench::runChild({quilbench::selfPath(), "--convert", source.string(),
                                                       ours.string()}); },
                     [&] { return quilbench::runChild(commandLine(source, theirs, true)); });
    }
    std::printf("\nmedians of alternating child runs, ratio = median of per-pair ratios (ours / ffmpeg):\n");
    runs.print("webm-360p-1s", "ffmpeg", 1.1);
}

void compareWebM(const quilbench::ScratchFolder& scratch, int pairs) {
    const fs::path texture = scratch / "texture.png";
    quilbench::makeTextureInChild(texture, 1400, 850);
    const fs::path source = scratch / "photo-540p25.mp4";
    quilbench::makeMotionClip(texture, source, 960, 540, 25, clipSeconds, true);

    const fs::path ours = scratch / "ours.webm";
    const fs::path theirs = scratch / "ffmpeg.webm";
    quilbench::PairedRuns runs;
    for (int pair = 0; pair < pairs; ++pair) {
        runs.runPair([&] { return quilbench::runChild({quilbench::selfPath(), "--convert", source.string(),
                                                       ours.string()}); },
                     [&] { return quilbench::runChild(commandLine(source, theirs, true)); });
        std::printf("pair %d: adapter %.3f s (cpu %.2f s), ffmpeg %.3f s (cpu %.2f s)\n", pair + 1, runs.ours.back(),
                    runs.oursCpu.back(), runs.theirs.back(), runs.theirsCpu.back());
        std::fflush(stdout);
    }
    const quilbench::ChildRun singleRow = quilbench::runChildOrThrow(commandLine(source, scratch / "one-row.webm", false));

    std::printf("\nmedians of alternating child runs, ratio = median of per-pair ratios (ours / ffmpeg):\n");
    runs.print("webm-540p-6s", "ffmpeg", 1.05);
    const auto oursQuality = quilbench::videoQuality(ours, source, scratch / "score.log");
    const auto theirsQuality = quilbench::videoQuality(theirs, source, scratch / "score.log");
    std::printf("  %-8s %12s %8s %8s\n", "", "bytes", "SSIM", "PSNR");
    std::printf("  %-8s %12ju %8.4f %8.2f\n", "ours", fs::file_size(ours), oursQuality.ssim, oursQuality.psnr);
    std::printf("  %-8s %12ju %8.4f %8.2f\n", "ffmpeg", fs::file_size(theirs), theirsQuality.ssim, theirsQuality.psnr);
    std::printf("ffmpeg without -row-mt %.3f s: the adapter's median takes %.2fx of that time\n", singleRow.seconds,
                quilbench::median(runs.ours) / singleRow.seconds);

}

void compareStills(const quilbench::ScratchFolder& scratch, int pairs) {
    quilbench::runChildOrThrow({quilbench::selfPath(), "--make-stills", scratch.path().string()});
    std::printf("\n");
    quilbench::printMeasuringFloor();
    for (const std::string format : {"jpg", "png", "heic"}) {
        const fs::path still = scratch / ("photo." + format);
        // ffmpeg reads no HEIC; the same picture as JPEG is the closest work it can do.
        const fs::path itsSource = format == "heic" ? scratch / "photo.jpg" : still;
        const fs::path oursWebP = scratch / ("ours-" + format + ".webp");
        const fs::path theirsWebP = scratch / ("ffmpeg-" + format + ".webp");
        quilbench::PairedRuns stills;
        for (int pair = 0; pair < pairs; ++pair) {
            stills.runPair(
                [&] {
                    return quilbench::runChild({quilbench::selfPath(), "--convert-still", still.string(),
                                                oursWebP.string()});
                },
                [&] {
                    return quilbench::runChild({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i",
                                                itsSource.string(), "-vf", "scale=" + std::to_string(stillLimit) + ":-2",
                                                "-c:v", "libwebp", theirsWebP.string()});
                });
        }
        stills.print(format + "-4000x3464-to-webp-1280", format == "heic" ? "ffmpeg (jpg)" : "ffmpeg", 1.2);
        const double peakRatio = double(stills.oursPeakKilobytes) / double(std::max(1L, stills.theirsPeakKilobytes));
        std::printf("  peak ratio %.2f (goal <= 1.50: %s)\n", peakRatio, peakRatio <= 1.5 ? "met" : "MISSED");
        std::printf("  bytes %ju vs %ju, PSNR %.2f dB vs %.2f dB\n", fs::file_size(oursWebP), fs::file_size(theirsWebP),
                    quilbench::picturePSNRInChild(oursWebP, still, scratch / "psnr.txt"),
                    quilbench::picturePSNRInChild(theirsWebP, still, scratch / "psnr.txt"));
    }
}

constexpr int hugeSide = 16000;

ConversionOptions fullSizeWebPOptions() {
    ConversionOptions options = webpOptions();
    options.maxDimension = std::nullopt;
    return options;
}

// A smooth picture (it compresses to a few MB) in a child, where libvips may start.
void makeHugeStill(const fs::path& jpg) {
    const vips::VImage xyz = vips::VImage::xyz(hugeSide, hugeSide);
    const vips::VImage x = xyz[0];
    const vips::VImage y = xyz[1];
    const vips::VImage picture = (x / 63).bandjoin(y / 63).bandjoin((x + y) / 127).cast(VIPS_FORMAT_UCHAR);
    picture.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(jpg.c_str(), vips::VImage::option()->set("Q", 85));
}

void compareHugeStill(const quilbench::ScratchFolder& scratch) {
    const fs::path source = scratch / "huge.jpg";
    quilbench::runChildOrThrow({quilbench::selfPath(), "--make-huge-still", source.string()});
    // The child prints its own peak and its ffmpeg's (the largest child it waited for).
    const fs::path peaks = scratch / "peaks.txt";
    const quilbench::ChildRun ours = quilbench::runChild(
        {quilbench::selfPath(), "--convert-huge-still", source.string(), (scratch / "ours-huge.webp").string()}, peaks);
    const quilbench::ChildRun itself = quilbench::runChild({"ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                                                            "-max_pixels", "268402689", "-i", source.string(), "-c:v",
                                                            "libwebp", (scratch / "ffmpeg-huge.webp").string()});
    if (ours.status != 0) {
        std::printf("\n%dx%d to WebP: the adapter failed (status %d)\n", hugeSide, hugeSide, ours.status);
        return;
    }
    const std::string text = quilbench::readText(peaks);
    const double oursKilobytes = quilbench::figureAfter(text, "self ");
    const double fedKilobytes = quilbench::figureAfter(text, "ffmpeg ");
    const double ratio = oursKilobytes / std::max(1.0, fedKilobytes);
    std::printf("\n%dx%d JPEG to WebP at full size (one run each)\n", hugeSide, hugeSide);
    std::printf("  our process %8.0f MiB, the ffmpeg it feeds %8.0f MiB: ratio %.2f (goal <= 1.20: %s)\n",
                oursKilobytes / 1024, fedKilobytes / 1024, ratio, ratio <= 1.2 ? "met" : "MISSED");
    std::printf("  whole conversion %.2f s; ffmpeg reading the JPEG itself %.2f s, peak %.0f MiB (status %d)\n",
                ours.seconds, itself.seconds, itself.peakKilobytes / 1024.0, itself.status);
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) {
        return quilbench::exitStatusOf([&] {
            FFmpegEngineAdapter().convert(argv[2], argv[3], webmOptions(), clipSeconds);
            return 0;
        });
    }
    if (argc == 4 && std::strcmp(argv[1], "--convert-still") == 0) {
        return quilbench::exitStatusOf([&] {
            FFmpegEngineAdapter().convert(argv[2], argv[3], webpOptions(), std::nullopt);
            return 0;
        });
    }
    if (argc == 4 && std::strcmp(argv[1], "--convert-huge-still") == 0) {
        return quilbench::exitStatusOf([&] {
            FFmpegEngineAdapter().convert(argv[2], argv[3], fullSizeWebPOptions(), std::nullopt);
            rusage self{};
            rusage children{};
            getrusage(RUSAGE_SELF, &self);
            getrusage(RUSAGE_CHILDREN, &children);
            std::printf("self %ld\nffmpeg %ld\n", self.ru_maxrss, children.ru_maxrss);
            return 0;
        });
    }
    if (argc == 3 && std::strcmp(argv[1], "--make-huge-still") == 0) {
        if (VIPS_INIT(argv[0]) != 0) {
            return 1;
        }
        return quilbench::exitStatusOf([&] {
            makeHugeStill(argv[2]);
            return 0;
        });
    }
    if (argc == 3 && std::strcmp(argv[1], "--make-stills") == 0) {
        if (VIPS_INIT(argv[0]) != 0) {
            return 1;
        }
        return quilbench::exitStatusOf([&] {
            makeStills(argv[2]);
            return 0;
        });
    }
    quilbench::ScratchFolder scratch;
    // Anything the adapter logs stays in the scratch folder, not in the user's data folder.
    setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    const int pairs = quilbench::pairCount(5);
    // "--stills" measures the still pictures alone, "--huge-still" the 16000x16000 picture alone,
    // "--short-clip" the short clip alone.
    const std::string only = argc == 2 ? argv[1] : "";
    if (only == "--short-clip") {
        compareShortClip(scratch, pairs);
        return 0;
    }
    if (only != "--stills" && only != "--huge-still") {
        compareWebM(scratch, pairs);
    }
    if (only != "--huge-still") {
        compareStills(scratch, pairs);
    }
    compareHugeStill(scratch);
    return 0;
}
