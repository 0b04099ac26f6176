// Whole batches, as people run them: many photos dropped on the app or given to the command line,
// and a handful of clips.
//
//   photos: N photo-like 12 MP JPEGs (default 200; each a different crop of one of the test photos,
//           enlarged to 4032 x 3024 with fresh grain) -> JPEG of at most 1920 px, quality 80,
//           metadata stripped
//     app batch      the app's batch coordinator, headless, wired and run as the app runs it (its
//                    recommended number of jobs at once, from a background thread, the app's
//                    allocator setting, the trim when the batch is over), against
//                    `ls | xargs -P<cores> -n1 vipsthumbnail -s 1920` with the same quality and
//                    stripping. Goal: within 1.15x the time.
//     allocator      the same batch with the app's allocator setting and trim against glibc's
//                    defaults. They stay only while the batch is within 1.02x of the defaults.
//     command line   `quilconvert convert` once per file from `xargs -P<cores>`, and from a plain
//                    shell loop (one file after another, as most people write it), against the
//                    same xargs line. No goal: a figure for the README.
//   clips:  M 1080p30 clips of 3 s with sound (default 20; each pans over one of the photos, with
//           fresh grain on every frame) -> MP4 H.264, the app's batch against `xargs -P<cores>`
//           ffmpeg with the engine's encoder settings and bitrates. Goal: within 1.15x the time.
//   memory: each batch's peak resident memory against the largest peak of one job converted alone
//           through the same code, times the batch's number of jobs at once. Goal: at most 1.5x.
//           xargs' figure is that of its largest single process, not the sum of those at once.
//
// Sides run as child processes in alternating pairs (see BenchSupport.hpp). The sources are made
// once and kept in a folder under the system's temporary folder for later runs. QUIL_BENCH_PAIRS
// sets the number of pairs (default 3, the clips one fewer); the command line's two ways, a figure
// only and the loop minutes long, run one pair each.
//
//   build/bench/BatchBench [--photos N] [--clips M] [--only app,allocator,cli,loop,clips]
//   build/bench/BatchBench --app-batch <app|default> <sources folder> <output folder>   (the app's side)
//   build/bench/BatchBench --make-photos <fixtures folder> <output folder> <first> <count>

#include "BenchSupport.hpp"

#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilConvertApp/ViewModels/ConverterViewModelCollaborators.hpp"
#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Models/MediaJob.hpp"
#include "QuilConvertCore/Queue/ConversionCoordinatorService.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/System/Process/QuilThreadPriority.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quilconvert::ConversionOptions;
using quilconvert::MediaKind;
using quilconvert::TargetFormat;
using vips::VImage;

constexpr int kLimit = 1920;
constexpr int kPhotoWidth = 4032;
constexpr int kPhotoHeight = 3024;
constexpr double kClipSeconds = 3;
// The engine's H.264 preset (see AVTranscodePump.cpp), given to the command line too.
constexpr const char* x264Preset = "faster";

// The app's settings as it starts: quality 0.8, at most 1920 px, metadata stripped, 192 kbit/s
// sound, never replacing an existing file.
ConversionOptions appOptions(TargetFormat format, const fs::path& outputFolder) {
    return ConversionOptions::make(format, 0.8, kLimit, std::nullopt, true, 192, 12, std::nullopt, outputFolder, false);
}

// The photos and clips in `folder`, by name.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".mp4")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// --- The app's side, in a child process ------------------------------------------------------

