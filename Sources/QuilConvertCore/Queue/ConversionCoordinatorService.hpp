#pragma once

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Engines/ProgressCallback.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/BatchConversionSummary.hpp"
#include "QuilConvertCore/Models/ConversionEvent.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Models/ConversionResult.hpp"
#include "QuilConvertCore/Models/MediaJob.hpp"
#include "QuilConvertCore/Models/MediaMetadata.hpp"
#include "QuilConvertCore/Utilities/OutputReservations.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

namespace quilconvert {

// Runs conversion jobs through the engines. For one job it checks that the target accepts the
// source's kind, makes sure the source's facts are known (inspecting a clip or sound when the
// job has none; of a picture only the size is needed, and its engine reads the rest itself),
// chooses the output name and hands the job to exactly one engine:
//
//   target needs ffmpeg (MKV, WebM, MP3, WebP)  -> the ffmpeg adapter          "FFmpeg"
//   image source                                -> the image engine            "libvips"
//   M4A or WAV target                           -> the audio/video engine      "libavcodec audio"
//   GIF target                                  -> the audio/video engine      "libvips GIF"
//   any other (MP4 H.264, MP4 HEVC, MOV ProRes) -> the audio/video engine      "libavcodec video"
//
// A batch runs its jobs in list order with at most a given number running at once, each on a
// thread of its own, and reports every step as a ConversionEvent. Two jobs that run at the same
// time never get the same output name: a name is held from the moment it is chosen until its
// job ends, across every copy of one coordinator.
//
// A plain record of its collaborators; copies share the held names. Every member may be called
// from any thread, and any number of conversions and batches may run at once.
class ConversionCoordinatorService {
public:
    using EventCallback = std::function<void(const ConversionEvent& event)>;
    // A stop of its own for some jobs of a batch, by job id.
    using JobStops = std::unordered_map<quilkit::Uuid, std::stop_token>;

    // The one call the coordinator makes on each of its collaborators, so each can be any
    // object with that call (the services themselves, or stand-ins).
    struct Collaborators {
        // Reads a source's facts (the media inspector).
        std::function<MediaMetadata(const std::filesystem::path& source, std::stop_token stop)> inspect;
        // Writes `output` and returns the path written (the image engine).
        std::function<std::filesystem::path(const std::filesystem::path& source, const std::filesystem::path& output,
                                            const ConversionOptions& options, const ProgressCallback& onProgress,
                                            std::stop_token stop)>
            convertImage;
        // The same for the audio/video engine, which also makes GIFs from video.
        std::function<std::filesystem::path(const std::filesystem::path& source, const std::filesystem::path& output,
                                            const ConversionOptions& options, const ProgressCallback& onProgress,
                                            std::stop_token stop)>
            convertAudioVideo;
        // The same for the ffmpeg adapter, also given the source's duration.
        std::function<std::filesystem::path(const std::filesystem::path& source, const std::filesystem::path& output,
                                            const ConversionOptions& options,
                                            std::optional<double> durationSeconds, const ProgressCallback& onProgress,
                                            std::stop_token stop)>
            convertFFmpeg;
    };

    // The coordinator of the four services, each kept by value.
    ConversionCoordinatorService(MediaInspectorService inspector, NativeImageEngine imageEngine,
                                 NativeAVEngine avEngine, FFmpegEngineAdapter ffmpegAdapter);
    // The coordinator of any objects with those calls (for example stand-ins in tests).
    explicit ConversionCoordinatorService(Collaborators collaborators);

    // How many jobs a batch should run at once on this machine: 4 with 8 or more processor
    // cores, half the cores with 4 to 7, and 2 below 4.
    static int recommendedConcurrency();
    static int recommendedConcurrency(unsigned processorCount);

    // Converts one job and returns its result. Throws quilkit::CancellationError when `stop` is
    // already requested; ConversionError::incompatibleFormat(job kind, target) when the target
    // does not accept the job's kind (nothing runs); the inspector's errors when a clip's or
    // sound's job has no facts with a positive size; ConversionError::outputFolderFailed when the output folder
    // cannot be created; and the engine's errors unchanged. `onProgress` is passed to the
    // engine as it is and may run on any thread.
    ConversionResult convertSingle(const MediaJob& job, const ProgressCallback& onProgress = {},
                                   std::stop_token stop = {}) const;

    // Runs `jobs` with at most `maxConcurrency` (at least 1) at once and returns what happened;
    // never throws. A finished job makes room for the next one in list order, unless `stop` has
    // been requested: then the running jobs end at their engines' next cancellation point and
    // no further job starts (those get no event and appear nowhere in the summary). With `stop`
    // requested from the start, the first window of jobs reports only Cancelled.
    //
    // `onEvent` (optional) is called from the jobs' threads, for several jobs at once; for one
    // job, Started comes before its progress and its final event. It must not throw. A job
    // that fails reports the error's description; cancellation while ffmpeg runs ends its job as
    // failed with the process runner's "Operation cancelled." text.
    //
    // A job with a token in `jobStops` also stops when that token is requested, alone, as a
    // stopped batch's running jobs do (cancelled, or with its result when it finishes first);
    // requested before its turn, it reports only Cancelled. The other jobs go on.
    BatchConversionSummary convertBatch(const std::vector<MediaJob>& jobs, int maxConcurrency,
                                        const EventCallback& onEvent = {}, std::stop_token stop = {},
                                        const JobStops& jobStops = {}) const;

private:
    Collaborators collaborators_;
    std::shared_ptr<OutputReservations> reservations_;
};

} // namespace quilconvert
