// The ffmpeg adapter against the ffmpeg command line given the same arguments: a 6-second
// photo-like 960x540 clip with sound (slow motion over a fractal texture with fresh grain on every
// frame) converted to WebM (VP9 + Opus) at the default quality. Goal: the adapter within 1.05x of
// the command line. A last single run drops "-row-mt 1" to show what row multithreading gains.
//
// Both sides run as child processes in alternating pairs (see BenchSupport.hpp); the adapter's
// peak includes the ffmpeg it starts. Sizes, SSIM and PSNR against the source are printed beside
// the times. QUIL_BENCH_PAIRS sets the number of pairs (default 5:
// libvpx's threads make single runs vary by a tenth).
//
//   build/bench/FFmpegAdapterBench
//   build/bench/FFmpegAdapterBench --convert <source> <output>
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
    quilbench::ScratchFolder scratch;
    // Anything the adapter logs stays in the scratch folder, not in the user's data folder.
    setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    const fs::path texture = scratch / "texture.png";
    quilbench::makeTextureInChild(texture, 1400, 850);
    const fs::path source = scratch / "photo-540p25.mp4";
    quilbench::makeMotionClip(texture, source, 960, 540, 25, clipSeconds, true);

    const fs::path ours = scratch / "ours.webm";
    const fs::path theirs = scratch / "ffmpeg.webm";
    quilbench::PairedRuns runs;
    const int pairs = quilbench::pairCount(5);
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
    return 0;
}
