// The GIF exporter against the ffmpeg command line's palettegen/paletteuse doing the same work
// (the same frames, rate and size), both as child processes in alternating pairs (see
// BenchSupport.hpp), on photo-like video: slow motion over a fractal texture with fresh grain on
// every frame.
//
//   1080p, 10 s at 24 fps -> GIF 480 px, 12 fps. Goal: size at most 1.0x ffmpeg's with a higher SSIM.
//   4K (3840x2160) -> GIF at its own size, 12 fps, 3 s by default (15 s with QUIL_BENCH_LONG=1).
//       Goal: wall time at most 1.0x ffmpeg's, peak memory under 500 MB.
//   With QUIL_BENCH_LONG=1 also 60 s of 4K (600 frames) for the exporter's memory bound alone.
//
// Quality: SSIM and PSNR (RGB) of every GIF frame against the source frame it shows, found from
// the frame's display time (the sum of the delays before it), not from frame numbers.
// QUIL_BENCH_PAIRS sets the number of pairs (default 3 for 1080p, 1 for 4K).
//
//   build/bench/GIFExporterBench                                         (the comparison)
//   build/bench/GIFExporterBench --export <source> <gif> <max side or 0> <max seconds>
//   build/bench/GIFExporterBench --make-texture <png> <width> <height>

#include "BenchSupport.hpp"

#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

using quilconvert::ConversionOptions;
using quilconvert::NativeGIFExporter;
using quilconvert::TargetFormat;

