// The audio/video engine against the ffmpeg command line doing the same work: a 10-second
// photo-like 1080p30 clip with sound (slow motion over a fractal texture with fresh grain on
// every frame) converted to MP4 H.264 and to MP4 HEVC with the same encoder, preset, bitrate and
// size. Both sides run as child processes in alternating pairs (see BenchSupport.hpp). Goal: the
// engine within 1.05x of the command line.
//
// The same clip made HDR (10-bit HEVC, BT.2020, HLG, its white at the 203 cd/m² reference white)
// and converted to H.264, which is 8-bit and so made SDR: the engine's tone mapping against
// ffmpeg's zscale and tonemap filters doing the same steps. Goal: within 1.1x.
//
// The same clip's sound alone to WAV, against `ffmpeg -vn`: little is decoded, so reading the
// source (twice: its timeline first, then its packets) is most of the work, and opening it once
// shows. Goal: within 1.5x.
//
// The same work is checked, not assumed: the encoder settings that x264 and x265 write into the
// stream are read back from both outputs and compared, and the sizes, SSIM and PSNR against the
// source are printed beside the times. QUIL_BENCH_PAIRS sets the number of pairs (default 3).
//
//   build/bench/AVEngineBench
//   build/bench/AVEngineBench --convert <mp4H264|mp4HEVC> <source> <output>
//   build/bench/AVEngineBench --make-texture <png> <width> <height>

#include "BenchSupport.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

using quilconvert::ConversionOptions;
using quilconvert::NativeAVEngine;
using quilconvert::TargetFormat;

