// The ffmpeg adapter against the ffmpeg command line given the same arguments: a generated
// 20-second 720x288 clip with sound converted to WebM (VP9 + Opus) at the default quality.
// A third run drops "-row-mt 1" to show what row multithreading gains. Prints the best wall time
// of each and the ratios (goal: the adapter within 1.05x of the command line).

#include "BenchSupport.hpp"

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

using quilconvert::ConversionOptions;
using quilconvert::FFmpegEngineAdapter;
using quilconvert::TargetFormat;

namespace {

constexpr double clipSeconds = 20.0;

std::optional<quilbench::ScratchFolder> scratch;
std::filesystem::path source;
std::map<std::string, double> bestSeconds;

ConversionOptions webmOptions() {
    return ConversionOptions{.targetFormat = TargetFormat::webmFFmpeg, .quality = 0.85, .maxDimension = std::nullopt,
                             .targetSize = std::nullopt, .stripMetadata = true, .audioBitrateKbps = 128,
                             .gifFPS = 12, .gifMaxDurationSeconds = 15.0, .outputDirectory = std::nullopt,
                             .overwriteExisting = true};
}

enum class Runner { adapter, commandLine, commandLineSingleRow };

std::vector<std::string> commandLine(const std::filesystem::path& output, bool rowThreads) {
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

void convert(benchmark::State& state, Runner runner) {
    const std::string name = runner == Runner::adapter       ? "adapter"
                             : runner == Runner::commandLine ? "ffmpeg"
                                                             : "ffmpeg without -row-mt";
    const auto output = *scratch / (std::to_string(static_cast<int>(runner)) + ".webm");
    for (auto _ : state) {
        const double seconds = quilbench::secondsOf([&] {
            if (runner == Runner::adapter) {
                FFmpegEngineAdapter().convert(source, output, webmOptions(), clipSeconds);
            } else {
                quilbench::runOrThrow(commandLine(output, runner == Runner::commandLine));
            }
        });
        state.SetIterationTime(seconds);
        double& best = bestSeconds[name];
        best = best == 0 ? seconds : std::min(best, seconds);
    }
}

} // namespace

BENCHMARK_CAPTURE(convert, webm_adapter, Runner::adapter)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(convert, webm_ffmpeg, Runner::commandLine)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(convert, webm_ffmpeg_one_row_thread, Runner::commandLineSingleRow)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    scratch.emplace();
    source = *scratch / "source-720x288.mp4";
    const std::string duration = std::to_string(static_cast<int>(clipSeconds));
    quilbench::runOrThrow({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=720x288:rate=25:duration=" + duration, "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=" + duration, "-c:v", "libx264",
                           "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", source.string()});
    benchmark::RunSpecifiedBenchmarks();
    const double adapter = bestSeconds["adapter"];
    const double ffmpeg = bestSeconds["ffmpeg"];
    const double singleRow = bestSeconds["ffmpeg without -row-mt"];
    if (adapter > 0 && ffmpeg > 0) {
        std::printf("\nWebM %gs 720x288: adapter %.3f s, ffmpeg same arguments %.3f s, ratio %.3f\n", clipSeconds,
                    adapter, ffmpeg, adapter / ffmpeg);
    }
    if (singleRow > 0 && adapter > 0) {
        std::printf("ffmpeg without -row-mt %.3f s: the adapter takes %.2fx of that time\n", singleRow,
                    adapter / singleRow);
    }
    benchmark::Shutdown();
    scratch.reset();
    return 0;
}
