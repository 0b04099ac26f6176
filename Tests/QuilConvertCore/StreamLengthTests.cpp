// Sources whose streams differ in length, converted by every engine that checks what it wrote
// against the source: in process to MP4 and M4A, through ffmpeg to WebM, MKV and MP3, and to a
// GIF. Each written stream must last as long as the same stream of the source, neither more
// (the file's total) nor less (a source cut short still fails).

#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/MediaConversion.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stop_token>
#include <string>
#include <vector>

using quilconvert::ConversionOptions;
using quilconvert::TargetFormat;
using Kind = quilconvert::OutputVerifier::StreamKind;
using quiltest::makeSong;
using quiltest::makeUnevenClip;
namespace fs = std::filesystem;

namespace {

// The first part of a file, as an interrupted copy leaves it.
fs::path cutCopy(const fs::path& source, const fs::path& path, double share) {
    const std::string bytes = quiltest::readFile(source);
    quiltest::writeFile(path, bytes.substr(0, std::size_t(double(bytes.size()) * share)));
    return path;
}

} // namespace

TEST(StreamLengths, EachWrittenStreamLastsAsLongAsItsOwnInTheSource) {
    quiltest::TempDir dir;
    makeUnevenClip(dir / "sound-runs-on.mkv", {.videoSeconds = 10, .audioSeconds = 11});
    makeUnevenClip(dir / "sound-stops-early.mkv", {.videoSeconds = 11, .audioSeconds = 10});
    makeUnevenClip(dir / "sound-runs-on.mp4", {.videoSeconds = 10, .audioSeconds = 11});
    makeUnevenClip(dir / "picture-starts-late.mkv", {.videoSeconds = 9, .audioSeconds = 10, .videoStart = 1});
    makeUnevenClip(dir / "sound-runs-on.webm",
                   {.videoSeconds = 10, .audioSeconds = 11, .videoCodec = "libvpx-vp9", .audioCodec = "libopus"});
    makeSong(dir / "song.mp3", 10, false);
    makeSong(dir / "tagged.mp3", 10, true);
    // Both kinds of file state their length before their data.
    cutCopy(makeUnevenClip(dir / "whole.mkv", {.videoSeconds = 10, .audioSeconds = 10}), dir / "cut.mkv", 0.5);
    cutCopy(dir / "tagged.mp3", dir / "cut-tagged.mp3", 0.5);

    struct Case {
        std::string source;
        std::vector<TargetFormat> targets;
        bool converts;
    };
    const std::vector<TargetFormat> videoTargets{TargetFormat::mp4H264, TargetFormat::webmFFmpeg,
                                                 TargetFormat::mkvFFmpeg};
    const std::vector<TargetFormat> soundTargets{TargetFormat::m4aAAC, TargetFormat::mp3FFmpeg};
    for (const Case& c : std::vector<Case>{
             {"sound-runs-on.mkv", videoTargets, true},
             {"sound-runs-on.mkv", soundTargets, true},
             {"sound-stops-early.mkv", videoTargets, true},
             {"sound-stops-early.mkv", soundTargets, true},
             {"sound-runs-on.mp4", {TargetFormat::mp4H264, TargetFormat::webmFFmpeg}, true},
             {"picture-starts-late.mkv", videoTargets, true},
             {"sound-runs-on.webm", {TargetFormat::mp4H264, TargetFormat::mkvFFmpeg}, true},
             {"song.mp3", soundTargets, true},
             {"tagged.mp3", soundTargets, true},
             {"cut.mkv", {TargetFormat::mp4H264, TargetFormat::webmFFmpeg, TargetFormat::mp3FFmpeg}, false},
             {"cut-tagged.mp3", soundTargets, false},
         }) {
        for (const TargetFormat target : c.targets) {
            SCOPED_TRACE(c.source + " to " + target.rawValue());
            const fs::path output = dir / "out" / (fs::path(c.source).stem().string() + "." + target.fileExtension());
            const std::string failure = quiltest::convertMedia(dir / c.source, output, target);
            if (c.converts) {
                EXPECT_EQ(failure, "");
                ASSERT_TRUE(fs::exists(output));
                // What was written holds each stream as long as the source has it.
                const bool sound = target == TargetFormat::m4aAAC || target == TargetFormat::mp3FFmpeg;
                EXPECT_EQ(quilconvert::OutputVerifier::problem(output, sound ? Kind::audio : Kind::video,
                                                               quilconvert::OutputVerifier::sourceLengths(dir / c.source)),
                          std::nullopt);
            } else {
                EXPECT_NE(failure.find("lasts"), std::string::npos) << failure;
                EXPECT_FALSE(fs::exists(output));
            }
        }
    }
}

TEST(StreamLengths, TheSourceTimelineMeasuresEachStreamFromItsPackets) {
    quiltest::TempDir dir;
    makeUnevenClip(dir / "late.mkv", {.videoSeconds = 3, .audioSeconds = 4, .videoStart = 0.5});
    const auto timeline = quilconvert::OutputVerifier::sourceTimeline(dir / "late.mkv");
    ASSERT_TRUE(timeline.has_value());
    ASSERT_EQ(timeline->streams.size(), 2u);
    ASSERT_TRUE(timeline->streams[0] && timeline->streams[1]);
    // The encoder's delay may move the first picture a frame or so on.
    EXPECT_GE(timeline->streams[0]->start, 0.45);
    EXPECT_LE(timeline->streams[0]->start, 0.75);
    EXPECT_NEAR(timeline->streams[0]->seconds(), 3.0, 0.05);
    EXPECT_NEAR(timeline->streams[1]->start, 0.0, 0.05);
    EXPECT_NEAR(timeline->streams[1]->seconds(), 4.0, 0.1);
    EXPECT_NEAR(timeline->missingSeconds, 0.0, 0.05);
    EXPECT_EQ(quilconvert::OutputVerifier::sourceTimeline(dir / "missing.mkv"), std::nullopt);
    // Reading a long file's packets stops with its conversion.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(quilconvert::OutputVerifier::sourceTimeline(dir / "late.mkv", stop.get_token()),
                 quilkit::CancellationError);
}

TEST(StreamLengths, AGifCoversWhatThePictureCovers) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        double video, audio, videoStart;
        std::optional<double> maxSeconds;
        double gifSeconds;
    };
    for (const Case& c : std::vector<Case>{{"late-picture.mp4", 3.0, 3.24, 0.24, 2.0, 2.0},
                                           {"late-picture.mkv", 3.0, 3.24, 0.24, 2.0, 2.0},
                                           {"late-picture-whole.mp4", 3.0, 3.24, 0.24, std::nullopt, 3.0},
                                           {"sound-runs-on.mkv", 3.0, 4.0, 0, std::nullopt, 3.0},
                                           {"sound-runs-on.mp4", 3.0, 4.0, 0, 10.0, 3.0}}) {
        SCOPED_TRACE(c.name);
        makeUnevenClip(dir / c.name, {.videoSeconds = c.video, .audioSeconds = c.audio, .videoStart = c.videoStart});
        const fs::path gif = dir / (c.name + ".gif");
        ConversionOptions options = quiltest::quickMediaOptions(TargetFormat::gif);
        options.gifMaxDurationSeconds = c.maxSeconds;
        ASSERT_NO_THROW(quilconvert::NativeGIFExporter().exportGIF(dir / c.name, gif, options));
        const quiltest::GifStructure structure = quiltest::parseGif(gif);
        const int centiseconds = std::accumulate(structure.delays.begin(), structure.delays.end(), 0);
        EXPECT_NEAR(centiseconds, c.gifSeconds * 100, 4);
    }
}
