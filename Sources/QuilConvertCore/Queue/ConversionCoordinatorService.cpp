#include "QuilConvertCore/Queue/ConversionCoordinatorService.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;

// What one job of a batch came to.
struct JobOutcome {
    enum class Kind { success, failure, cancelled };
    Kind kind;
    quilkit::Uuid jobID;
    std::optional<ConversionResult> result;
    std::string message;
    // The worker slot the job ran in, free again once its outcome is taken.
    std::size_t slot = 0;
};

// Where the jobs' threads leave their outcomes for the batch loop, in the order they finish.
class OutcomeQueue {
public:
    void push(JobOutcome outcome) {
        {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(outcome));
        }
        ready_.notify_one();
    }

    JobOutcome pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !outcomes_.empty(); });
        JobOutcome outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        return outcome;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<JobOutcome> outcomes_;
};


// Passes a stop on to a job's own stop source (from its batch's token or its own).
struct ForwardStop {
    std::stop_source* target;
    void operator()() const noexcept { target->request_stop(); }
};

bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const quilkit::CancellationError&) {
        return true;
    } catch (const ConversionError& error) {
        return error.kind() == ConversionError::Kind::cancelled;
    } catch (...) {
        // The runner's QuilProcessError::cancelled() is deliberately not one of these: a job
        // whose ffmpeg was stopped ends as failed with the runner's text.
        return false;
    }
}

} // namespace

ConversionCoordinatorService::ConversionCoordinatorService(MediaInspectorService inspector,
                                                           NativeImageEngine imageEngine, NativeAVEngine avEngine,
                                                           FFmpegEngineAdapter ffmpegAdapter)
    : ConversionCoordinatorService(Collaborators{
          .inspect = [inspector](const fs::path& source,
                                 std::stop_token stop) { return inspector.inspect(source, stop).second; },
          .convertImage =
              [imageEngine](const fs::path& source, const fs::path& output, const ConversionOptions& options,
                            const ProgressCallback& onProgress, std::stop_token stop) {
                  return imageEngine.convert(source, output, options, onProgress, stop);
              },
          .convertAudioVideo =
              [avEngine](const fs::path& source, const fs::path& output, const ConversionOptions& options,
                         const ProgressCallback& onProgress, std::stop_token stop) {
                  return avEngine.convert(source, output, options, onProgress, stop);
              },
          .convertFFmpeg =
              [ffmpegAdapter = std::move(ffmpegAdapter)](
                  const fs::path& source, const fs::path& output, const ConversionOptions& options,
                  std::optional<double> durationSeconds, const ProgressCallback& onProgress, std::stop_token stop) {
                  return ffmpegAdapter.convert(source, output, options, durationSeconds, onProgress, stop);
              },
      }) {}

ConversionCoordinatorService::ConversionCoordinatorService(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), reservations_(std::make_shared<OutputReservations>()) {}

int ConversionCoordinatorService::recommendedConcurrency() {
    return recommendedConcurrency(std::thread::hardware_concurrency());
}

int ConversionCoordinatorService::recommendedConcurrency(unsigned processorCount) {
    if (processorCount >= 8) {
        return 4;
    }
    if (processorCount >= 4) {
        return static_cast<int>(processorCount / 2);
    }
    return 2;
}

ConversionResult ConversionCoordinatorService::convertSingle(const MediaJob& job, const ProgressCallback& onProgress,
                                                             std::stop_token stop) const {
    quilkit::checkCancellation(stop);
    const auto start = std::chrono::steady_clock::now();

    const TargetFormat target = job.options.targetFormat;
    if (!target.supportedInputKinds().contains(job.mediaKind)) {
        throw ConversionError::incompatibleFormat(job.mediaKind, target);
    }

    // A picture's facts hold nothing its conversion needs but its size, measured below: its
    // engine opens it anyway, and the inspector's reading of its header and metadata would be
    // done twice (seconds each for a PNG with a 30 MB EXIF block).
    const MediaMetadata facts = job.metadata && job.metadata->fileSizeBytes >= 1 ? *job.metadata
                                : job.mediaKind == MediaKind::image           ? MediaMetadata{}
                                                                              : collaborators_.inspect(job.sourceURL(), stop);

    // Held until the job ends, so no job running beside this one is given the same name.
    const OutputReservations::Reservation reservation = OutputPathResolver::reserveOutputURL(
        job.sourceURL(), target, job.options.outputDirectory, job.options.overwriteExisting, *reservations_);
    const fs::path& output = reservation.path();

    fs::path written;
    std::string_view engineName;
    if (target.requiresFFmpeg()) {
        written = collaborators_.convertFFmpeg(job.sourceURL(), output, job.options, facts.durationSeconds, onProgress,
                                               stop);
        engineName = ConversionResult::ffmpegEngineName;
    } else if (job.mediaKind == MediaKind::image) {
        written = collaborators_.convertImage(job.sourceURL(), output, job.options, onProgress, stop);
        engineName = ConversionResult::imageEngineName;
    } else {
        written = collaborators_.convertAudioVideo(job.sourceURL(), output, job.options, onProgress, stop);
        switch (target.value()) {
        case TargetFormat::m4aAAC:
        case TargetFormat::wav:
            engineName = ConversionResult::audioEngineName;
            break;
        case TargetFormat::gif:
            engineName = ConversionResult::gifEngineName;
            break;
        default:
            engineName = ConversionResult::videoEngineName;
            break;
        }
    }

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ConversionResult{
        .jobID = job.id(),
        .sourceURL = job.sourceURL(),
        .outputURL = written,
        .targetFormat = target,
        .originalBytes = facts.fileSizeBytes >= 1 ? facts.fileSizeBytes : OutputPathResolver::fileSize(job.sourceURL()),
        .outputBytes = OutputPathResolver::fileSize(written),
        .durationElapsedSeconds = std::max(0.0, elapsed),
        .engineName = std::string(engineName),
        .metadataStripped = job.options.stripMetadata,
    };
}

