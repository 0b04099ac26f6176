// The GIF exporter against the ffmpeg command line's palettegen/paletteuse doing the same work
// (the same frames, rate and size), both as child processes in alternating pairs (see
// BenchSupport.hpp). ffmpeg's filter graph, its defaults spelled out:
//
//   fps=12,scale=W:H:flags=bicubic,split[a][b];[a]palettegen=stats_mode=full[p];
//   [b][p]paletteuse=dither=sierra2_4a
//
// (scale only where the GIF is smaller than the source). The clips, all made at run time:
//
//   1080p-to-480px: slow motion over a fractal texture with fresh grain on every frame, 10 s.
//   photo-pan:      a pan over a real photograph (a wallpaper of Debian's mate-backgrounds) with
//                   grain and an inset photo that slides and grows, 1080p, 8 s.
//   screen-text:    a screen recording: a page of text drawn with libvips (Pango) scrolling in
//                   wheel steps under a moving pointer, 1280x720, 8 s.
//   face-talking:   a portrait (Tests/Fixtures/segmentation/astronaut.jpg, NASA, public domain)
//                   with the mouth opening and closing and the head swaying, light sensor noise,
//                   720x720, 8 s.
//   Each -> GIF 480 px, 12 fps, from 24 fps. Goal: SSIM at least ffmpeg's at no more than its bytes.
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
//   build/bench/GIFExporterBench --make-screen <page png> <pointer png>

#include "BenchSupport.hpp"

