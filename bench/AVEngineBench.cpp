// The audio/video engine against the ffmpeg command line doing the same work: a generated
// 10-second 1080p30 clip with sound converted to MP4 H.264 and to MP4 HEVC with the same encoder,
// preset, bitrate and size. Prints the best wall time of each and the ratio (goal: the engine
// within 1.05x of the command line).

#include "BenchSupport.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>

using quilconvert::ConversionOptions;
using quilconvert::NativeAVEngine;
using quilconvert::TargetFormat;

namespace {

// The presets the engine uses (see AVTranscodePump.cpp), given to the command line too.
constexpr const char* x264Preset = "faster";
constexpr const char* x265Preset = "fast";

std::optional<quilbench::ScratchFolder> scratch;
std::filesystem::path source;
std::map<std::string, double> bestSeconds;
std::map<std::string, std::uintmax_t> outputBytes;

ConversionOptions optionsFor(TargetFormat format) {
    return ConversionOptions{.targetFormat = format, .quality = 0.8, .maxDimension = std::nullopt,
                             .targetSize = std::nullopt, .stripMetadata = false, .audioBitrateKbps = 128,
                             .gifFPS = 12, .gifMaxDurationSeconds = 15.0, .outputDirectory = std::nullopt,
                             .overwriteExisting = false};
}

std::vector<std::string> commandLine(TargetFormat format, const std::filesystem::path& output) {
    const auto bitrates = NativeAVEngine::plannedBitrates(optionsFor(format), 1920, 1080, 30, 10, true);
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source.string(),
                                          "-map", "0:v:0", "-map", "0:a:0", "-pix_fmt", "yuv420p"};
    if (format == TargetFormat::mp4HEVC) {
        arguments.insert(arguments.end(), {"-c:v", "libx265", "-preset", x265Preset, "-tag:v", "hvc1",
                                           "-x265-params", "log-level=none"});
    } else {
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", x264Preset, "-profile:v", "high"});
    }
    arguments.insert(arguments.end(), {"-b:v", std::to_string(bitrates.videoBitrateBps), "-c:a", "aac", "-b:a",
                                       std::to_string(bitrates.audioBitrateBps), "-movflags", "+faststart",
                                       output.string()});
    return arguments;
}

void convert(benchmark::State& state, TargetFormat format, bool engine) {
    const std::string name = std::string(engine ? "engine " : "ffmpeg ") + format.rawValue();
    const auto output = *scratch / (std::string(engine ? "engine-" : "ffmpeg-") + format.rawValue() + ".mp4");
    for (auto _ : state) {
        const double seconds = quilbench::secondsOf([&] {
            if (engine) {
                NativeAVEngine{}.convert(source, output, optionsFor(format));
            } else {
                quilbench::runOrThrow(commandLine(format, output));
            }
        });
        state.SetIterationTime(seconds);
        double& best = bestSeconds[name];
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    outputBytes[name] = std::filesystem::file_size(output);
}

} // namespace

BENCHMARK_CAPTURE(convert, h264_engine, TargetFormat::mp4H264, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(convert, h264_ffmpeg, TargetFormat::mp4H264, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(convert, hevc_engine, TargetFormat::mp4HEVC, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(convert, hevc_ffmpeg, TargetFormat::mp4HEVC, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    scratch.emplace();
    source = *scratch / "source-1080p30.mp4";
    quilbench::runOrThrow({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
                           "veryfast", "-b:v", "12M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
                           source.string()});
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-8s %12s %12s %8s %14s %14s\n", "target", "engine s", "ffmpeg s", "ratio", "engine bytes",
                "ffmpeg bytes");
    for (TargetFormat format : {TargetFormat::mp4H264, TargetFormat::mp4HEVC}) {
        const std::string engine = "engine " + format.rawValue();
        const std::string ffmpeg = "ffmpeg " + format.rawValue();
        if (!bestSeconds.contains(engine) || !bestSeconds.contains(ffmpeg)) {
            continue;
        }
        std::printf("%-8s %12.3f %12.3f %8.3f %14ju %14ju\n", format.rawValue().c_str(), bestSeconds[engine],
                    bestSeconds[ffmpeg], bestSeconds[engine] / bestSeconds[ffmpeg], outputBytes[engine],
                    outputBytes[ffmpeg]);
    }
    benchmark::Shutdown();
    scratch.reset();
    return 0;
}