// Converts every file of `sources` into `outputFolder` the way the app does after a drop: the
// allocator set as the app's main() sets it (or left alone), the files inspected one after
// another, one batch from a background thread with the recommended number of jobs at once, then
// the trim the app makes once it is idle. Prints the phases' seconds.
int appBatch(bool appAllocator, const fs::path& sources, const fs::path& outputFolder) {
    if (appAllocator) {
        quilconvert::QuilConvertApp::configureAllocator();
    }
    quilconvert::VipsRuntime::startBeforeThreads();
    auto collaborators = quilconvert::ConverterViewModelCollaborators::makeDefault();
    double inspectSeconds = 0, batchSeconds = 0, trimSeconds = 0;
    std::size_t completed = 0;
    std::thread([&] {
        quilkit::QuilThreadPriority::makeCurrentThreadBackground();
        std::vector<quilconvert::MediaJob> jobs;
        inspectSeconds = quilbench::secondsOf([&] {
            for (const fs::path& file : filesIn(sources)) {
                const auto [kind, metadata] = collaborators.inspect(file, {});
                const TargetFormat format = kind == MediaKind::image ? TargetFormat::jpg : TargetFormat::mp4H264;
                jobs.emplace_back(quilkit::Uuid::random(), file, kind, metadata, appOptions(format, outputFolder),
                                  quilconvert::JobStatus::queued(), std::chrono::system_clock::now());
            }
        });
        // The app hands every event to its window's thread; here each is only counted.
        std::atomic<std::size_t> events = 0;
        const auto onEvent = [&events](const quilconvert::ConversionEvent&) { ++events; };
        batchSeconds = quilbench::secondsOf([&] {
            completed = collaborators
                            .convertBatch(jobs, quilconvert::ConversionCoordinatorService::recommendedConcurrency(),
                                          onEvent, {}, {})
                            .results.size();
        });
    }).join();
    if (appAllocator) {
        trimSeconds = quilbench::secondsOf([&] { collaborators.releaseIdleMemory(); });
    }
    std::printf("%.3f %.3f %.3f %zu\n", inspectSeconds, batchSeconds, trimSeconds, completed);
    return completed == filesIn(sources).size() ? 0 : 1;
}

// --- Sources --------------------------------------------------------------------------------