#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
    filter += "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=sierra2_4a";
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
// centiseconds: a frame sampled at 1/12 s is shown from 0.08 s. setpts keeps whole ticks of the
// time base, so the GIF's centisecond base is made finer first; otherwise the half centisecond
// is lost and a frame shown from 0.83 s is held against the source frame before 0.8333 s.
Quality score(const fs::path& gif, const Workload& work) {
    Quality quality;
    const auto log = *scratch / "score.log";
    const std::string reference = "[1:v]setpts=PTS-STARTPTS,format=rgb24,scale=" + std::to_string(work.outputWidth) +
                                  ":" + std::to_string(work.outputHeight) + ":flags=bicubic,split[r1][r2];";
    const std::string shown = "[0:v]settb=1/1000,setpts=PTS-STARTPTS+0.005/TB,format=rgb24,split[g1][g2];";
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
        std::printf("  (goal: size <= 1.00 with an SSIM at least ffmpeg's: %s)",
                    sizeRatio <= 1.0 && ours.ssim >= theirs.ssim ? "met" : "MISSED");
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

// The wallpapers of Debian's mate-backgrounds (scripts/install-deps.sh installs it).
const fs::path wallpapers = "/usr/share/backgrounds/mate/nature";

fs::path existing(const fs::path& file) {
    if (!fs::exists(file)) {
        throw std::runtime_error("missing " + file.string() + " (scripts/install-deps.sh installs it)");
    }
    return file;
}

// Near-lossless H.264 of a filter graph over still pictures looped at 24 fps.
void encodeClip(const std::vector<fs::path>& pictures, const std::string& graph, double seconds, const fs::path& clip,
                const std::string& pixelFormat = "yuv420p") {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    for (const fs::path& picture : pictures) {
        arguments.insert(arguments.end(), {"-loop", "1", "-framerate", "24", "-i", picture.string()});
    }
    arguments.insert(arguments.end(), {"-filter_complex", graph + ",format=" + pixelFormat, "-t", std::to_string(seconds),
                                       "-c:v", "libx264", "-preset", "veryfast", "-crf", "14", clip.string()});
    quilbench::runOrThrow(arguments);
}

// A 1080p pan over a photograph with film grain, and a second photograph as an inset that
// slides across and grows.
void makePhotoPan(const fs::path& clip, double seconds) {
    encodeClip({existing(wallpapers / "LadyBird.jpg"), existing(wallpapers / "Garden.jpg")},
               "[0:v]crop=1920:1080:x='t*(iw-ow)/15':y='t*(ih-oh)/20',noise=alls=4:allf=t[back];"
               "[1:v]scale=w='480+20*t':h=-2:eval=frame,drawbox=c=white:t=6[inset];"
               "[back][inset]overlay=x='60+t*80':y='60+t*30':eval=frame",
               seconds, clip);
}

// A screen recording: the page scrolls by wheel steps of 90 px, a few a second, while the
// pointer wanders. Screen captures keep full colour resolution.
void makeScreenRecording(const fs::path& page, const fs::path& pointer, const fs::path& clip, double seconds) {
    encodeClip({page, pointer},
               "[0:v]crop=1280:720:0:'min(ih-oh,90*floor(2.5*t))'[screen];"
               "[screen][1:v]overlay=x='640+420*sin(0.9*t)':y='360+250*sin(1.3*t+1)':eval=frame",
               seconds, clip, "yuv444p");
}

// A talking head: the mouth stretches open and shut about twice a second, the head sways and
// turns a little, with light sensor noise.
void makeTalkingFace(const fs::path& portrait, const fs::path& clip, double seconds) {
    encodeClip({existing(portrait)},
               "[0:v]scale=720:720:flags=lanczos,split[face][mouth];"
               "[mouth]crop=90:36:272:186,scale=w=90:h='36*(1+0.3*abs(sin(2*PI*2.3*t)))':eval=frame[open];"
               "[face][open]overlay=x=272:y=186:eval=frame,rotate='0.02*sin(2*PI*0.4*t)':fillcolor=gray,"
               "crop=680:680:x='20+8*sin(2*PI*0.3*t)':y='20+6*sin(2*PI*0.5*t)',noise=alls=2:allf=t",
               seconds, clip);
}

// The screen recording's page: a title bar, a side bar of names and a long listing of text, and
// an arrow pointer with a white rim on a transparent ground. Uses libvips: call it in a child.
void makeScreenPictures(const fs::path& page, const fs::path& pointer) {
    using vips::VImage;
    std::string listing, names;
    unsigned state = 7;
    const char* words[] = {"frame", "palette", "error", "shared", "clip", "pixel", "dither", "stripe", "thread",
                           "writer", "colour", "table", "sample", "encoder", "memory", "output", "source", "batch"};
    for (int line = 1; line <= 150; ++line) {
        char number[16];
        std::snprintf(number, sizeof number, "%4d  ", line);
        listing += number;
        state = state * 1103515245u + 12345u;
        for (unsigned count = 4 + (state >> 16) % 10, w = 0; w < count; ++w) {
            state = state * 1103515245u + 12345u;
            listing += std::string(words[(state >> 16) % std::size(words)]) + " ";
        }
        listing += "\n";
    }
    for (int row = 0; row < 60; ++row) names += std::string(words[row % std::size(words)]) + "-" + std::to_string(row) + ".cpp\n";
    auto text = [](const std::string& words, const char* font, int width) {
        return VImage::text(words.c_str(), VImage::option()->set("font", font)->set("width", width)->set("dpi", 96));
    };
    const VImage body = text(listing, "DejaVu Sans Mono 13", 1020);
    const VImage side = text(names, "DejaVu Sans 12", 200);
    const int height = std::max(body.height() + 80, 1400);
    // Ink on a ground: where the text mask is set, the ink colour shows.
    auto paint = [](VImage ground, const VImage& mask, int left, int top, std::vector<double> ink) {
        VImage alpha = VImage::black(ground.width(), ground.height()).insert(mask, left, top) / 255.0;
        return ground * (1 - alpha) + alpha * ink;
    };
    VImage screen = (VImage::black(1280, height, VImage::option()->set("bands", 3)) + std::vector<double>{252, 252, 250})
                        .cast(VIPS_FORMAT_UCHAR)
                        .copy_memory();
    screen.draw_rect({236, 238, 242}, 0, 0, 230, height, VImage::option()->set("fill", true));
    screen.draw_rect({48, 84, 150}, 0, 0, 1280, 40, VImage::option()->set("fill", true));
    screen = paint(screen, side, 14, 56, {60, 64, 72});
    screen = paint(screen, body, 250, 56, {24, 28, 36});
    screen.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(page.c_str());
    // The arrow: the triangle below the diagonal, its rim one pixel out.
    const VImage grid = VImage::xyz(22, 34);
    const VImage x = grid[0], y = grid[1];
    auto arrow = [&](double grow) { return (x <= y * 0.62 + grow) & (y <= 30 + grow - x * 0.35) & (x >= -grow); };
    const VImage rim = arrow(1.5), inside = arrow(0);
    VImage colour = VImage::black(22, 34, VImage::option()->set("bands", 3)) + 255;
    colour = inside.ifthenelse(std::vector<double>{10, 10, 10}, colour);
    colour.bandjoin(rim.cast(VIPS_FORMAT_UCHAR))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(pointer.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    if (argc == 4 && std::strcmp(argv[1], "--make-screen") == 0) {
        if (VIPS_INIT(argv[0]) != 0) return 1;
        return quilbench::exitStatusOf([&] {
            makeScreenPictures(argv[2], argv[3]);
            return 0;
        });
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

    // The three kinds of clip a GIF is made from, each with a size-for-quality goal.
    const double clipSeconds = 8;
    Workload pan{.name = "photo-pan", .source = *scratch / "photo-pan.mp4", .outputWidth = 480, .outputHeight = 270,
                 .maxDimension = 480, .seconds = clipSeconds, .pairs = quilbench::pairCount(2), .runs = {}};
    makePhotoPan(pan.source, clipSeconds);
    Workload screen{.name = "screen-text", .source = *scratch / "screen-text.mp4", .outputWidth = 480,
                    .outputHeight = 270, .maxDimension = 480, .seconds = clipSeconds, .pairs = quilbench::pairCount(2),
                    .runs = {}};
    const fs::path page = *scratch / "page.png", pointer = *scratch / "pointer.png";
    quilbench::runChildOrThrow({quilbench::selfPath(), "--make-screen", page.string(), pointer.string()});
    makeScreenRecording(page, pointer, screen.source, clipSeconds);
    Workload face{.name = "face-talking", .source = *scratch / "face-talking.mp4", .outputWidth = 480,
                  .outputHeight = 480, .maxDimension = 480, .seconds = clipSeconds, .pairs = quilbench::pairCount(2),
                  .runs = {}};
    makeTalkingFace(fs::path(QUIL_BENCH_PORTRAIT), face.source, clipSeconds);

    for (Workload* work : {&hd, &pan, &screen, &face, &uhd}) {
        benchmark::RegisterBenchmark(work->name.c_str(), measure, work)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(work->pairs);
    }
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nmedians of alternating child runs, ratio = median of per-pair ratios (ours / ffmpeg):\n");
    for (const Workload* work : {&hd, &pan, &screen, &face}) {
        if (!work->runs.ours.empty()) report(*work, std::nullopt, true);
    }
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
