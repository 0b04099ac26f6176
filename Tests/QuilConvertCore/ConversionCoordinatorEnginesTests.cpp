#include "QuilConvertCore/Queue/ConversionCoordinatorService.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using quilconvert::BatchConversionSummary;
using quilconvert::ConversionCoordinatorService;
using quilconvert::ConversionOptions;
using quilconvert::ConversionResult;
using quilconvert::JobStatus;
using quilconvert::MediaJob;
using quilconvert::MediaKind;
using quilconvert::TargetFormat;
namespace fs = std::filesystem;

namespace {

MediaJob jobFor(const fs::path& source, MediaKind kind, TargetFormat target, const fs::path& outputDirectory) {
    return MediaJob(quilkit::Uuid::random(), source, kind, std::nullopt,
                    ConversionOptions{.targetFormat = target,
                                      .quality = 0.6,
                                      .maxDimension = 32,
                                      .stripMetadata = true,
                                      .audioBitrateKbps = 96,
                                      .gifFPS = 5,
                                      .gifMaxDurationSeconds = 1.0,
                                      .outputDirectory = outputDirectory,
                                      .overwriteExisting = false},
                    JobStatus::queued(), std::chrono::system_clock::now());
}

} // namespace

// The real services, one batch through every route.
TEST(ConversionCoordinatorWithEngines, ConvertsABatchThroughEveryEngine) {
    const quilconvert::FFmpegEngineAdapter ffmpeg;
    if (!ffmpeg.isAvailable()) {
        GTEST_SKIP() << "no ffmpeg installed";
    }
    quilkit::QuilLanguage::setCurrent(quilkit::QuilLanguage::en);
    quiltest::TempDir dir;
    const fs::path photo = quiltest::makeImage(dir / "in" / "photo.jpg", {.width = 64, .height = 48});
    const fs::path clip = quiltest::makeClip(dir / "in" / "clip.mp4", {.seconds = 1.0, .width = 64, .height = 48});
    const fs::path song = quiltest::makeClip(dir / "in" / "song.wav",
                                             {.seconds = 0.5, .width = 0, .audioChannels = 1, .audioCodec = "pcm_s16le"});
    quiltest::writeFile(dir / "in" / "notes.txt", "not media");
    const fs::path out = dir / "Converted";

    const std::vector<MediaJob> jobs{
        jobFor(photo, MediaKind::image, TargetFormat::png, out),
        jobFor(clip, MediaKind::video, TargetFormat::gif, out),
        jobFor(clip, MediaKind::video, TargetFormat::mkvFFmpeg, out),
        jobFor(clip, MediaKind::video, TargetFormat::mp4H264, out),
        jobFor(song, MediaKind::audio, TargetFormat::m4aAAC, out),
        jobFor(dir / "in" / "notes.txt", MediaKind::video, TargetFormat::mp4H264, out),
    };
    const ConversionCoordinatorService coordinator(quilconvert::MediaInspectorService{},
                                                   quilconvert::NativeImageEngine{}, quilconvert::NativeAVEngine{},
                                                   ffmpeg);
    const BatchConversionSummary summary = coordinator.convertBatch(jobs, 3);

    EXPECT_EQ(summary.failures, (std::unordered_map<quilkit::Uuid, std::string>{
                                    {jobs[5].id(), "Unsupported media file: notes.txt."}}));
    EXPECT_TRUE(summary.cancelledIDs.empty());
    std::map<fs::path, std::string> engines;
    for (const ConversionResult& result : summary.results) {
        engines[result.outputURL] = result.engineName;
        EXPECT_GT(result.outputBytes, 0);
        EXPECT_EQ(result.outputBytes, quilconvert::OutputPathResolver::fileSize(result.outputURL));
        EXPECT_EQ(result.originalBytes, quilconvert::OutputPathResolver::fileSize(result.sourceURL));
    }
    EXPECT_EQ(engines, (std::map<fs::path, std::string>{{out / "photo.png", "libvips"},
                                                        {out / "clip.gif", "libvips GIF"},
                                                        {out / "clip.mkv", "FFmpeg"},
                                                        {out / "clip.mp4", "libavcodec video"},
                                                        {out / "song.m4a", "libavcodec audio"}}));
}