namespace {

namespace fs = std::filesystem;

// The presets the engine uses (see AVTranscodePump.cpp), given to the command line too.
constexpr const char* x264Preset = "faster";
constexpr const char* x265Preset = "fast";

std::optional<quilbench::ScratchFolder> scratch;
fs::path source;

ConversionOptions optionsFor(TargetFormat format) {
    return ConversionOptions{.targetFormat = format, .quality = 0.8, .maxDimension = std::nullopt,
                             .targetSize = std::nullopt, .stripMetadata = false, .audioBitrateKbps = 128,
                             .gifFPS = 12, .gifMaxDurationSeconds = 15.0, .outputDirectory = std::nullopt,
                             .overwriteExisting = true};
}

fs::path hdrSource;

// ffmpeg's way from HLG to BT.709 SDR, step for step the engine's: linear light with reference
// white as 1, BT.709 primaries, a tone curve from the 1,000 cd/m² peak, BT.709 transfer.
constexpr const char* toneMappingFilters =
    "zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:param=0.45:desat=0:"
    "peak=4.926,zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

std::vector<std::string> commandLine(TargetFormat format, const fs::path& input, bool hdr, const fs::path& output) {
    const auto bitrates = NativeAVEngine::plannedBitrates(optionsFor(format), 1920, 1080, 30, 10, true);
    if (format == TargetFormat::wav) {
        return {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", input.string(), "-map", "0:a:0",
                "-c:a", "pcm_s16le", output.string()};
    }
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", input.string(),
                                          "-map", "0:v:0", "-map", "0:a:0"};
    if (hdr) {
        arguments.insert(arguments.end(), {"-vf", toneMappingFilters});
    } else {
        arguments.insert(arguments.end(), {"-pix_fmt", "yuv420p"});
    }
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

struct Workload {
    TargetFormat format;
    quilbench::PairedRuns runs;
    bool hdr = false;
    std::string name() const { return (hdr ? "hdr-" : "") + format.rawValue(); }
    const fs::path& input() const { return hdr ? hdrSource : source; }
    std::string extension() const { return format == TargetFormat::wav ? ".wav" : ".mp4"; }
    fs::path ours() const { return *scratch / ("ours-" + name() + extension()); }
    fs::path theirs() const { return *scratch / ("ffmpeg-" + name() + extension()); }
};

void measure(benchmark::State& state, Workload* work) {
    for (auto _ : state) {
        work->runs.runPair(
            [&] {
                return quilbench::runChild({quilbench::selfPath(), "--convert", work->format.rawValue(),
                                            work->input().string(), work->ours().string()});
            },
            [&] { return quilbench::runChild(commandLine(work->format, work->input(), work->hdr, work->theirs())); });
        state.SetIterationTime(work->runs.ours.back());
        state.counters["ratio"] = work->runs.ours.back() / work->runs.theirs.back();
    }
}

// The encoder's own record of its settings ("options: cabac=1 ref=2 ..."), which x264 and x265
// write into the first access unit, as key -> value.
std::map<std::string, std::string> encoderSettings(const fs::path& file) {
    const std::string bytes = quilbench::readText(file);
    std::map<std::string, std::string> settings;
    const auto at = bytes.find("options: ");
    if (at == std::string::npos) return settings;
    const auto end = bytes.find('\0', at);
    std::istringstream words(bytes.substr(at + 9, end == std::string::npos ? 4096 : end - at - 9));
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) {
            settings[word] = "on"; // x265 writes flags as bare words ("no-" for off)
        } else {
            settings[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return settings;
}

void report(const Workload& work) {
    if (work.format == TargetFormat::wav) {
        work.runs.print(work.name(), "ffmpeg", 1.5);
        std::printf("  bytes %ju vs %ju\n", fs::file_size(work.ours()), fs::file_size(work.theirs()));
        return;
    }
    work.runs.print(work.name(), "ffmpeg", work.hdr ? 1.1 : 1.05);
    const auto ours = quilbench::videoQuality(work.ours(), source, *scratch / "score.log");
    const auto theirs = quilbench::videoQuality(work.theirs(), source, *scratch / "score.log");
    std::printf("  %-8s %12s %8s %8s\n", "", "bytes", "SSIM", "PSNR");
    std::printf("  %-8s %12ju %8.4f %8.2f\n", "ours", fs::file_size(work.ours()), ours.ssim, ours.psnr);
    std::printf("  %-8s %12ju %8.4f %8.2f\n", "ffmpeg", fs::file_size(work.theirs()), theirs.ssim, theirs.psnr);
    const auto a = encoderSettings(work.ours());
    const auto b = encoderSettings(work.theirs());
    if (a.empty() || b.empty()) {
        std::printf("  encoder settings: not found in %s\n", a.empty() ? "ours" : "ffmpeg's");
        return;
    }
    std::string differences;
    for (const auto& [key, value] : a) {
        const auto other = b.find(key);
        if (other == b.end() || other->second != value) {
            differences += " " + key + "=" + value + "/" + (other == b.end() ? "-" : other->second);
        }
    }
    for (const auto& [key, value] : b) {
        if (!a.contains(key)) differences += " " + key + "=-/" + value;
    }
    std::printf("  encoder settings (%zu read back): %s\n", a.size(),
                differences.empty() ? "identical" : ("differ (ours/ffmpeg):" + differences).c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    if (argc == 5 && std::strcmp(argv[1], "--convert") == 0) {
        return quilbench::exitStatusOf([&] {
            const auto format = TargetFormat::fromRawValue(argv[2]);
            if (!format) return 2;
            NativeAVEngine{}.convert(argv[3], argv[4], optionsFor(*format));
            return 0;
        });
    }
    benchmark::Initialize(&argc, argv);
    scratch.emplace();
    const fs::path texture = *scratch / "texture.png";
    quilbench::makeTextureInChild(texture, 2800, 1700);
    source = *scratch / "photo-1080p30.mp4";
    quilbench::makeMotionClip(texture, source, 1920, 1080, 30, 10, true);
    hdrSource = *scratch / "photo-1080p30-hlg.mp4";
    quilbench::runChildOrThrow({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source.string(), "-vf",
                             "zscale=tin=bt709:pin=bt709:min=bt709:t=arib-std-b67:p=bt2020:m=bt2020nc:npl=203,"
                             "format=yuv420p10le",
                             "-c:v", "libx265", "-preset", "ultrafast", "-crf", "14", "-x265-params", "log-level=none",
                             "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc",
                             "-c:a", "copy", hdrSource.string()});

    Workload h264{.format = TargetFormat::mp4H264, .runs = {}};
    Workload hevc{.format = TargetFormat::mp4HEVC, .runs = {}};
    Workload hdr{.format = TargetFormat::mp4H264, .runs = {}, .hdr = true};
    Workload sound{.format = TargetFormat::wav, .runs = {}};
    for (Workload* work : {&h264, &hevc, &hdr, &sound}) {
        benchmark::RegisterBenchmark(work->name().c_str(), measure, work)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(quilbench::pairCount(3));
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nmedians of alternating child runs, ratio = median of per-pair ratios (ours / ffmpeg):\n");
    for (const Workload* work : {&h264, &hevc, &hdr, &sound}) {
        if (!work->runs.ours.empty()) report(*work);
    }
    benchmark::Shutdown();
    scratch.reset();
    return 0;
}
