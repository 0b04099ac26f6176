/*
 * Runs whole jobs through ConversionCoordinatorService built from the real inspector, image
 * engine, audio-video engine and FFmpeg adapter, on files made by the test fixtures and by the
 * ffmpeg program. Each test is skipped when the adapter finds no ffmpeg. jobFor gives every job
 * the same small options and no facts, so the coordinator gathers what it needs itself. The tests
 * check which engine writes each output and that sizes match the files on disk, the messages given
 * for crafted GIFs, and that an AVI whose header overcounts its frames is inspected, planned and
 * reported at its real three seconds.
 */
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
#include <cstdint>
#include <filesystem>
#include <iterator>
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

// Each job gets a fresh random id and no facts; overwriteExisting is false, so an output never
// replaces a file already there.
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
    // Failure messages are compared as English text, so the language is fixed first.
    quilkit::QuilLanguage::setCurrent(quilkit::QuilLanguage::en);
    quiltest::TempDir dir;
    const fs::path photo = quiltest::makeImage(dir / "in" / "photo.jpg", {.width = 64, .height = 48});
    const fs::path clip = quiltest::makeClip(dir / "in" / "clip.mp4", {.seconds = 1.0, .width = 64, .height = 48});
    const fs::path song = quiltest::makeClip(dir / "in" / "song.wav",
                                             {.seconds = 0.5, .width = 0, .audioChannels = 1, .audioCodec = "pcm_s16le"});
    // A text file sent as a video job; it must fail with the unsupported-media message without
    // stopping the rest of the batch.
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
    // Up to three jobs run at once; the summary comes back after all six have ended.
    const BatchConversionSummary summary = coordinator.convertBatch(jobs, 3);

    // Only the text file fails, and no job is cancelled.
    EXPECT_EQ(summary.failures, (std::unordered_map<quilkit::Uuid, std::string>{
                                    {jobs[5].id(), "Unsupported media file: notes.txt."}}));
    EXPECT_TRUE(summary.cancelledIDs.empty());
    // Keyed by output path, so the five successful jobs must write five distinct files for the map
    // below to match.
    std::map<fs::path, std::string> engines;
    for (const ConversionResult& result : summary.results) {
        engines[result.outputURL] = result.engineName;
        EXPECT_GT(result.outputBytes, 0);
        // Both byte counts in a result must equal the real sizes of the output and source files.
        EXPECT_EQ(result.outputBytes, quilconvert::OutputPathResolver::fileSize(result.outputURL));
        EXPECT_EQ(result.originalBytes, quilconvert::OutputPathResolver::fileSize(result.sourceURL));
    }
    // The clip goes to GIF, MKV and MP4, and each target lands on a different engine, named as the
    // result reports it.
    EXPECT_EQ(engines, (std::map<fs::path, std::string>{{out / "photo.png", "libvips"},
                                                        {out / "clip.gif", "libvips GIF"},
                                                        {out / "clip.mkv", "FFmpeg"},
                                                        {out / "clip.mp4", "libavcodec video"},
                                                        {out / "song.m4a", "libavcodec audio"}}));
}

// Crafted pictures through the coordinator the app uses: each either converts or fails in the
// words the command line gives, and none leaves a file behind.
TEST(ConversionCoordinatorWithEngines, CraftedPicturesConvertOrFailInWords) {
    const quilconvert::FFmpegEngineAdapter ffmpeg;
    if (!ffmpeg.isAvailable()) {
        GTEST_SKIP() << "no ffmpeg installed";
    }
    quilkit::QuilLanguage::setCurrent(quilkit::QuilLanguage::en);
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        TargetFormat target;
        std::string failure; // empty: it converts
    };
    // The first two cases share the same bytes and differ only in target; the third must fail with
    // the image-decoding message.
    const std::vector<Case> cases{
        {"inside.gif", quiltest::gifWithFramesAt(3, 3), TargetFormat::webpFFmpeg, ""},
        {"inside-to-png.gif", quiltest::gifWithFramesAt(3, 3), TargetFormat::png, ""},
        {"beyond.gif", quiltest::gifWithFramesAt(1000, 1000), TargetFormat::webpFFmpeg,
         "Could not read image data: beyond.gif is damaged; its picture data does not decode."},
    };
    std::vector<MediaJob> jobs;
    for (const Case& item : cases) {
        quiltest::writeFile(dir / "in" / item.name, item.bytes);
        // Each case writes to its own output folder, so the file count checked below belongs to
        // that case alone.
        jobs.push_back(jobFor(dir / "in" / item.name, MediaKind::image, item.target, dir / "out" / item.name));
    }
    const ConversionCoordinatorService coordinator(quilconvert::MediaInspectorService{},
                                                   quilconvert::NativeImageEngine{}, quilconvert::NativeAVEngine{},
                                                   ffmpeg);
    const BatchConversionSummary summary = coordinator.convertBatch(jobs, 2);

    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        const auto failed = summary.failures.find(jobs[index].id());
        // A job absent from the failures reads as an empty message, which is what a converting
        // case expects.
        const std::string failure = failed == summary.failures.end() ? "" : failed->second;
        EXPECT_EQ(failure, cases[index].failure);
        const fs::path out = dir / "out" / cases[index].name;
        // The folder does not exist when nothing was written, which counts as zero files.
        const std::size_t files = fs::exists(out) ? std::size_t(std::distance(fs::directory_iterator(out), {})) : 0;
        // A converted case leaves exactly one file; a failed one leaves none.
        EXPECT_EQ(files, cases[index].failure.empty() ? 1U : 0U);
    }
}

