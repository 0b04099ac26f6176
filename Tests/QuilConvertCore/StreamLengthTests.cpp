// Sources whose streams differ in length, converted by every engine that checks what it wrote
// against the source: in process to MP4 and M4A, through ffmpeg to WebM, MKV and MP3, and to a
// GIF. Each written stream must last as long as the same stream of the source, neither more
// (the file's total) nor less (a source cut short still fails).

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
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
namespace fs = std::filesystem;

namespace {

ConversionOptions optionsFor(TargetFormat format) {
    return ConversionOptions{.targetFormat = format,
                             .quality = 0.3,
                             .maxDimension = std::nullopt,
                             .stripMetadata = true,
                             .audioBitrateKbps = 64,
                             .gifFPS = 10,
                             .gifMaxDurationSeconds = 30.0,
                             .overwriteExisting = true};
}

// A clip of a tiny moving picture and a tone, made by ffmpeg: the picture lasts `video` seconds
// from `videoStart` on, the tone `audio` seconds from 0. The picture is cheap to encode, so a
// clip long enough for a tenth of its length to exceed the check's tolerance stays quick. Frames
// keep their own times: ffmpeg would otherwise fill a late start with copies of the first.
fs::path makeUnevenClip(const fs::path& path, double video, double audio, double videoStart = 0,
                        const std::string& videoCodec = "libx264", const std::string& audioCodec = "aac") {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    if (videoStart > 0) {
        arguments.insert(arguments.end(), {"-itsoffset", std::to_string(videoStart)});
    }
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", "testsrc2=s=32x24:r=5:d=" + std::to_string(video), "-f", "lavfi", "-i",
                      "sine=f=440:sample_rate=22050:d=" + std::to_string(audio), "-c:v", videoCodec, "-c:a", audioCodec,
                      "-b:a", "32k", "-fps_mode", "passthrough", path.string()});
    if (quiltest::runProgram(arguments) != 0) {
        throw std::runtime_error("ffmpeg could not make " + path.string());
    }
    return path;
}

fs::path makeSong(const fs::path& path, double seconds, bool header) {
    if (quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=f=440:d=" + std::to_string(seconds), "-c:a", "libmp3lame", "-b:a", "64k",
                              "-write_xing", header ? "1" : "0", path.string()}) != 0) {
        throw std::runtime_error("ffmpeg could not make " + path.string());
    }
    return path;
}

// The first part of a file, as an interrupted copy leaves it.
fs::path cutCopy(const fs::path& source, const fs::path& path, double share) {
    const std::string bytes = quiltest::readFile(source);
    quiltest::writeFile(path, bytes.substr(0, std::size_t(double(bytes.size()) * share)));
    return path;
}

// Converts with the engine that writes `target`; empty when it succeeded, else the error's text.
std::string convert(const fs::path& source, const fs::path& output, TargetFormat target) {
    try {
        if (target.requiresFFmpeg()) {
            quilconvert::FFmpegEngineAdapter().convert(source, output, optionsFor(target), std::nullopt);
        } else {
            quilconvert::NativeAVEngine().convert(source, output, optionsFor(target));
        }
        return {};
    } catch (const quilconvert::ConversionError& error) {
        return error.text().empty() ? "failed" : error.text();
    } catch (const std::exception& error) {
        return std::string("failed: ") + error.what();
    }
}

} // namespace

TEST(StreamLengths, EachWrittenStreamLastsAsLongAsItsOwnInTheSource) {
    quiltest::TempDir dir;
    makeUnevenClip(dir / "sound-runs-on.mkv", 10, 11);
    makeUnevenClip(dir / "sound-stops-early.mkv", 11, 10);
    makeUnevenClip(dir / "sound-runs-on.mp4", 10, 11);
    makeUnevenClip(dir / "picture-starts-late.mkv", 9, 10, 1);
    makeUnevenClip(dir / "sound-runs-on.webm", 10, 11, 0, "libvpx-vp9", "libopus");
    makeSong(dir / "song.mp3", 10, false);
    makeSong(dir / "tagged.mp3", 10, true);
    // Both kinds of file state their length before their data.
    cutCopy(makeUnevenClip(dir / "whole.mkv", 10, 10), dir / "cut.mkv", 0.5);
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
            const std::string failure = convert(dir / c.source, output, target);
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
    makeUnevenClip(dir / "late.mkv", 3, 4, 0.5);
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
        makeUnevenClip(dir / c.name, c.video, c.audio, c.videoStart);
        const fs::path gif = dir / (c.name + ".gif");
        ConversionOptions options = optionsFor(TargetFormat::gif);
        options.gifMaxDurationSeconds = c.maxSeconds;
        ASSERT_NO_THROW(quilconvert::NativeGIFExporter().exportGIF(dir / c.name, gif, options));
        const quiltest::GifStructure structure = quiltest::parseGif(gif);
        const int centiseconds = std::accumulate(structure.delays.begin(), structure.delays.end(), 0);
        EXPECT_NEAR(centiseconds, c.gifSeconds * 100, 4);
    }
}
