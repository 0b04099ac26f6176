#pragma once

// Helpers shared by the benchmark programs. Header-only because every bench/*.cpp is its own
// program.
//
// How a comparison is made fair: both sides run the same way, each as a child process of the
// benchmark (ours is the benchmark program itself in a child mode), so each pays its own start-up
// and its peak memory is what wait4 reports for it alone. The sides run in alternating pairs
// (A B, B A, A B, ...), so a machine that gets busier or quieter during the run weighs on both
// alike, and the figure reported is the median of the per-pair time ratios, which one disturbed
// pair cannot move. Quality and sizes are printed beside the times, so a side cannot win by doing
// less work.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

extern char** environ;

namespace quilbench {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quilbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot create a scratch folder");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What one child process cost.
struct ChildRun {
    double seconds = 0;
    double cpuSeconds = 0;  // user + system time of the child and the children it waited for
    long peakKilobytes = 0; // the child's own peak resident memory (wait4)
    int status = -1;        // exit status, -1 when it did not start or died of a signal
};

// Runs `arguments` (arguments[0] found on PATH) with standard output written to `outputFile`
// and standard error to `errorFile` (each discarded when empty) and waits for it.
inline ChildRun runChild(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile = {},
                         const std::filesystem::path& errorFile = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string outputPath = outputFile.empty() ? std::string("/dev/null") : outputFile.string();
    const std::string errorPath = errorFile.empty() ? std::string("/dev/null") : errorFile.string();
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ChildRun result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return result;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        return result;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKilobytes = usage.ru_maxrss;
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Exit status of `arguments`, standard error written to `errorFile` (or discarded).
inline int run(const std::vector<std::string>& arguments, const std::filesystem::path& errorFile = {}) {
    return runChild(arguments, {}, errorFile).status;
}

inline void runOrThrow(const std::vector<std::string>& arguments) {
    if (run(arguments) != 0) {
        throw std::runtime_error("command failed: " + arguments.front());
    }
}

inline ChildRun runChildOrThrow(const std::vector<std::string>& arguments) {
    const ChildRun result = runChild(arguments);
    if (result.status != 0) {
        throw std::runtime_error("command failed: " + arguments.front());
    }
    return result;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Wall-clock seconds of one call.
template <typename Work>
double secondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The path of this benchmark program, to run it again in a child mode.
inline std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Prints this process's own peak resident size. A child's peak as wait4 reports it is at least
// the spawning process's resident size at the spawn, so this figure is a floor under every child's.
inline void printMeasuringFloor() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("peak memory of the measuring process (a floor under every figure): %.1f MiB\n",
                self.ru_maxrss / 1024.0);
}

// Readies the measuring process of a benchmark with a `--make-fixtures <folder>` child mode: a
// fresh scratch folder, which also takes anything the program logs instead of the user's data
// folder, the fixtures made there by a child, and the measuring floor printed. A child's peak as
// wait4 reports it is at least this process's resident size at the spawn, so the fixtures are made
// by a child and libvips is never started here; figures above the floor are exact. Main thread,
// before any other thread starts (it sets the environment).
inline void startWithFixtures(std::optional<ScratchFolder>& scratch) {
    scratch.emplace();
    setenv("XDG_DATA_HOME", scratch->path().c_str(), 1);
    runChildOrThrow({selfPath(), "--make-fixtures", scratch->path().string()});
    printMeasuringFloor();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The runs of one workload, ours against the reference, made in alternating pairs.
struct PairedRuns {
    std::vector<double> ours, theirs;
    std::vector<double> oursCpu, theirsCpu;
    long oursPeakKilobytes = 0, theirsPeakKilobytes = 0;

    // Runs one more pair: ours first in even pairs, the reference first in odd ones.
    void runPair(const std::function<ChildRun()>& runOurs, const std::function<ChildRun()>& runTheirs) {
        auto take = [](const std::function<ChildRun()>& side, std::vector<double>& times, std::vector<double>& cpu,
                       long& peak) {
            const ChildRun result = side();
            if (result.status != 0) {
                throw std::runtime_error("a benchmark run failed");
            }
            times.push_back(result.seconds);
            cpu.push_back(result.cpuSeconds);
            peak = std::max(peak, result.peakKilobytes);
        };
        if (ours.size() % 2 == 0) {
            take(runOurs, ours, oursCpu, oursPeakKilobytes);
            take(runTheirs, theirs, theirsCpu, theirsPeakKilobytes);
        } else {
            take(runTheirs, theirs, theirsCpu, theirsPeakKilobytes);
            take(runOurs, ours, oursCpu, oursPeakKilobytes);
        }
    }

    double medianRatio() const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
            ratios.push_back(ours[i] / theirs[i]);
        }
        return median(ratios);
    }

    // Two lines: both medians, the median of the per-pair ratios (against `goal` when there is
    // one), both peaks; then the median CPU time of each side, which tells work done apart from
    // waiting (a wall-time gap at equal CPU time is scheduling, not work).
    void print(const std::string& workload, const std::string& reference, std::optional<double> goal) const {
        const double ratio = medianRatio();
        std::string verdict = "no time goal";
        if (goal) {
            char text[64];
            std::snprintf(text, sizeof text, "goal <= %.2f: %s", *goal, ratio <= *goal ? "met" : "MISSED");
            verdict = text;
        }
        std::printf("%-26s ours %8.3f s  %s %8.3f s  ratio %.3f (%s)  peak %.0f MiB vs %.0f MiB  (%zu pairs)\n",
                    workload.c_str(), median(ours), reference.c_str(), median(theirs), ratio, verdict.c_str(),
                    oursPeakKilobytes / 1024.0, theirsPeakKilobytes / 1024.0, ours.size());
        std::printf("  cpu time (user + system) %.2f s vs %.2f s\n", median(oursCpu), median(theirsCpu));
    }
};

// Pairs per workload: QUIL_BENCH_PAIRS, else `fallback`.
inline int pairCount(int fallback) {
    if (const char* text = std::getenv("QUIL_BENCH_PAIRS")) {
        const int value = std::atoi(text);
        if (value > 0) return value;
    }
    return fallback;
}

// True when QUIL_BENCH_LONG=1 asks for the long workloads (minutes each).
inline bool longRuns() {
    const char* text = std::getenv("QUIL_BENCH_LONG");
    return text && std::string(text) == "1";
}

// The figure after `key` in ffmpeg's log (the last one), or 0.
inline double figureAfter(const std::string& text, const std::string& key) {
    const auto at = text.rfind(key);
    return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Writes a photo-like texture of width x height to `png`: a fractal surface per colour channel
// (cloudy structure at every scale, as in landscapes and skin) with fine Gaussian grain. Uses
// libvips, so call it in a child process: the measuring process stays small, and its resident
// size is a floor under every child's peak that wait4 reports.
inline void makeTexture(const std::filesystem::path& png, int width, int height) {
    using vips::VImage;
    // The surface is white noise shaped by a fractal spectrum. Its noise has a fixed seed:
    // libvips' own fractal surface draws a new one on every run, and a clip made from it gives
    // a different figure each time. The channels are that one surface turned and mirrored,
    // which keeps them independent enough for colours of every hue.
    const int side = std::max(width, height);
    VImage surface = VImage::gaussnoise(side, side, VImage::option()->set("sigma", 1.0)->set("mean", 0.0)->set("seed", 2))
                         .freqmult(VImage::mask_fractal(side, side, 2.4));
    VImage red = surface.crop(0, 0, width, height);
    VImage green = surface.rot(VIPS_ANGLE_D90).crop(0, 0, width, height);
    VImage blue = surface.flip(VIPS_DIRECTION_HORIZONTAL).rot(VIPS_ANGLE_D270).crop(0, 0, width, height);
    VImage joined = VImage::bandjoin({red, green, blue});
    // Stretch to the full range, then grain, different in each channel.
    const double low = joined.min(), high = joined.max();
    VImage scaled = (joined - low) * (235.0 / std::max(1e-9, high - low)) + 10;
    std::vector<VImage> grains;
    for (int seed = 1; seed <= 3; ++seed) {
        grains.push_back(VImage::gaussnoise(width, height,
                                            VImage::option()->set("sigma", 9.0)->set("mean", 0.0)->set("seed", seed)));
    }
    VImage grain = VImage::bandjoin(grains);
    (scaled + grain)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(png.c_str(), VImage::option()->set("compression", 1));
}

// A clip of `seconds` at `fps` panning slowly over the texture `png` (larger than the clip's
// frames) with fresh grain on every frame, as H.264 (near-lossless, so the source is not the
// bottleneck of the measure) with an AAC tone when `sound`.
inline void makeMotionClip(const std::filesystem::path& png, const std::filesystem::path& output, int width,
                           int height, int fps, double seconds, bool sound) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", png.string()};
    if (sound) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)});
    }
    const std::string filter = "loop=loop=-1:size=1,fps=" + std::to_string(fps) + ",crop=" + std::to_string(width) +
                               ":" + std::to_string(height) + ":x='t*(iw-ow)/" + std::to_string(seconds * 1.5) +
                               "':y='t*(ih-oh)/" + std::to_string(seconds * 2) + "',noise=alls=7:allf=t,format=yuv420p";
    arguments.insert(arguments.end(), {"-vf", filter, "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                                       "veryfast", "-crf", "16"});
    if (sound) {
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "192k"});
    }
    arguments.push_back(output.string());
    runOrThrow(arguments);
}