// Writes photos first ... first + count - 1: each a different crop of one of the test photos,
// enlarged to 12 MP, with grain of its own (a camera's noise, which is what makes a real photo's
// JPEG large and slow to decode) and a camera's EXIF block for the stripping to remove.
void makePhotos(const fs::path& fixtures, const fs::path& folder, int first, int count) {
    std::vector<fs::path> pictures;
    for (const auto& entry : fs::recursive_directory_iterator(fixtures)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".jpg" && name.find("mask") == std::string::npos) {
            pictures.push_back(entry.path());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    if (pictures.empty()) {
        throw std::runtime_error("no test photos in " + fixtures.string());
    }
    for (int index = first; index < first + count; ++index) {
        VImage base = VImage::new_from_file(pictures[std::size_t(index) % pictures.size()].c_str())
                          .colourspace(VIPS_INTERPRETATION_sRGB);
        // A crop of 70 to 97 % of the picture's width, 4:3, at a place of its own.
        const double fraction = 0.7 + 0.03 * (index % 10);
        int width = std::max(16, int(base.width() * fraction));
        int height = std::min(base.height(), width * 3 / 4);
        width = std::min(width, height * 4 / 3);
        const int left = (base.width() - width) * ((index * 37) % 100) / 100;
        const int top = (base.height() - height) * ((index * 61) % 100) / 100;
        VImage picture = base.crop(left, top, width, height)
                             .resize(double(kPhotoWidth) / width, VImage::option()
                                                                      ->set("vscale", double(kPhotoHeight) / height)
                                                                      ->set("kernel", VIPS_KERNEL_LANCZOS3));
        std::vector<VImage> grains;
        for (int band = 0; band < 3; ++band) {
            grains.push_back(VImage::gaussnoise(
                kPhotoWidth, kPhotoHeight,
                VImage::option()->set("sigma", 5.0)->set("mean", 0.0)->set("seed", index * 3 + band + 1)));
        }
        VImage photo = (picture.crop(0, 0, kPhotoWidth, kPhotoHeight) + VImage::bandjoin(grains))
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        photo.set("exif-ifd0-Make", "Bench Camera");
        photo.set(VIPS_META_ORIENTATION, 1);
        char name[32];
        std::snprintf(name, sizeof name, "photo-%03d.jpg", index);
        photo.jpegsave((folder / name).c_str(), VImage::option()->set("Q", 92));
    }
}

// Runs `commands` with at most `parallel` at once; throws when one fails.
void runAll(const std::vector<std::vector<std::string>>& commands, int parallel) {
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < parallel; ++worker) {
        workers.emplace_back([&] {
            for (std::size_t at = next++; at < commands.size(); at = next++) {
                if (quilbench::run(commands[at]) != 0) {
                    failed = true;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (failed) {
        throw std::runtime_error("making the sources failed");
    }
}

// The folder of `count` photos (made when missing) under the kept sources' folder.
fs::path photoSources(const fs::path& cache, int count, int cores) {
    const fs::path folder = cache / ("photos-" + std::to_string(count));
    if (fs::exists(folder / "complete")) {
        return folder;
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::vector<std::string>> commands;
    const int slice = 5;
    for (int first = 0; first < count; first += slice) {
        commands.push_back({quilbench::selfPath(), "--make-photos", QUIL_BENCH_PHOTOS, folder.string(),
                            std::to_string(first), std::to_string(std::min(slice, count - first))});
    }
    std::printf("making %d photos in %s ...\n", count, folder.c_str());
    std::fflush(stdout);
    runAll(commands, cores);
    std::ofstream(folder / "complete") << "made\n";
    return folder;
}

// The folder of `count` clips (made when missing): each pans over a photo of its own with fresh
// grain on every frame, with a tone.
fs::path clipSources(const fs::path& cache, const fs::path& photos, int count, int cores) {
    const fs::path folder = cache / ("clips-" + std::to_string(count));
    if (fs::exists(folder / "complete")) {
        return folder;
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<fs::path> pictures = filesIn(photos);
    std::printf("making %d clips in %s ...\n", count, folder.c_str());
    std::fflush(stdout);
    std::vector<std::thread> workers;
    std::atomic<int> next = 0;
    std::atomic<bool> failed = false;
    for (int worker = 0; worker < std::max(1, cores / 2); ++worker) {
        workers.emplace_back([&] {
            for (int index = next++; index < count; index = next++) {
                char name[32];
                std::snprintf(name, sizeof name, "clip-%02d.mp4", index);
                try {
                    quilbench::makeMotionClip(pictures[std::size_t(index) % pictures.size()], folder / name, 1920, 1080,
                                              30, kClipSeconds, true);
                } catch (const std::exception&) {
                    failed = true;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (failed) {
        throw std::runtime_error("making the clips failed");
    }
    std::ofstream(folder / "complete") << "made\n";
    return folder;
}

// --- The other sides -------------------------------------------------------------------------

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// `ls | xargs -P<cores> ...` in `sources`, as a person types it.
std::vector<std::string> xargsLine(const fs::path& sources, int cores, const std::string& command) {
    return {"sh", "-c",
            "cd " + quoted(sources.string()) + " && ls *.jpg *.mp4 2>/dev/null | xargs -P" + std::to_string(cores) +
                " " + command};
}

std::vector<std::string> vipsthumbnailLine(const fs::path& sources, const fs::path& output, int cores) {
    return xargsLine(sources, cores,
                     "-n1 vipsthumbnail -s " + std::to_string(kLimit) + " -o " +
                         quoted((output / "%s.jpg").string() + "[Q=80,strip]"));
}

std::string cliArguments(const fs::path& output) {
    return "--to jpg --max-dim " + std::to_string(kLimit) + " --quality 0.8 --out " + quoted(output.string());
}

std::vector<std::string> cliXargsLine(const fs::path& sources, const fs::path& output, int cores) {
    return xargsLine(sources, cores,
                     "-I{} " + quoted(QUIL_BENCH_CLI) + " convert {} " + cliArguments((output / "{}").string()));
}

std::vector<std::string> cliLoopLine(const fs::path& sources, const fs::path& output) {
    return {"sh", "-c",
            "cd " + quoted(sources.string()) + " && for f in *.jpg; do " + quoted(QUIL_BENCH_CLI) + " convert \"$f\" " +
                "--to jpg --max-dim " + std::to_string(kLimit) + " --quality 0.8 --out " + quoted(output.string()) +
                "/\"$f\" > /dev/null || exit 1; done"};
}

// ffmpeg with the engine's settings for one of the clips: H.264 High at the engine's bitrates,
// AAC sound, the index at the front.
std::vector<std::string> ffmpegXargsLine(const fs::path& sources, const fs::path& output, int cores) {
    const auto bitrates = quilconvert::NativeAVEngine::plannedBitrates(appOptions(TargetFormat::mp4H264, output), 1920,
                                                                       1080, 30, kClipSeconds, true);
    return xargsLine(sources, cores,
                     "-I{} ffmpeg -nostdin -y -loglevel error -i {} -map 0:v:0 -map 0:a:0 -pix_fmt yuv420p -c:v "
                     "libx264 -preset " +
                         std::string(x264Preset) + " -profile:v high -b:v " + std::to_string(bitrates.videoBitrateBps) +
                         " -c:a aac -b:a " + std::to_string(bitrates.audioBitrateBps) + " -movflags +faststart " +
                         quoted(output.string()) + "/{}");
}

// --- Measuring -------------------------------------------------------------------------------

struct Batch {
    fs::path sources;
    fs::path output;
    fs::path phases;
    std::vector<std::string> phaseLines;

    // An empty output folder before each run, outside the time measured.
    void clear() const {
        fs::remove_all(output);
        fs::create_directories(output);
    }
    quilbench::ChildRun app(bool appAllocator) {
        clear();
        const auto run = quilbench::runChild(
            {quilbench::selfPath(), "--app-batch", appAllocator ? "app" : "default", sources.string(), output.string()},
            phases);
        phaseLines.push_back(quilbench::readText(phases));
        return run;
    }
    quilbench::ChildRun other(const std::vector<std::string>& line) const {
        clear();
        return quilbench::runChild(line);
    }
    std::size_t outputs() const { return filesIn(output).size(); }
};

// The largest peak of one job converted alone by the app's code, over the first `samples` sources.
long singleJobPeakKilobytes(const fs::path& sources, const fs::path& scratch, int samples) {
    long peak = 0;
    const std::vector<fs::path> files = filesIn(sources);
    for (int index = 0; index < samples && index < int(files.size()); ++index) {
        const fs::path one = scratch / "one";
        fs::remove_all(one);
        fs::create_directories(one);
        fs::create_symlink(files[std::size_t(index)], one / files[std::size_t(index)].filename());
        const fs::path output = scratch / "one-output";
        fs::remove_all(output);
        fs::create_directories(output);
        const auto run =
            quilbench::runChildOrThrow({quilbench::selfPath(), "--app-batch", "app", one.string(), output.string()});
        peak = std::max(peak, run.peakKilobytes);
    }
    return peak;
}

void printPhases(const Batch& batch) {
    std::vector<double> inspect, convert, trim;
    for (const std::string& line : batch.phaseLines) {
        double a = 0, b = 0, c = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &a, &b, &c) == 3) {
            inspect.push_back(a);
            convert.push_back(b);
            trim.push_back(c);
        }
    }
    std::printf("  inside the app's runs (medians): inspection %.3f s, batch %.3f s, trim %.3f s\n",
                quilbench::median(inspect), quilbench::median(convert), quilbench::median(trim));
}

void printMemoryGoal(const char* workload, long batchPeak, long singlePeak, int workers) {
    const double bound = 1.5 * double(singlePeak) * workers;
    std::printf("%-26s peak %.0f MiB; one job alone %.0f MiB x %d at once = %.0f MiB; ratio %.2f (goal <= 1.5: %s)\n",
                workload, batchPeak / 1024.0, singlePeak / 1024.0, workers, singlePeak * workers / 1024.0,
                singlePeak > 0 ? double(batchPeak) / (double(singlePeak) * workers) : 0.0,
                double(batchPeak) <= bound ? "met" : "MISSED");
}

int measureAll(int photoCount, int clipCount, const std::set<std::string>& workloads) {
    const int cores = quilconvert::VipsRuntime::coreCount();
    const int workers = quilconvert::ConversionCoordinatorService::recommendedConcurrency();
    const int pairs = quilbench::pairCount(3);
    quilbench::ScratchFolder scratch;
    // The app's own files (log, settings) stay in the scratch folder.
    setenv("HOME", scratch.path().c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        setenv(name, (scratch / "home").c_str(), 1);
    }
    const fs::path cache = fs::temp_directory_path() / "quilconvert-batch-bench";
    const fs::path photos = photoSources(cache, photoCount, cores);
    const fs::path clips =
        clipCount > 0 && workloads.contains("clips") ? clipSources(cache, photos, clipCount, cores) : fs::path();
    quilbench::printMeasuringFloor();
    std::printf("%d cores; the app runs %d jobs at once\n\n", cores, workers);

    Batch photoBatch{photos, scratch / "photos-out", scratch / "phases.txt", {}};
    quilbench::PairedRuns appVsXargs, allocator, cliVsXargs, loopVsXargs;
    const auto xargsPhotos = [&] { return photoBatch.other(vipsthumbnailLine(photos, photoBatch.output, cores)); };
    std::size_t appOutputs = 0, xargsOutputs = 0;
    for (int pair = 0; workloads.contains("app") && pair < pairs; ++pair) {
        appVsXargs.runPair(
            [&] {
                const auto run = photoBatch.app(true);
                appOutputs = photoBatch.outputs();
                return run;
            },
            [&] {
                const auto run = xargsPhotos();
                xargsOutputs = photoBatch.outputs();
                return run;
            });
    }
    for (int pair = 0; workloads.contains("allocator") && pair < pairs; ++pair) {
        allocator.runPair([&] { return photoBatch.app(true); }, [&] { return photoBatch.app(false); });
    }
    // One pair each: no goal, and the loop takes minutes.
    if (workloads.contains("cli")) {
        cliVsXargs.runPair([&] { return photoBatch.other(cliXargsLine(photos, photoBatch.output, cores)); },
                           xargsPhotos);
    }
    if (workloads.contains("loop")) {
        loopVsXargs.runPair([&] { return photoBatch.other(cliLoopLine(photos, photoBatch.output)); }, xargsPhotos);
    }
    const long photoSingle = workloads.contains("app") ? singleJobPeakKilobytes(photos, scratch.path(), 3) : 0;

    Batch clipBatch{clips, scratch / "clips-out", scratch / "phases.txt", {}};
    quilbench::PairedRuns clipAppVsXargs;
    long clipSingle = 0;
    if (clipCount > 0 && workloads.contains("clips")) {
        for (int pair = 0; pair < std::max(1, pairs - 1); ++pair) {
            clipAppVsXargs.runPair([&] { return clipBatch.app(true); },
                                   [&] { return clipBatch.other(ffmpegXargsLine(clips, clipBatch.output, cores)); });
        }
        clipSingle = singleJobPeakKilobytes(clips, scratch.path(), 1);
    }

    std::printf("\n%d photos (12 MP JPEG -> JPEG 1920 px, quality 80, stripped)\n", photoCount);
    std::printf("medians of alternating child runs, ratio = median of per-pair ratios (ours / reference):\n");
    if (!appVsXargs.ours.empty()) {
        appVsXargs.print("app batch", "xargs vipsthumbnail", 1.15);
        std::printf("  outputs written: %zu (app) and %zu (xargs)\n", appOutputs, xargsOutputs);
        printPhases(photoBatch);
        printMemoryGoal("app batch memory", appVsXargs.oursPeakKilobytes, photoSingle, workers);
    }
    if (!allocator.ours.empty()) {
        allocator.print("app allocator + trim", "glibc defaults", 1.02);
        std::printf("  cpu time ratio %.3f\n",
                    quilbench::median(allocator.oursCpu) / std::max(1e-9, quilbench::median(allocator.theirsCpu)));
    }
    if (!cliVsXargs.ours.empty()) {
        cliVsXargs.print("quilconvert from xargs", "xargs vipsthumbnail", std::nullopt);
    }
    if (!loopVsXargs.ours.empty()) {
        loopVsXargs.print("quilconvert shell loop", "xargs vipsthumbnail", std::nullopt);
    }
    if (!clipAppVsXargs.ours.empty()) {
        std::printf("\n%d clips (1080p30, %.0f s, sound -> MP4 H.264 at the engine's bitrates)\n", clipCount,
                    kClipSeconds);
        clipAppVsXargs.print("app batch", "xargs ffmpeg", 1.15);
        printMemoryGoal("app batch memory", clipAppVsXargs.oursPeakKilobytes, clipSingle, workers);
    }
    return 0;
}

int positiveAfter(int argc, char** argv, const char* option, int fallback) {
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], option) == 0) {
            const int value = std::atoi(argv[index + 1]);
            if (value < 0 || (value == 0 && std::strcmp(option, "--clips") != 0)) {
                throw std::runtime_error(std::string(option) + " takes a number above zero");
            }
            return value;
        }
    }
    return fallback;
}

// The workloads named after --only (comma-separated), or all of them.
std::set<std::string> workloadsAsked(int argc, char** argv) {
    const std::set<std::string> all = {"app", "allocator", "cli", "loop", "clips"};
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "--only") == 0) {
            std::set<std::string> asked;
            std::istringstream names(argv[index + 1]);
            for (std::string name; std::getline(names, name, ',');) {
                if (!all.contains(name)) {
                    throw std::runtime_error("--only takes app, allocator, cli, loop or clips, not '" + name + "'");
                }
                asked.insert(name);
            }
            return asked;
        }
    }
    return all;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
        return *status;
    }
    return quilbench::exitStatusOf([&] {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (argc == 5 && mode == "--app-batch") {
            return appBatch(std::string(argv[2]) == "app", argv[3], argv[4]);
        }
        if (argc == 6 && mode == "--make-photos") {
            if (VIPS_INIT(argv[0]) != 0) {
                return 1;
            }
            makePhotos(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
            return 0;
        }
        return measureAll(positiveAfter(argc, argv, "--photos", 200), positiveAfter(argc, argv, "--clips", 20),
                          workloadsAsked(argc, argv));
    });
}