BatchConversionSummary ConversionCoordinatorService::convertBatch(const std::vector<MediaJob>& jobs,
                                                                  int maxConcurrency, const EventCallback& onEvent,
                                                                  std::stop_token stop, const JobStops& jobStops) const {
    BatchConversionSummary summary;
    if (jobs.empty()) {
        return summary;
    }
    const std::size_t window =
        maxConcurrency < 1 ? 1 : std::min(jobs.size(), static_cast<std::size_t>(maxConcurrency));
    // libvips sizes its thread pool per image; with W images at once, each gets a share of the
    // cores instead of all of them, so the window doesn't oversubscribe the machine. Batches that
    // overlap add up their windows, and the cores are handed back when the batch ends.
    const VipsRuntime::ParallelJobs shareVipsThreads(static_cast<int>(window));

    const auto report = [&onEvent](ConversionEvent event) {
        if (onEvent) {
            onEvent(event);
        }
    };

    // One job, start to end, on its worker thread.
    const auto runJob = [&](const MediaJob& job, std::size_t slot) {
        // The job stops with its batch or on its own; the engines see one token.
        std::stop_source jobStop;
        const std::stop_callback<ForwardStop> withBatch(stop, ForwardStop{&jobStop});
        const auto own = jobStops.find(job.id());
        const std::stop_callback<ForwardStop> alone(own != jobStops.end() ? own->second : std::stop_token(),
                                                    ForwardStop{&jobStop});
        const std::stop_token jobToken = jobStop.get_token();
        if (jobToken.stop_requested()) {
            report({ConversionEvent::Cancelled{job.id()}});
            return JobOutcome{JobOutcome::Kind::cancelled, job.id(), std::nullopt, {}, slot};
        }
        report({ConversionEvent::Started{job.id()}});
        ProgressCallback onProgress;
        if (onEvent) {
            onProgress = [&report, id = job.id()](double fraction) { report({ConversionEvent::Progress{id, fraction}}); };
        }
        JobOutcome outcome{JobOutcome::Kind::success, job.id(), std::nullopt, {}, slot};
        try {
            outcome.result = convertSingle(job, onProgress, jobToken);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (isCancellation(failure)) {
                outcome.kind = JobOutcome::Kind::cancelled;
            } else {
                outcome.kind = JobOutcome::Kind::failure;
                outcome.message = localizedDescription(failure);
            }
        }
        switch (outcome.kind) {
        case JobOutcome::Kind::success:
            report({ConversionEvent::Completed{*outcome.result}});
            break;
        case JobOutcome::Kind::failure:
            report({ConversionEvent::Failed{job.id(), outcome.message}});
            break;
        case JobOutcome::Kind::cancelled:
            report({ConversionEvent::Cancelled{job.id()}});
            break;
        }
        return outcome;
    };

    OutcomeQueue outcomes;
    std::vector<std::jthread> workers(window);
    std::size_t cursor = 0;
    std::size_t running = 0;

    // Starts the job under the cursor in `slot`, if any is left.
    const auto enqueueNext = [&](std::size_t slot) {
        if (cursor >= jobs.size()) {
            return;
        }
        const MediaJob& job = jobs[cursor++];
        ++running;
        try {
            workers[slot] = std::jthread([&, slot] { outcomes.push(runJob(job, slot)); });
        } catch (const std::system_error&) {
            // No thread to be had: the job still runs, here, rather than being lost.
            outcomes.push(runJob(job, slot));
        }
    };

    for (std::size_t slot = 0; slot < window; ++slot) {
        enqueueNext(slot);
    }
    while (running > 0) {
        JobOutcome outcome = outcomes.pop();
        --running;
        if (workers[outcome.slot].joinable()) {
            workers[outcome.slot].join();
        }
        switch (outcome.kind) {
        case JobOutcome::Kind::success:
            summary.results.push_back(std::move(*outcome.result));
            break;
        case JobOutcome::Kind::failure:
            summary.failures[outcome.jobID] = std::move(outcome.message);
            break;
        case JobOutcome::Kind::cancelled:
            summary.cancelledIDs.push_back(outcome.jobID);
            break;
        }
        if (!stop.stop_requested()) {
            enqueueNext(outcome.slot);
        }
    }
    return summary;
}

} // namespace quilconvert