namespace {

namespace fs = std::filesystem;

std::optional<quilbench::ScratchFolder> scratch;

struct Workload {
    std::string name;
    fs::path source;
    int outputWidth = 0, outputHeight = 0; // the GIF's size
    std::optional<int> maxDimension;       // what the exporter is given
    double seconds = 0;                    // the clip length exported
    int pairs = 1;
    quilbench::PairedRuns runs;
    fs::path ours() const { return *scratch / (name + "-ours.gif"); }
    fs::path theirs() const { return *scratch / (name + "-ffmpeg.gif"); }
};

int exportOne(const char* source, const char* output, int maxDimension, double maxSeconds) {
    const ConversionOptions options{.targetFormat = TargetFormat::gif, .quality = 0.85,
                                    .maxDimension = maxDimension > 0 ? std::optional<int>(maxDimension) : std::nullopt,
                                    .targetSize = std::nullopt, .stripMetadata = true, .audioBitrateKbps = 192,
                                    .gifFPS = 12, .gifMaxDurationSeconds = maxSeconds,
                                    .outputDirectory = std::nullopt, .overwriteExisting = true};
    NativeGIFExporter{}.exportGIF(source, output, options);
    return 0;
}

quilbench::ChildRun runOurs(const Workload& work) {
    return quilbench::runChild({quilbench::selfPath(), "--export", work.source.string(), work.ours().string(),
                                std::to_string(work.maxDimension.value_or(0)), std::to_string(work.seconds)});
}

quilbench::ChildRun runTheirs(const Workload& work) {
    std::string filter = "fps=12,";
    if (work.maxDimension) {
        filter += "scale=" + std::to_string(work.outputWidth) + ":" + std::to_string(work.outputHeight) +
                  ":flags=bicubic,";
    }
    filter += "split[a][b];[a]palettegen[p];[b][p]paletteuse";
    return quilbench::runChild({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-t", std::to_string(work.seconds),
                                "-i", work.source.string(), "-vf", filter, "-loop", "0", work.theirs().string()});
}

struct Quality {
    double ssim = 0, psnr = 0;
    int frames = 0;
    double seconds = 0;
};

// Each GIF frame against the source frame on screen at its display time: the comparison
// filters pair a frame of their first input with the latest frame of the second at or before
// its time. Half a centisecond is added to the GIF's times because delays are whole
// centiseconds: a frame sampled at 1/12 s is shown from 0.08 s.
Quality score(const fs::path& gif, const Workload& work) {
    Quality quality;
    const auto log = *scratch / "score.log";
    const std::string reference = "[1:v]setpts=PTS-STARTPTS,format=rgb24,scale=" + std::to_string(work.outputWidth) +
                                  ":" + std::to_string(work.outputHeight) + ":flags=bicubic,split[r1][r2];";
    const std::string shown = "[0:v]setpts=PTS-STARTPTS+0.005/TB,format=rgb24,split[g1][g2];";
    quilbench::run({"ffmpeg", "-nostdin", "-i", gif.string(), "-t", std::to_string(work.seconds), "-i",
                    work.source.string(), "-lavfi", shown + reference + "[g1][r1]ssim;[g2][r2]psnr", "-f", "null",
                    "-"},
                   log);
    const std::string text = quilbench::readText(log);
    quality.ssim = quilbench::figureAfter(text, "All:");
    quality.psnr = quilbench::figureAfter(text, "average:");
    const auto probe = *scratch / "probe.txt";
    quilbench::runChild({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames:format=duration", "-of", "default=noprint_wrappers=1", gif.string()},
                        probe);
    const std::string counts = quilbench::readText(probe);
    quality.frames = int(quilbench::figureAfter(counts, "nb_read_frames="));
    quality.seconds = quilbench::figureAfter(counts, "duration=");
    return quality;
}

void report(const Workload& work, std::optional<double> timeGoal, bool sizeGoal) {
    work.runs.print(work.name, "ffmpeg", timeGoal);
    const Quality ours = score(work.ours(), work);
    const Quality theirs = score(work.theirs(), work);
    const double oursBytes = double(fs::file_size(work.ours()));
    const double theirsBytes = double(fs::file_size(work.theirs()));
    std::printf("  %-8s %6s %8s %12s %8s %8s\n", "", "frames", "length", "bytes", "SSIM", "PSNR");
    std::printf("  %-8s %6d %7.2fs %12.0f %8.4f %8.2f\n", "ours", ours.frames, ours.seconds, oursBytes, ours.ssim,
                ours.psnr);
    std::printf("  %-8s %6d %7.2fs %12.0f %8.4f %8.2f\n", "ffmpeg", theirs.frames, theirs.seconds, theirsBytes,
                theirs.ssim, theirs.psnr);
    const double sizeRatio = oursBytes / theirsBytes;
    std::printf("  size ratio %.3f, SSIM %+.4f, PSNR %+.2f dB", sizeRatio, ours.ssim - theirs.ssim,
                ours.psnr - theirs.psnr);
    if (sizeGoal) {
        std::printf("  (goal: size <= 1.00 with a higher SSIM: %s)",
                    sizeRatio <= 1.0 && ours.ssim > theirs.ssim ? "met" : "MISSED");
    }
    std::printf("\n");
    if (!sizeGoal) {
        std::printf("  peak memory goal (< 500 MB): %s\n",
                    work.runs.oursPeakKilobytes * 1024.0 < 500e6 ? "met" : "MISSED");
    }
}

void measure(benchmark::State& state, Workload* work) {
    for (auto _ : state) {
        work->runs.runPair([&] { return runOurs(*work); }, [&] { return runTheirs(*work); });
        state.SetIterationTime(work->runs.ours.back());
        state.counters["ratio"] = work->runs.ours.back() / work->runs.theirs.back();
    }
}

void makeSource(const fs::path& texture, const fs::path& clip, int width, int height, int fps, double seconds) {
    quilbench::makeMotionClip(texture, clip, width, height, fps, seconds, true);
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    if (argc == 6 && std::strcmp(argv[1], "--export") == 0) {
        return quilbench::exitStatusOf(
            [&] { return exportOne(argv[2], argv[3], std::atoi(argv[4]), std::strtod(argv[5], nullptr)); });
    }
    benchmark::Initialize(&argc, argv);
    scratch.emplace();
    const bool longRuns = quilbench::longRuns();
    const fs::path texture = *scratch / "texture.png";
    quilbench::makeTextureInChild(texture, 4400, 2700);

    Workload hd{.name = "1080p-to-480px", .source = *scratch / "photo-1080p.mp4", .outputWidth = 480,
                .outputHeight = 270, .maxDimension = 480, .seconds = 10, .pairs = quilbench::pairCount(3), .runs = {}};
    makeSource(texture, hd.source, 1920, 1080, 24, 10);
    Workload uhd{.name = longRuns ? "4k-15s" : "4k-3s", .source = *scratch / "photo-4k.mp4", .outputWidth = 3840,
                 .outputHeight = 2160, .maxDimension = std::nullopt, .seconds = longRuns ? 15.0 : 3.0,
                 .pairs = quilbench::pairCount(1), .runs = {}};
    makeSource(texture, uhd.source, 3840, 2160, 24, uhd.seconds);

    for (Workload* work : {&hd, &uhd}) {
        benchmark::RegisterBenchmark(work->name.c_str(), measure, work)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(work->pairs);
    }
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nmedians of alternating child runs, ratio = median of per-pair ratios (ours / ffmpeg):\n");
    if (!hd.runs.ours.empty()) report(hd, std::nullopt, true);
    if (!uhd.runs.ours.empty()) report(uhd, 1.0, false);

    if (longRuns) {
        Workload minute{.name = "4k-60s-memory", .source = *scratch / "photo-4k-60s.mp4", .outputWidth = 3840,
                        .outputHeight = 2160, .maxDimension = std::nullopt, .seconds = 60, .pairs = 1, .runs = {}};
        quilbench::makeMotionClip(texture, minute.source, 3840, 2160, 10, 60, false);
        // The exporter keeps 15 s by default; the memory bound is for any length, so all of it.
        const quilbench::ChildRun run = runOurs(minute);
        std::printf("\n60 s 4K, 600 frames, ours alone: %.1f s, peak memory %.0f MiB (goal < 500 MB: %s), GIF %.1f MB\n",
                    run.seconds, run.peakKilobytes / 1024.0, run.peakKilobytes * 1024.0 < 500e6 ? "met" : "MISSED",
                    fs::exists(minute.ours()) ? double(fs::file_size(minute.ours())) / 1e6 : 0.0);
    }
    benchmark::Shutdown();
    scratch.reset();
    return 0;
}
