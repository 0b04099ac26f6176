// The GIF exporter against the ffmpeg command line's palettegen/paletteuse doing the same work:
// a generated 10-second 1080p24 clip turned into a 480-pixel, 12 frames-per-second GIF. Prints
// the wall times, the file sizes and the SSIM of each GIF against the source's frames (ffmpeg's
// ssim filter, RGB); goal: SSIM at least ffmpeg's at no more than 1.1x its size.
//
// With QUIL_BENCH_4K=1 it also exports a 60-second 4K clip without a size limit in a child
// process and prints that process's peak memory (the exporter streams frames, so it must stay
// within a few hundred MB).

#include "BenchSupport.hpp"

#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include <sys/resource.h>

using quilconvert::ConversionOptions;
using quilconvert::NativeGIFExporter;
using quilconvert::TargetFormat;

namespace {

std::optional<quilbench::ScratchFolder> scratch;
std::filesystem::path source;
std::map<std::string, double> bestSeconds;

ConversionOptions gifOptions(std::optional<int> maxDimension) {
    return ConversionOptions{.targetFormat = TargetFormat::gif, .quality = 0.85, .maxDimension = maxDimension,
                             .targetSize = std::nullopt, .stripMetadata = true, .audioBitrateKbps = 192,
                             .gifFPS = 12, .gifMaxDurationSeconds = 15.0, .outputDirectory = std::nullopt,
                             .overwriteExisting = false};
}

std::filesystem::path enginePath() { return *scratch / "engine.gif"; }
std::filesystem::path ffmpegPath() { return *scratch / "ffmpeg.gif"; }

void exportGIF(benchmark::State& state, bool engine) {
    for (auto _ : state) {
        const double seconds = quilbench::secondsOf([&] {
            if (engine) {
                NativeGIFExporter{}.exportGIF(source, enginePath(), gifOptions(480));
            } else {
                quilbench::runOrThrow({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source.string(), "-vf",
                                       "fps=12,scale=480:-2:flags=bicubic,split[a][b];[a]palettegen[p];[b][p]paletteuse",
                                       "-loop", "0", ffmpegPath().string()});
            }
        });
        state.SetIterationTime(seconds);
        double& best = bestSeconds[engine ? "engine" : "ffmpeg"];
        best = best == 0 ? seconds : std::min(best, seconds);
    }
}

// How the source's frames are brought to the GIF's size for comparison: scaled as YUV and then
// turned into RGB (the command line's own pipeline), or turned into RGB first and scaled there.
constexpr const char* yuvScaledReference = "fps=12,scale=480:270:flags=bicubic,format=rgb24";
constexpr const char* rgbScaledReference = "fps=12,format=rgb24,scale=480:270:flags=bicubic";

// SSIM of every GIF frame against the source frame it shows, in RGB, frame by frame.
double ssimAgainstSource(const std::filesystem::path& gif, const char* reference) {
    const auto log = *scratch / "ssim.log";
    quilbench::run({"ffmpeg", "-nostdin", "-i", gif.string(), "-i", source.string(), "-lavfi",
                    std::string("[1:v]") + reference + ",setpts=N[ref];[0:v]format=rgb24,setpts=N[gif];[gif][ref]ssim",
                    "-f", "null", "-"},
                   log);
    const std::string text = quilbench::readText(log);
    const auto at = text.rfind("All:");
    return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + 4, nullptr);
}

int measureMemory(const char* input, const char* output) {
    NativeGIFExporter{}.exportGIF(input, output, gifOptions(std::nullopt));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

void reportLargeExportMemory() {
    const auto large = *scratch / "source-4k.mp4";
    quilbench::runOrThrow({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=3840x2160:rate=10:duration=60", "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", large.string()});
    const auto out = *scratch / "peak.txt";
    const auto gif = *scratch / "large.gif";
    // A child process of our own, so its peak memory is the export's alone.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const auto log = *scratch / "peak.log";
    const double seconds = quilbench::secondsOf([&] {
        const std::string command = self.string();
        std::vector<std::string> arguments = {command, "--measure-memory", large.string(), gif.string()};
        // Standard output carries the figure; capture it through a file.
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
    });
    const long peakKB = std::strtol(quilbench::readText(out).c_str(), nullptr, 10);
    std::printf("\n60 s 4K (3840x2160, 600 frames, no size limit): %.1f s, peak memory %.0f MB, GIF %.1f MB\n",
                seconds, peakKB / 1024.0,
                std::filesystem::exists(gif) ? double(std::filesystem::file_size(gif)) / 1e6 : 0.0);
}

void printComparison() {
    const double engineYUV = ssimAgainstSource(enginePath(), yuvScaledReference);
    const double ffmpegYUV = ssimAgainstSource(ffmpegPath(), yuvScaledReference);
    const double engineRGB = ssimAgainstSource(enginePath(), rgbScaledReference);
    const double ffmpegRGB = ssimAgainstSource(ffmpegPath(), rgbScaledReference);
    const auto engineBytes = std::filesystem::file_size(enginePath());
    const auto ffmpegBytes = std::filesystem::file_size(ffmpegPath());
    std::printf("\n%-8s %10s %12s %16s %16s\n", "", "seconds", "bytes", "SSIM (YUV ref)", "SSIM (RGB ref)");
    std::printf("%-8s %10.3f %12ju %16.4f %16.4f\n", "engine", bestSeconds["engine"], engineBytes, engineYUV,
                engineRGB);
    std::printf("%-8s %10.3f %12ju %16.4f %16.4f\n", "ffmpeg", bestSeconds["ffmpeg"], ffmpegBytes, ffmpegYUV,
                ffmpegRGB);
    std::printf("size ratio %.3f, SSIM difference %+.4f (YUV ref) %+.4f (RGB ref), time ratio %.3f\n",
                double(engineBytes) / double(ffmpegBytes), engineYUV - ffmpegYUV, engineRGB - ffmpegRGB,
                bestSeconds["engine"] / bestSeconds["ffmpeg"]);
}

} // namespace

BENCHMARK_CAPTURE(exportGIF, engine, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(exportGIF, ffmpeg, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--measure-memory") == 0) {
        return measureMemory(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    scratch.emplace();
    source = *scratch / "source-1080p24.mp4";
    quilbench::runOrThrow({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=24:duration=10", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
                           "veryfast", "-b:v", "12M", "-pix_fmt", "yuv420p", "-c:a", "aac", source.string()});
    benchmark::RunSpecifiedBenchmarks();

    if (std::filesystem::exists(enginePath()) && std::filesystem::exists(ffmpegPath())) {
        printComparison();
    }
    if (const char* large = std::getenv("QUIL_BENCH_4K"); large && std::strcmp(large, "1") == 0) {
        reportLargeExportMemory();
    }
    benchmark::Shutdown();
    scratch.reset();
    return 0;
}
