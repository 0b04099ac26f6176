// The native image engine against libvips' own vipsthumbnail doing the same work: large camera
// JPEGs (and a 12-megapixel HEIC) made into clean JPEGs no larger than 1920 pixels at quality 80.
// Both sides run as child processes, so each pays its own start-up and its peak memory can be
// read from wait4's resource usage; the program ends with the ratios of wall time and peak
// memory (ours / vipsthumbnail's). Goal: within 1.15x the time and 1.5x the memory.
//
//   build/NativeImageEngineBench [--benchmark_* options]
//   build/NativeImageEngineBench --convert-one <source> <output>   (the child side)
//   build/NativeImageEngineBench --make-fixtures <folder>           (the fixtures)

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

namespace {

namespace fs = std::filesystem;
using vips::VImage;

constexpr int kLimit = 1920;
constexpr double kQuality = 0.8;

struct ChildRun {
    double seconds = 0;
    long peakKilobytes = 0;
};

ChildRun runChild(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed");
    }
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

struct Totals {
    double seconds = 0;
    int runs = 0;
    long peakKilobytes = 0;
};

std::map<std::string, Totals>& totals() {
    static std::map<std::string, Totals> all;
    return all;
}

fs::path& workFolder() {
    static fs::path folder;
    return folder;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

void record(benchmark::State& state, const std::string& key, const std::vector<std::string>& command) {
    for (auto _ : state) {
        const ChildRun run = runChild(command);
        state.SetIterationTime(run.seconds);
        Totals& total = totals()[key];
        total.seconds += run.seconds;
        total.runs += 1;
        total.peakKilobytes = std::max(total.peakKilobytes, run.peakKilobytes);
        state.counters["peak_MiB"] = benchmark::Counter(total.peakKilobytes / 1024.0);
    }
}

void registerPair(const std::string& name, const fs::path& source) {
    const fs::path ours = workFolder() / (name + "-engine.jpg");
    const fs::path theirs = workFolder() / (name + "-vipsthumbnail.jpg");
    benchmark::RegisterBenchmark(("engine/" + name).c_str(),
                                 [=](benchmark::State& state) {
                                     record(state, "engine/" + name,
                                            {selfPath(), "--convert-one", source.string(), ours.string()});
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(8);
    benchmark::RegisterBenchmark(("vipsthumbnail/" + name).c_str(),
                                 [=](benchmark::State& state) {
                                     record(state, "vipsthumbnail/" + name,
                                            {"vipsthumbnail", source.string(), "-s", std::to_string(kLimit), "-o",
                                             theirs.string() + "[Q=80,strip]"});
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(8);
}

// A photograph-like picture: smooth colour gradients with fine grain, so that the JPEG is about
// as large as a camera's.
VImage photoLike(int width, int height) {
    VImage xy = VImage::xyz(width, height);
    VImage x = xy[0] * (1.0 / width);
    VImage y = xy[1] * (1.0 / height);
    VImage red = x * 180 + 40;
    VImage green = (x * y) * 200 + 30;
    VImage blue = y * 150 + 60;
    VImage grain = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 12.0)->set("mean", 0.0));
    return (red.bandjoin({green, blue}) + grain)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void makeFixtures() {
    const fs::path folder = workFolder();
    VImage landscape = photoLike(6000, 4000);
    landscape.jpegsave((folder / "camera-24mp.jpg").c_str(), VImage::option()->set("Q", 92));
    VImage turned = photoLike(6000, 4000).copy();
    turned.set(VIPS_META_ORIENTATION, 6);
    turned.jpegsave((folder / "camera-24mp-turned.jpg").c_str(), VImage::option()->set("Q", 92));
    photoLike(4032, 3024).heifsave((folder / "phone-12mp.heic").c_str(), VImage::option()->set("Q", 80));
}

int convertOne(const char* source, const char* output) {
    const quilconvert::ConversionOptions options{.targetFormat = quilconvert::TargetFormat::jpg,
                                                 .quality = kQuality,
                                                 .maxDimension = kLimit,
                                                 .stripMetadata = true,
                                                 .audioBitrateKbps = 128,
                                                 .gifFPS = 12,
                                                 .overwriteExisting = true};
    quilconvert::NativeImageEngine().convert(source, output, options);
    return 0;
}

void printRatios() {
    std::printf("\nours / vipsthumbnail (mean wall time, peak resident memory):\n");
    for (const auto& [key, ours] : totals()) {
        if (key.rfind("engine/", 0) != 0) {
            continue;
        }
        const std::string name = key.substr(7);
        const auto theirs = totals().find("vipsthumbnail/" + name);
        if (theirs == totals().end() || ours.runs == 0 || theirs->second.runs == 0) {
            continue;
        }
        const double oursMean = ours.seconds / ours.runs;
        const double theirsMean = theirs->second.seconds / theirs->second.runs;
        std::printf("  %-22s time %7.1f ms vs %7.1f ms = %.2fx   memory %6.1f MiB vs %6.1f MiB = %.2fx\n",
                    name.c_str(), oursMean * 1000, theirsMean * 1000, oursMean / theirsMean,
                    ours.peakKilobytes / 1024.0, theirs->second.peakKilobytes / 1024.0,
                    double(ours.peakKilobytes) / double(theirs->second.peakKilobytes));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make-fixtures") {
        workFolder() = argv[2];
        quilconvert::VipsRuntime::ensureStarted();
        makeFixtures();
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--convert-one") {
        try {
            return convertOne(argv[2], argv[3]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    char pattern[] = "/tmp/quil-image-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    workFolder() = pattern;
    // Anything the engine logs stays in the scratch folder, not in the user's data folder.
    setenv("XDG_DATA_HOME", pattern, 1);
    // A child's peak memory as wait4 reports it is at least the spawning process's own resident
    // size at the spawn, so this process stays small: the fixtures are made by a child and
    // libvips is never started here. Figures above the printed floor are exact.
    runChild({selfPath(), "--make-fixtures", pattern});
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("peak memory of the measuring process (a floor under every figure): %.1f MiB\n",
                self.ru_maxrss / 1024.0);
    registerPair("24mp-jpeg", workFolder() / "camera-24mp.jpg");
    registerPair("24mp-jpeg-turned", workFolder() / "camera-24mp-turned.jpg");
    registerPair("12mp-heic", workFolder() / "phone-12mp.heic");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    std::error_code ignored;
    fs::remove_all(workFolder(), ignored);
    return 0;
}
