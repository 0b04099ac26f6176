// How long a stop takes through the core's cancel token, the way the desktop app stops its work:
// one job, or a batch of several (sources joined by commas), stopped a given number of seconds
// after it starts.
//   StopLatencyBench <source[,source...]> <target code, e.g. jpg, mp4H264> <seconds before the stop> <output folder>
// Prints: outcome, seconds from the stop to the call's return, files left in the output folder,
// ffmpeg children still running, and calls into libraries left to end on their own threads (a
// libheif decode or encode, libvips' GIF saver choosing colours, libav reading a clip's stream
// information, an encoder closing; see UnstoppableCall) with how long they took.
// Goal: every stop within 2 s with nothing left behind, from large inputs (100+ MP pictures, long
// 1080p and 4K clips, an hour of sound, an uncompressed TIFF of colour grain to GIF) stopped while
// they open, early, half-way and near the end.
#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Queue/ConversionCoordinatorService.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int runningFFmpegChildren() {
    int count = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, parent;
        if (stat >> pid >> name >> state >> parent && parent == self && name.find("ffmpeg") != std::string::npos &&
            state != "Z") {
            ++count;
        }
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: StopLatencyBench <source> <target> <seconds> <output folder>\n");
        return 2;
    }
    quilconvert::VipsRuntime::startBeforeThreads();
    using namespace quilconvert;
    std::vector<fs::path> sources;
    for (std::string list = argv[1]; !list.empty();) {
        const std::size_t comma = list.find(',');
        sources.emplace_back(list.substr(0, comma));
        list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
    }
    const std::optional<TargetFormat> target = TargetFormat::fromRawValue(argv[2]);
    const double delay = std::stod(argv[3]);
    const fs::path folder = argv[4];
    if (!target) {
        std::fprintf(stderr, "unknown target %s\n", argv[2]);
        return 2;
    }
    fs::create_directories(folder);
    const ConversionOptions options =
        ConversionOptions::make(*target, 0.85, std::nullopt, std::nullopt, true, 192, 12, 15.0, folder, true);
    std::vector<MediaJob> jobs;
    for (const fs::path& source : sources) {
        jobs.emplace_back(quilkit::Uuid::random(), source, MediaKind::detect(source).value_or(MediaKind::image),
                          std::nullopt, options, JobStatus::queued(), std::chrono::system_clock::now());
    }
    const ConversionCoordinatorService coordinator(MediaInspectorService{}, NativeImageEngine{}, NativeAVEngine{},
                                                   FFmpegEngineAdapter{});
    std::stop_source stop;
    std::atomic<bool> done = false;
    std::string outcome = "finished";
    const auto started = Clock::now();
    Clock::time_point returned;
    std::thread worker([&] {
        try {
            if (jobs.size() == 1) {
                coordinator.convertSingle(jobs.front(), {}, stop.get_token());
            } else {
                const BatchConversionSummary summary = coordinator.convertBatch(
                    jobs, ConversionCoordinatorService::recommendedConcurrency(), {}, stop.get_token());
                outcome = "batch of " + std::to_string(jobs.size()) + ": " + std::to_string(summary.results.size()) +
                          " done, " + std::to_string(summary.failures.size()) + " failed, " +
                          std::to_string(summary.cancelledIDs.size()) + " cancelled";
            }
        } catch (const quilkit::CancellationError&) {
            outcome = "cancelled";
        } catch (const ConversionError& error) {
            // The transcoder names a stop in its own error's words; the coordinator counts both.
            outcome = error.kind() == ConversionError::Kind::cancelled ? "cancelled"
                                                                       : std::string("failed: ") + error.what();
        } catch (const std::exception& error) {
            outcome = std::string("failed: ") + error.what();
        }
        returned = Clock::now();
        done = true;
    });
    const auto stopAt = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    while (!done && Clock::now() < stopAt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool stoppedWhileRunning = !done;
    const auto stoppedAt = Clock::now();
    stop.request_stop();
    worker.join();
    const double latency = std::chrono::duration<double>(returned - stoppedAt).count();
    const double total = std::chrono::duration<double>(returned - started).count();
    std::string left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left += entry.path().filename().string() + " ";
    }
    const int abandoned = UnstoppableCall::running();
    const auto waited = Clock::now();
    UnstoppableCall::waitUntilNoneRuns(std::chrono::minutes(10));
    std::printf("%s | %s | stop %.3f s | total %.3f s | left: %s| ffmpeg children: %d | calls left running: %d, "
                "ended %.3f s later\n",
                outcome.c_str(), stoppedWhileRunning ? "stopped while running" : "ended before the stop",
                stoppedWhileRunning ? latency : 0.0, total, left.empty() ? "none " : left.c_str(),
                runningFFmpegChildren(), abandoned, std::chrono::duration<double>(Clock::now() - waited).count());
    return 0;
}