// SSIM and PSNR of the video stream of `output` against that of `source`, frame by frame from
// each stream's start, as ffmpeg's ssim and psnr filters measure them; `log` keeps ffmpeg's words.
struct VideoQuality {
    double ssim = 0, psnr = 0;
};

inline VideoQuality videoQuality(const std::filesystem::path& output, const std::filesystem::path& source,
                                 const std::filesystem::path& log) {
    run({"ffmpeg", "-nostdin", "-i", output.string(), "-i", source.string(), "-lavfi",
         "[0:v]setpts=PTS-STARTPTS,split[a1][a2];[1:v]setpts=PTS-STARTPTS,split[b1][b2];"
         "[a1][b1]ssim;[a2][b2]psnr",
         "-f", "null", "-"},
        log);
    const std::string text = readText(log);
    return {figureAfter(text, "All:"), figureAfter(text, "average:")};
}

// PSNR in dB of the picture `output` against `reference`, both made upright sRGB, the reference
// shrunk with Lanczos-3 to the output's size where they differ; colour bands only. Uses libvips:
// call it in a child process, as with makeTexture.
inline double picturePSNR(const std::filesystem::path& output, const std::filesystem::path& reference) {
    using vips::VImage;
    auto rgb = [](const VImage& image) {
        VImage srgb = image.autorot().colourspace(VIPS_INTERPRETATION_sRGB);
        if (srgb.bands() > 3) {
            // Transparent pixels count as what they show over white.
            srgb = srgb.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        }
        return srgb.cast(VIPS_FORMAT_FLOAT);
    };
    const VImage produced = rgb(VImage::new_from_file(output.c_str()));
    VImage expected = rgb(VImage::new_from_file(reference.c_str()));
    if (expected.width() != produced.width() || expected.height() != produced.height()) {
        expected = expected.resize(double(produced.width()) / expected.width(),
                                   VImage::option()
                                       ->set("vscale", double(produced.height()) / expected.height())
                                       ->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    const VImage difference = produced - expected;
    const double meanSquare = (difference * difference).avg();
    return meanSquare > 0 ? 10 * std::log10(255.0 * 255.0 / meanSquare) : 99.0;
}

// What `work` returns, or 1 with its exception's words on standard error: a child mode's exit.
template <typename Work>
int exitStatusOf(Work&& work) {
    try {
        return work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

// The child modes every program offers, so that the measuring process never starts libvips:
//   <program> --psnr <output> <reference>      prints picturePSNR
//   <program> --make-texture <png> <w> <h>     writes makeTexture's picture
// The exit status when `argv` asks for one of them.
inline std::optional<int> runSharedChildMode(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((argc == 4 && mode == "--psnr") || (argc == 5 && mode == "--make-texture"))) {
        return std::nullopt;
    }
    if (VIPS_INIT(argv[0]) != 0) {
        return 1;
    }
    return exitStatusOf([&] {
        if (mode == "--psnr") {
            std::printf("%.3f\n", picturePSNR(argv[2], argv[3]));
        } else {
            makeTexture(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        }
        return 0;
    });
}

// makeTexture run by a child of this program.
inline void makeTextureInChild(const std::filesystem::path& png, int width, int height) {
    runChildOrThrow({selfPath(), "--make-texture", png.string(), std::to_string(width), std::to_string(height)});
}

// picturePSNR measured by a child of this program; `scratchFile` receives its answer.
inline double picturePSNRInChild(const std::filesystem::path& output, const std::filesystem::path& reference,
                                 const std::filesystem::path& scratchFile) {
    if (runChild({selfPath(), "--psnr", output.string(), reference.string()}, scratchFile).status != 0) {
        return 0;
    }
    return std::strtod(readText(scratchFile).c_str(), nullptr);
}

// Prints the sizes of the pictures `ours` and `theirs` made from `reference`, and the PSNR of each
// against it (picturePSNRInChild), so a side cannot win its time by keeping less of the picture.
inline void printSizesAndPSNR(const std::filesystem::path& ours, const std::filesystem::path& theirs,
                              const std::filesystem::path& reference, const std::filesystem::path& scratchFile) {
    const auto oursBytes = std::filesystem::file_size(ours);
    const auto theirsBytes = std::filesystem::file_size(theirs);
    std::printf("  bytes %ju vs %ju (%.3fx), PSNR %.2f dB vs %.2f dB\n", oursBytes, theirsBytes,
                double(oursBytes) / double(theirsBytes), picturePSNRInChild(ours, reference, scratchFile),
                picturePSNRInChild(theirs, reference, scratchFile));
}

} // namespace quilbench