// An AVI whose picture track's header counts 2^32 - 1 frames, 429 million seconds at ten frames a
// second, though its index lists three seconds: the inspector, the progress of both engines and
// the bit rates a size target plans take its three seconds, not the header's count. Planned for
// the header's length, the clip got the least bit rate there is (150 kbit/s for the picture), and
// its progress stood at the start until it ended.
TEST(ConversionCoordinatorWithEngines, AnAVIWhoseHeaderOvercountsIsPlannedAndReportedAtItsRealLength) {
    const quilconvert::FFmpegEngineAdapter ffmpeg;
    if (!ffmpeg.isAvailable()) {
        GTEST_SKIP() << "no ffmpeg installed";
    }
    quiltest::TempDir dir;
    // grain, so that the encoders spend what they are given
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=gray:s=320x240:r=10:d=3,noise=alls=60:allf=t", "-f", "lavfi", "-i",
                                    "sine=f=440:r=22050:d=3", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le",
                                    (dir / "clip.avi").string()}),
              0);
    // The helper's rewritten bytes are saved beside the original so both can be inspected.
    const std::string clip = quiltest::aviCountingFramesItNeverHad(quiltest::readFile(dir / "clip.avi"));
    quiltest::writeFile(dir / "counted.avi", clip);

    // Both the untouched and the rewritten file must inspect to three seconds within 0.15.
    for (const std::string source : {"clip.avi", "counted.avi"}) {
        SCOPED_TRACE(source);
        const auto facts = quilconvert::MediaInspectorService{}.inspect(dir / source).second;
        ASSERT_TRUE(facts.durationSeconds.has_value());
        EXPECT_NEAR(*facts.durationSeconds, 3, 0.15);
    }

    const ConversionCoordinatorService coordinator(quilconvert::MediaInspectorService{},
                                                   quilconvert::NativeImageEngine{}, quilconvert::NativeAVEngine{},
                                                   ffmpeg);
    const double megabytes = 0.4;
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::mkvFFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        MediaJob job = jobFor(dir / "counted.avi", MediaKind::video, target, dir / "out");
        // With no size limit on the picture, the size target alone sets the bit rates.
        job.options.maxDimension = std::nullopt;
        job.options.targetSize = quilconvert::TargetSizeSpec::make(megabytes, 64, 0.94);
        std::vector<double> progress;
        const ConversionResult result =
            coordinator.convertSingle(job, [&](double value) { progress.push_back(value); });
        // x264 states the bit rate it was asked for, in kbit/s, among its settings in the stream:
        // 0.4 MB over 3 s with 64 kbit/s of sound leaves about 940 for the picture.
        const std::string written = quiltest::readFile(result.outputURL);
        // The nine characters of " bitrate=" are skipped and stoi reads the digits that follow,
        // stopping at the first non-digit: " bitrate=940 " gives 940.
        const std::size_t stated = written.find(" bitrate=");
        ASSERT_NE(stated, std::string::npos);
        const int kilobits = std::stoi(written.substr(stated + 9, 8));
        // Between 800 and 1100 kbit/s fits a plan made for three seconds; a plan for the header's
        // length would sit far below.
        EXPECT_GT(kilobits, 800);
        EXPECT_LT(kilobits, 1100);
        // At least two reports are needed for the one before the last to exist; above 0.5 shows
        // progress moved with the real length.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_GT(progress[progress.size() - 2], 0.5) << "the last report before the end";
    }
}
