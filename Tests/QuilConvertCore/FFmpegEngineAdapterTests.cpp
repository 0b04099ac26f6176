#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/TargetSizeSpec.hpp"
#include "QuilConvertCore/Utilities/ByteOrder.hpp"
#include "QuilConvertCore/Utilities/LibavHandles.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/System/Process/QuilProcessRunner.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/AddressSpaceCap.hpp"
#include "Support/ChildProcesses.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/RawFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vips/vips8>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::FFmpegEngineAdapter;
using quilconvert::TargetFormat;
using quilconvert::TargetSizeSpec;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

ConversionOptions optionsFor(TargetFormat format, double quality = 0.8, std::optional<int> maxDimension = 1920,
                             bool stripMetadata = true, int audioKbps = 192) {
    return ConversionOptions{.targetFormat = format,
                             .quality = quality,
                             .maxDimension = maxDimension,
                             .stripMetadata = stripMetadata,
                             .audioBitrateKbps = audioKbps,
                             .gifFPS = 12,
                             .overwriteExisting = false};
}

Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const Args& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const std::string scale1920 = "scale='if(gte(iw*sar,ih),max(2,trunc(min(1920,iw*sar)/2)*2),max(2,trunc(oh*iw*sar/ih/2+0.5)*2))'"
                              ":'if(gte(iw*sar,ih),max(2,trunc(ow*ih/(iw*sar)/2+0.5)*2),max(2,trunc(min(1920,ih)/2)*2))',"
                              "setsar='if(lt(min(w,h),3),sar,1)'";

// A stand-in for ffmpeg: a shell script that runs `body` with $OUT set to its last argument.
fs::path writeFakeFFmpeg(const fs::path& folder, const std::string& body) {
    const fs::path script = folder / "fake-ffmpeg";
    quiltest::writeFile(script, "#!/bin/sh\nfor OUT; do :; done\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return script;
}

FFmpegEngineAdapter adapterRunning(const fs::path& executable) {
    return FFmpegEngineAdapter([executable] { return std::optional<fs::path>(executable); });
}

// Collects progress reports from any thread.
struct ProgressLog {
    std::mutex mutex;
    std::vector<double> values;
    quilconvert::ProgressCallback callback() {
        return [this](double value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
        };
    }
    std::vector<double> snapshot() {
        std::lock_guard lock(mutex);
        return values;
    }
};

} // namespace

TEST(FFmpegEngineAdapter, BuildsTheArgumentListForEachTargetAndMode) {
    const fs::path source = "/in/clip.mov";
    const fs::path output = "/out/clip.mkv";
    // Frames beyond 8192 x 8192 are refused by ffmpeg's decoder before they are decoded.
    const Args head{"-y", "-hide_banner", "-loglevel", "error", "-stats", "-max_pixels", "67108864", "-i", "/in/clip.mov"};
    const Args strip{"-map_metadata", "-1"};
    const Args scale{"-vf", scale1920};
    const std::string opusLayouts = "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";
    // sound overlapping itself is trimmed so that its times go forward; a sound too short for
    // ffmpeg's own resampler keeps its samples
    const std::string whole = "resampler=soxr";
    const Args forward{"-af", "aresample=async=1:" + whole};
    const Args opusForward{"-af", "aresample=async=1:" + whole + "," + opusLayouts};
    // the target's container, whatever the output is named
    const Args matroska{"-f", "matroska", "/out/clip.mkv"};
    const Args webm{"-f", "webm", "/out/clip.mkv"};
    const TargetSizeSpec size16{.maxMegabytes = 15.5, .audioBitrateKbps = 96, .overheadMargin = 0.94};
    auto sized = [&](ConversionOptions options) {
        options.targetSize = size16;
        return options;
    };

    struct Case {
        std::string name;
        ConversionOptions options;
        std::optional<double> duration;
        Args expected;
    };
    const std::vector<Case> cases{
        {"mkv quality", optionsFor(TargetFormat::mkvFFmpeg), 60.0,
         concat({head, strip, scale,
                 {"-c:v", "libx264", "-crf", "20", "-preset", "medium", "-c:a", "aac", "-b:a", "192k"}, forward, matroska})},
        {"mkv size", sized(optionsFor(TargetFormat::mkvFFmpeg, 0.8, 1920, true, 96)), 60.0,
         concat({head, strip, scale, {"-c:v", "libx264", "-b:v", "1846k", "-c:a", "aac", "-b:a", "96k"}, forward, matroska})},
        {"size without duration", sized(optionsFor(TargetFormat::mkvFFmpeg)), std::nullopt,
         concat({head, strip, scale,
                 {"-c:v", "libx264", "-crf", "20", "-preset", "medium", "-c:a", "aac", "-b:a", "192k"}, forward, matroska})},
        {"size with a 0.1 s duration", sized(optionsFor(TargetFormat::mkvFFmpeg, 1.0)), 0.1,
         concat({head, strip, scale,
                 {"-c:v", "libx264", "-crf", "16", "-preset", "medium", "-c:a", "aac", "-b:a", "192k"}, forward, matroska})},
        {"mkv lowest quality, no limit, metadata kept", optionsFor(TargetFormat::mkvFFmpeg, 0.1, std::nullopt, false),
         60.0,
         concat({head,
                 {"-vf",
                  "crop='if(lt(min(iw,ih),4),iw,trunc(iw/2)*2)':'if(lt(min(iw,ih),4),ih,trunc(ih/2)*2)',"
                  "scale='max(2,trunc(iw/2)*2)':'max(2,trunc(ih/2)*2)'",
                  "-c:v", "libx264", "-crf", "34", "-preset", "medium",
                  "-c:a", "aac", "-b:a", "192k"}, forward, matroska})},
        {"webm lowest quality", optionsFor(TargetFormat::webmFFmpeg, 0.1, std::nullopt), 60.0,
         concat({head, strip,
                 {"-c:v", "libvpx-vp9", "-row-mt", "1", "-crf", "42", "-b:v", "0", "-c:a", "libopus", "-b:a", "192k"}, opusForward, webm})},
        {"webm half quality rounds up", optionsFor(TargetFormat::webmFFmpeg, 0.5, std::nullopt), 60.0,
         concat({head, strip,
                 {"-c:v", "libvpx-vp9", "-row-mt", "1", "-crf", "32", "-b:v", "0", "-c:a", "libopus", "-b:a", "192k"}, opusForward, webm})},
        {"webm size", sized(optionsFor(TargetFormat::webmFFmpeg, 0.8, std::nullopt)), 60.0,
         concat({head, strip,
                 {"-c:v", "libvpx-vp9", "-row-mt", "1", "-b:v", "1846k", "-c:a", "libopus", "-b:a", "96k"}, opusForward, webm})},
        {"mp3 never scales", sized(optionsFor(TargetFormat::mp3FFmpeg, 0.8, 1920, true, 128)), 60.0,
         concat({head, strip, {"-vn", "-c:a", "libmp3lame", "-b:a", "128k", "-af", "aresample=" + whole, "-f", "mp3", "/out/clip.mkv"}})},
        {"webp", optionsFor(TargetFormat::webpFFmpeg, 0.85, 17), std::nullopt,
         concat({head, strip,
                 {"-vf",
                  "scale=trunc(iw*sar+0.5):ih,setsar=1,"
                  "scale='if(gte(iw*sar,ih),max(1,trunc(min(17,iw*sar)+0.5)),max(1,trunc(oh*iw*sar/ih+0.5)))'"
                  ":'if(gte(iw*sar,ih),max(1,trunc(ow*ih/(iw*sar)+0.5)),max(1,min(17,ih)))',setsar=1",
                  "-c:v", "libwebp", "-quality", "85", "-f", "webp", "/out/clip.mkv"}})},
        {"webp limit 15 only squares the pixels", optionsFor(TargetFormat::webpFFmpeg, 0.005, 15), std::nullopt,
         concat({head, strip,
                 {"-vf", "scale=trunc(iw*sar+0.5):ih,setsar=1", "-c:v", "libwebp", "-quality", "10", "-f", "webp",
                  "/out/clip.mkv"}})},
        {"other targets copy", optionsFor(TargetFormat::mp4H264), 60.0,
         concat({head, strip, {"-c", "copy", "/out/clip.mkv"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FFmpegEngineAdapter::buildArguments(source, output, c.options, c.duration), c.expected);
    }
}

TEST(FFmpegEngineAdapter, ChoosesTheRateFactorFromTheQuality) {
    const auto rateFactor = [](const Args& arguments) {
        const auto flag = std::find(arguments.begin(), arguments.end(), "-crf");
        return flag != arguments.end() && std::next(flag) != arguments.end() ? *std::next(flag) : std::string();
    };
    struct Case {
        double quality;
        std::string mkv, webm;
    };
    for (const Case& c : std::vector<Case>{
             {1.0, "16", "18"}, {0.8, "20", "23"}, {0.5, "26", "32"}, {0.1, "34", "42"}, {0.11, "34", "42"}}) {
        SCOPED_TRACE(c.quality);
        const Args mkv = FFmpegEngineAdapter::buildArguments(
            "/a.mov", "/a.mkv", optionsFor(TargetFormat::mkvFFmpeg, c.quality, std::nullopt, false), 10.0);
        const Args webm = FFmpegEngineAdapter::buildArguments(
            "/a.mov", "/a.webm", optionsFor(TargetFormat::webmFFmpeg, c.quality, std::nullopt, false), 10.0);
        EXPECT_EQ(rateFactor(mkv), c.mkv);
        EXPECT_EQ(rateFactor(webm), c.webm);
    }
}

TEST(FFmpegEngineAdapter, ScaleFilterKeepsTheLongerSideEvenAndWithinTheLimit) {
    EXPECT_EQ(FFmpegEngineAdapter::scaleFilter(std::nullopt), std::nullopt);
    EXPECT_EQ(FFmpegEngineAdapter::scaleFilter(15), std::nullopt);
    EXPECT_EQ(FFmpegEngineAdapter::scaleFilter(1921), scale1920);
    EXPECT_EQ(FFmpegEngineAdapter::scaleFilter(1920), scale1920);
}

TEST(FFmpegEngineAdapter, NeverHandsFFmpegAPathItCouldTakeForSomethingElse) {
    quiltest::TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    const Args relative = FFmpegEngineAdapter::buildArguments("-evil.mp4", "-out.mkv",
                                                               optionsFor(TargetFormat::mkvFFmpeg), 10.0);
    fs::current_path(cwd);
    EXPECT_EQ(relative.at(8), (dir / "-evil.mp4").string());
    EXPECT_EQ(relative.back(), (dir / "-out.mkv").string());

    // A name ffmpeg would read as a numbered image sequence is read as the one file it names.
    const Args pattern = FFmpegEngineAdapter::buildArguments("/in/frame%03d.png", "/out/frame.webp",
                                                              optionsFor(TargetFormat::webpFFmpeg), std::nullopt);
    // A still picture gets the image budget; an animated one is limited like video frames.
    EXPECT_EQ(Args(pattern.begin(), pattern.begin() + 11),
              (Args{"-y", "-hide_banner", "-loglevel", "error", "-stats", "-pattern_type", "none", "-max_pixels",
                    "268402689", "-i", "/in/frame%03d.png"}));
    for (const char* name : {"/in/100%.png", "/in/clip%d.mp4"}) {
        const Args plain = FFmpegEngineAdapter::buildArguments(name, "/out/x.webp",
                                                                optionsFor(TargetFormat::webpFFmpeg), std::nullopt);
        EXPECT_EQ(plain.at(7), "-i") << name;
    }
    const Args animated = FFmpegEngineAdapter::buildArguments("/in/loop.GIF", "/out/loop.webp",
                                                               optionsFor(TargetFormat::webpFFmpeg), std::nullopt);
    EXPECT_EQ(Args(animated.begin() + 5, animated.begin() + 7), (Args{"-max_pixels", "67108864"}));
}

TEST(FFmpegEngineAdapter, ReadsTheTimeFieldOfAStatisticsLine) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    for (const Case& c : std::vector<Case>{
             {"frame=  120 fps= 30 q=28.0 size=     256kB time=00:01:02.50 bitrate= 33.5kbits/s speed=1x", 62.5},
             {"time=01:00:00.00", 3600.0},
             {"time=00:00:05.00 time=00:00:09.00", 5.0},
             {"size=N/A time=N/A bitrate=N/A", std::nullopt},
             {"time=-00:00:01.00", std::nullopt},
             {"time=1:02", std::nullopt},
             {"time=00:00:01.2.3", std::nullopt},
             {"Time=00:00:05.00", std::nullopt},
             {"frame=1 fps=0.0", std::nullopt},
             {"", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FFmpegEngineAdapter::parseTimestampSeconds(c.text), c.seconds);
    }
}

namespace {
std::string twoByteLetters(std::size_t count) {
    std::string letters;
    for (std::size_t i = 0; i < count; ++i) {
        letters += "\xC3\xA9";
    }
    return letters;
}
} // namespace

TEST(FFmpegEngineAdapter, SummarisesTheLastThreeLinesOfItsErrorOutput) {
    struct Case {
        std::string standardError, summary;
    };
    for (const Case& c : std::vector<Case>{
             {"one\ntwo\nthree\nfour\n", "two three four"},
             {"\n\nonly\n\n", "only"},
             {"", ""},
             // The statistics line ends in "\r" and is rewritten in place: it is a line of its own.
             {"frame=1 time=00:00:01.00 bitrate=N/A\rError one\nError two\nError three\n",
              "Error one Error two Error three"},
             // Only empty lines are dropped: one of blanks is a line like any other.
             {"a\r\nb\r\n   \r\nc", "b     c"},
             // A line past the limit keeps its head, cut on a whole letter (the 512th byte is
             // the middle of one here).
             {"first\na" + twoByteLetters(300) + "\nlast", "first a" + twoByteLetters(255) + "\u2026 last"}}) {
        SCOPED_TRACE(c.standardError);
        EXPECT_EQ(FFmpegEngineAdapter::errorSummary(c.standardError), c.summary);
    }
}

TEST(FFmpegEngineAdapter, WithoutFFmpegFailsBeforeDoingAnything) {
    quiltest::TempDir dir;
    const FFmpegEngineAdapter adapter([] { return std::optional<fs::path>(); });
    EXPECT_FALSE(adapter.isAvailable());
    EXPECT_EQ(adapter.executableURL(), std::nullopt);
    ProgressLog progress;
    try {
        adapter.convert(dir / "clip.mov", dir / "out" / "clip.webm", optionsFor(TargetFormat::webmFFmpeg), 10.0,
                        progress.callback());
        FAIL() << "expected ffmpegNotInstalled";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::ffmpegNotInstalled(TargetFormat::webmFFmpeg));
    }
    EXPECT_TRUE(progress.snapshot().empty());
    EXPECT_FALSE(fs::exists(dir / "out"));

    // A cancelled caller is told so before anything else is looked at.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(adapter.convert(dir / "clip.mov", dir / "clip.webm", optionsFor(TargetFormat::webmFFmpeg), 10.0,
                                 progress.callback(), stop.get_token()),
                 quilkit::CancellationError);
}

TEST(FFmpegEngineAdapter, ReportsProgressFromTheTimeField) {
    quiltest::TempDir dir;
    // The stand-in hands over a real MP3: a success must also read back as one.
    const fs::path real = quiltest::makeClip(dir / "real.mp3", {.width = 0, .audioChannels = 1, .audioCodec = "libmp3lame"});
    struct Case {
        std::string time;
        double duration;
        std::vector<double> expected;
    };
    for (const Case& c : std::vector<Case>{{"00:00:05.00", 20.0, {0.05, 0.25, 1.0}},
                                           {"00:00:05.00", 200.0, {0.05, 0.05, 1.0}},
                                           {"00:00:25.00", 20.0, {0.05, 0.97, 1.0}},
                                           {"00:00:05.00", 0.1, {0.05, 1.0}}}) {
        SCOPED_TRACE(c.time + " of " + std::to_string(c.duration));
        // Output still unread when a child exits is not streamed, so the stand-in waits (up to
        // ten seconds) until its statistics line has been seen, or not at all when no progress
        // can come of it.
        const fs::path seen = dir / "statistics-seen";
        fs::remove(seen);
        const bool expectsStatistics = c.expected.size() > 2;
        const fs::path fake = writeFakeFFmpeg(
            dir.path(), "printf 'frame=  10 fps=0.0 q=-0.0 size=  1kB time=" + c.time +
                            " bitrate=1.0kbits/s speed=10x\\r' >&2\n" +
                            (expectsStatistics ? "i=0; while [ ! -e '" + seen.string() +
                                                     "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                               : "") +
                            "cat '" + real.string() + "' > \"$OUT\"");
        ProgressLog progress;
        const quilconvert::ProgressCallback onProgress = [&](double value) {
            const bool first = progress.snapshot().empty();
            progress.callback()(value);
            if (!first) {
                quiltest::writeFile(seen, "");
            }
        };
        const fs::path output = dir / "out.mp3";
        EXPECT_EQ(adapterRunning(fake).convert(dir / "in.wav", output, optionsFor(TargetFormat::mp3FFmpeg),
                                               c.duration, onProgress),
                  output);
        EXPECT_EQ(progress.snapshot(), c.expected);
        EXPECT_EQ(quiltest::readFile(output), quiltest::readFile(real));
    }
}

// ffmpeg ends with status 69 when most frames failed to decode (a film whose packets are in
// ruins): the source is damaged, said as on the in-process path, not in ffmpeg's words.
TEST(FFmpegEngineAdapter, ARunThatGaveUpOnUndecodableFramesNamesTheSourceDamaged) {
    quiltest::TempDir dir;
    const fs::path fake = writeFakeFFmpeg(dir.path(), "printf 'Error while decoding stream #0:1: Invalid argument\\n' >&2\n"
                                                      "printf 'Last message repeated 5571 times\\n' >&2\n"
                                                      "exit 69");
    try {
        adapterRunning(fake).convert(dir / "film.ogg", dir / "film.mp3", optionsFor(TargetFormat::mp3FFmpeg), 10.0);
        FAIL() << "expected damagedMedia";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::damagedMedia("film.ogg")) << error.what();
    }
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{fake.filename().string()}));
}

TEST(FFmpegEngineAdapter, AFailedRunLeavesNothingBehindAndKeepsAnEarlierFile) {
    quiltest::TempDir dir;
    const fs::path fake = writeFakeFFmpeg(dir.path(), "printf partial > \"$OUT\"\n"
                                                      "printf 'frame=1 time=00:00:01.00 bitrate=N/A\\r' >&2\n"
                                                      "printf 'First problem\\nSecond problem\\n' >&2\n"
                                                      "printf 'Third problem\\nConversion failed!\\n' >&2\n"
                                                      "exit 1");
    const fs::path out = dir / "out";
    fs::create_directory(out);
    quiltest::writeFile(out / "clip.mkv", "earlier result");
    ProgressLog progress;
    try {
        adapterRunning(fake).convert(dir / "clip.mov", out / "clip.mkv", optionsFor(TargetFormat::mkvFFmpeg), 10.0,
                                     progress.callback());
        FAIL() << "expected ffmpegFailed";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::ffmpegFailed(1, "Second problem Third problem Conversion failed!"));
        EXPECT_EQ(error.description(quilkit::QuilLanguage::en),
                  "FFmpeg failed (1): Second problem Third problem Conversion failed!");
    }
    EXPECT_EQ(quiltest::folderEntries(out), (std::vector<std::string>{"clip.mkv"}));
    EXPECT_EQ(quiltest::readFile(out / "clip.mkv"), "earlier result");
    const std::vector<double> reported = progress.snapshot();
    ASSERT_FALSE(reported.empty());
    EXPECT_NE(reported.back(), 1.0);
}

TEST(FFmpegEngineAdapter, CancellingStopsFFmpegAndLeavesNothingBehind) {
    quiltest::TempDir dir;
    const fs::path fake = writeFakeFFmpeg(dir.path(), "printf partial > \"$OUT\"\n"
                                                      "printf 'frame=1 time=00:00:02.00 bitrate=N/A\\r' >&2\n"
                                                      "exec sleep 60");
    quiltest::writeFile(dir / "clip.webm", "earlier result");
    std::stop_source stop;
    std::atomic<bool> sawStatistics{false};
    const quilconvert::ProgressCallback onProgress = [&](double value) {
        if (value > 0.05) {
            sawStatistics = true;
            stop.request_stop(); // ffmpeg is running and has written part of its output
        }
    };
    try {
        adapterRunning(fake).convert(dir / "clip.mov", dir / "clip.webm", optionsFor(TargetFormat::webmFFmpeg), 10.0,
                                     onProgress, stop.get_token());
        FAIL() << "expected the runner's cancellation";
    } catch (const quilkit::QuilProcessError& error) {
        EXPECT_EQ(error.kind(), quilkit::QuilProcessError::Kind::cancelled);
    }
    EXPECT_TRUE(sawStatistics);
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.webm", "fake-ffmpeg"}));
    EXPECT_EQ(quiltest::readFile(dir / "clip.webm"), "earlier result");
}

TEST(FFmpegEngineAdapter, AnFFmpegThatIgnoresTheStopIsKilledWithinHalfASecond) {
    // What a cancelled ffmpeg wrote is thrown away, so it gets a short grace, it and what it
    // started: here a child that ignores SIGTERM as its parent does.
    quiltest::TempDir dir;
    const fs::path fake = writeFakeFFmpeg(dir.path(), "trap '' TERM\n"
                                                      "printf 'frame=1 time=00:00:02.00 bitrate=N/A\\r' >&2\n"
                                                      "sleep 60");
    std::stop_source stop;
    std::chrono::steady_clock::time_point stoppedAt;
    const quilconvert::ProgressCallback onProgress = [&](double value) {
        if (value > 0.05 && !stop.stop_requested()) {
            stoppedAt = std::chrono::steady_clock::now();
            stop.request_stop();
        }
    };
    EXPECT_THROW(adapterRunning(fake).convert(dir / "clip.mov", dir / "clip.webm", optionsFor(TargetFormat::webmFFmpeg),
                                              10.0, onProgress, stop.get_token()),
                 quilkit::QuilProcessError);
    ASSERT_TRUE(stop.stop_requested());
    // Half a second (250 ms of grace), ten times that for a loaded machine; never the minute.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(5));
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"fake-ffmpeg"}));
}

// Executables that misbehave as an ffmpeg could: each run ends in one error of bounded words,
// with no deadlock on a pipe, and leaves the folder as it was.
TEST(FFmpegEngineAdapter, AMisbehavingFFmpegEndsInOneErrorAndLeavesNothing) {
    quiltest::TempDir dir;
    const fs::path leftover = dir / "leftover.pid";
    struct Case {
        std::string name, body;
        std::string says; // a part of the error's words
    };
    const std::vector<Case> cases{
        // 50 MB of error output without a line break, more than any pipe holds, then its words.
        {"floods its error output", "head -c 52428800 /dev/zero | tr '\\0' x >&2\nprintf '\\nlast words\\n' >&2\nexit 1",
         "last words"},
        {"pours out one endless line", "head -c 52428800 /dev/zero | tr '\\0' x >&2\nexit 1", "xxx"},
        {"floods its standard output", "head -c 52428800 /dev/zero\nexit 1", "FFmpeg exited with status 1."},
        {"exits 0 without writing", "exit 0", "empty"},
        {"dies by a signal halfway", "printf partial > \"$OUT\"\nkill -KILL $$", "killed (signal 9, SIGKILL)"},
        // What it left behind holds the pipes open for a minute: the run does not wait for it.
        {"leaves a child holding its pipes", "sleep 60 &\necho $! > '" + leftover.string() + "'\nexit 1",
         "FFmpeg exited with status 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fake = writeFakeFFmpeg(dir.path(), c.body);
        const auto started = std::chrono::steady_clock::now();
        try {
            adapterRunning(fake).convert(dir / "clip.mov", dir / "clip.mkv", optionsFor(TargetFormat::mkvFFmpeg), 10.0);
            ADD_FAILURE() << "expected ffmpegFailed";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::ffmpegFailed);
            const std::string words = error.description(quilkit::QuilLanguage::en);
            EXPECT_NE(words.find(c.says), std::string::npos) << words.substr(0, 200);
            EXPECT_LT(words.size(), 2000u) << words.substr(0, 200);
        }
        // Two seconds of reading after the exit at most; ten times that for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        if (fs::exists(leftover)) {
            kill(static_cast<pid_t>(std::stol(quiltest::readFile(leftover))), SIGKILL);
            fs::remove(leftover);
        }
        EXPECT_EQ(quiltest::folderEntries(dir.path()), std::vector<std::string>{"fake-ffmpeg"});
    }

    // A file that cannot be run is no ffmpeg run: said so, nothing written.
    const fs::path plain = dir / "not-executable";
    quiltest::writeFile(plain, "#!/bin/sh\nexit 0\n");
    try {
        adapterRunning(plain).convert(dir / "clip.mov", dir / "clip.mkv", optionsFor(TargetFormat::mkvFFmpeg), 10.0);
        ADD_FAILURE() << "expected the runner's failure to start";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied) << error.what();
    }
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"fake-ffmpeg", "not-executable"}));
}

// An ffmpeg that the kernel killed for memory or that crashed exited with no status of its own:
// the words say what happened to it, not "status 9", and keep what it printed before.
TEST(FFmpegEngineAdapter, AnFFmpegEndedByASignalIsSaidToBeKilledOrCrashed) {
    quiltest::TempDir dir;
    struct Case {
        std::string body;
        std::string english, turkish;
        bool killed;
    };
    const std::vector<Case> cases{
        {"printf partial > \"$OUT\"\nkill -KILL $$",
         "FFmpeg was killed (signal 9, SIGKILL), most likely by the system because memory ran out.",
         "FFmpeg zorla sonlandırıldı (sinyal 9, SIGKILL); büyük olasılıkla bellek yetmediği için sistem tarafından.",
         true},
        {"printf 'Stream #0:0 -> #0:0 (h264 -> libx264)\\n' >&2\nulimit -c 0\nkill -SEGV $$",
         "FFmpeg crashed (signal 11, SIGSEGV): Stream #0:0 -> #0:0 (h264 -> libx264)",
         "FFmpeg çöktü (sinyal 11, SIGSEGV): Stream #0:0 -> #0:0 (h264 -> libx264)", true},
        {"kill -TERM $$", "FFmpeg was stopped from outside (signal 15, SIGTERM).",
         "FFmpeg dışarıdan durduruldu (sinyal 15, SIGTERM).", true},
        // A status that happens to be a signal's number is still a status.
        {"exit 9", "FFmpeg exited with status 9.", "FFmpeg 9 hata koduyla sonlandı.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const fs::path fake = writeFakeFFmpeg(dir.path(), c.body);
        try {
            adapterRunning(fake).convert(dir / "clip.mov", dir / "clip.mkv", optionsFor(TargetFormat::mkvFFmpeg), 10.0);
            ADD_FAILURE() << "expected ffmpegFailed";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::ffmpegFailed);
            EXPECT_EQ(error.isFFmpegKilled(), c.killed);
            EXPECT_EQ(error.description(quilkit::QuilLanguage::en), c.english);
            EXPECT_EQ(error.description(quilkit::QuilLanguage::tr), c.turkish);
        }
        EXPECT_EQ(quiltest::folderEntries(dir.path()), std::vector<std::string>{"fake-ffmpeg"});
    }
}

TEST(FFmpegEngineAdapter, RefusesToWriteOverItsSource) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "song.mp3", "source");
    const fs::path fake = writeFakeFFmpeg(dir.path(), "printf replaced > \"$OUT\"");
    EXPECT_THROW(adapterRunning(fake).convert(dir / "song.mp3", dir / "." / "song.mp3",
                                              optionsFor(TargetFormat::mp3FFmpeg), 10.0),
                 ConversionError);
    EXPECT_EQ(quiltest::readFile(dir / "song.mp3"), "source");
}

TEST(FFmpegEngineAdapter, DefaultProviderLooksForFFmpeg) {
    const FFmpegEngineAdapter adapter;
    const auto found = adapter.executableURL();
    if (!found) {
        GTEST_SKIP() << "no ffmpeg installed";
    }
    EXPECT_EQ(found->filename(), "ffmpeg");
    EXPECT_TRUE(adapter.isAvailable());
}

// Real conversions with the installed ffmpeg, one per target, from tiny generated inputs.
class FFmpegEngineAdapterSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        if (!adapter.isAvailable()) {
            GTEST_SKIP() << "no ffmpeg installed";
        }
    }

    struct Stream {
        AVMediaType type;
        std::string codec;
        int width, height;
    };
    static std::vector<Stream> streams(const fs::path& path) {
        const auto input = quilconvert::LibavRuntime::openLocalInput(path);
        std::vector<Stream> found;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVCodecParameters* parameters = input->streams[i]->codecpar;
            found.push_back(Stream{parameters->codec_type, avcodec_get_name(parameters->codec_id),
                                   parameters->width, parameters->height});
        }
        return found;
    }

    // Converts on the path the case names: in-process, or through ffmpeg, told the source's length.
    void convertOnItsPath(bool inProcess, const fs::path& source, const fs::path& output,
                          const ConversionOptions& options, double sourceSeconds = 1.0) {
        if (inProcess) {
            quilconvert::NativeAVEngine{}.convert(source, output, options);
        } else {
            adapter.convert(source, output, options, sourceSeconds);
        }
    }

    FFmpegEngineAdapter adapter;
    quiltest::TempDir dir;
};

TEST_F(FFmpegEngineAdapterSmoke, AnOddSizedClipWithoutAPixelLimitStillBecomesMKV) {
    const fs::path clip = quiltest::makeClip(
        dir / "clip.mp4", {.seconds = 0.4, .width = 63, .height = 47, .videoCodec = "mpeg4", .audioChannels = 2});
    const fs::path output = dir / "out" / "clip.mkv";
    adapter.convert(clip, output, optionsFor(TargetFormat::mkvFFmpeg, 0.5, std::nullopt, true, 96), 0.4, {});
    const auto found = streams(output);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].codec, "h264");
    EXPECT_EQ(found[0].width, 62);
    EXPECT_EQ(found[0].height, 46);
}

TEST_F(FFmpegEngineAdapterSmoke, WritesEachVideoAndAudioTarget) {
    // Odd 4:2:0 sides that need no scaling: both must still come out even for libx264, which
    // refuses others; VP9 takes them as they are.
    const fs::path clip = quiltest::makeClip(
        dir / "clip.mp4", {.seconds = 0.4, .width = 63, .height = 47, .videoCodec = "mpeg4", .audioChannels = 2});
    struct Case {
        TargetFormat format;
        std::string extension;
        std::vector<std::pair<AVMediaType, std::string>> expected;
    };
    for (const Case& c : std::vector<Case>{
             {TargetFormat::mkvFFmpeg, "mkv", {{AVMEDIA_TYPE_VIDEO, "h264"}, {AVMEDIA_TYPE_AUDIO, "aac"}}},
             {TargetFormat::webmFFmpeg, "webm", {{AVMEDIA_TYPE_VIDEO, "vp9"}, {AVMEDIA_TYPE_AUDIO, "opus"}}},
             {TargetFormat::mp3FFmpeg, "mp3", {{AVMEDIA_TYPE_AUDIO, "mp3"}}}}) {
        SCOPED_TRACE(c.extension);
        const fs::path output = dir / "out" / ("clip." + c.extension);
        ProgressLog progress;
        adapter.convert(clip, output, optionsFor(c.format, 0.5, 1920, true, 96), 0.4, progress.callback());
        const auto found = streams(output);
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].type, c.expected[i].first);
            EXPECT_EQ(found[i].codec, c.expected[i].second);
            if (found[i].type == AVMEDIA_TYPE_VIDEO) {
                const bool even = c.format == TargetFormat::mkvFFmpeg;
                EXPECT_EQ(found[i].width, even ? 62 : 63);
                EXPECT_EQ(found[i].height, even ? 46 : 47);
            }
        }
        const std::vector<double> reported = progress.snapshot();
        ASSERT_GE(reported.size(), 2u);
        EXPECT_EQ(reported.front(), 0.05);
        EXPECT_EQ(reported.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    }
    EXPECT_EQ(quiltest::folderEntries(dir / "out"), (std::vector<std::string>{"clip.mkv", "clip.mp3", "clip.webm"}));
    EXPECT_EQ(streams(clip).front().codec, "mpeg4") << "the source is never touched";
}

// An output named without the target's extension (a command line's --out) is still the
// target's container; ffmpeg alone would take the container from the name, or refuse it.
TEST_F(FFmpegEngineAdapterSmoke, WritesTheTargetsContainerWhateverTheOutputIsNamed) {
    const fs::path clip = quiltest::makeClip(dir / "clip.mp4", {.seconds = 0.4, .width = 64, .height = 48});
    for (const auto& [format, output, container] : std::vector<std::tuple<TargetFormat, std::string, std::string>>{
             {TargetFormat::mkvFFmpeg, "clip.video", "matroska,webm"},
             {TargetFormat::webmFFmpeg, "clip.mkv", "matroska,webm"},
             {TargetFormat::mp3FFmpeg, "clip.mkv", "mp3"}}) {
        SCOPED_TRACE(output + " as " + format.rawValue());
        const fs::path written = dir / "out" / output;
        adapter.convert(clip, written, optionsFor(format, 0.5, 1920, true, 96), 0.4, {});
        EXPECT_EQ(quiltest::probeMedia(written).formatName, container);
        fs::remove(written);
    }
    const fs::path picture = quiltest::makeImage(dir / "still.png", {.width = 32, .height = 24});
    adapter.convert(picture, dir / "out" / "still.picture", optionsFor(TargetFormat::webpFFmpeg, 0.8, std::nullopt),
                    std::nullopt, {});
    EXPECT_EQ(quiltest::readFile(dir / "out" / "still.picture").substr(8, 4), "WEBP");
}

TEST_F(FFmpegEngineAdapterSmoke, SurroundSoundInAnySpeakerLayoutGoesIntoWebM) {
    // Opus refuses channel orders other than its own: side-speaker 5.1 is what AC-3 and most
    // films carry. Wide 7.1 has no side speakers for Opus' 7.1, so its centre pair is mixed in.
    struct Case {
        std::string layout;
        int channels;
    };
    for (const Case& c : std::vector<Case>{{"5.1(side)", 6}, {"5.0(side)", 5}, {"7.1(wide)", 6}, {"5.1", 6}, {"mono", 1}}) {
        SCOPED_TRACE(c.layout);
        const fs::path sound = dir / ("sound-" + c.layout + ".wav");
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=r=48000,aformat=channel_layouts=" + c.layout, "-t", "0.3", sound.string()}),
                  0);
        const fs::path output = dir / "out" / ("sound-" + c.layout + ".webm");
        adapter.convert(sound, output, optionsFor(TargetFormat::webmFFmpeg), 0.3);
        const auto input = quilconvert::LibavRuntime::openLocalInput(output);
        ASSERT_EQ(input->nb_streams, 1u);
        EXPECT_EQ(std::string(avcodec_get_name(input->streams[0]->codecpar->codec_id)), "opus");
        EXPECT_EQ(input->streams[0]->codecpar->ch_layout.nb_channels, c.channels);
    }
}

TEST_F(FFmpegEngineAdapterSmoke, AClipOfWidePixelsBecomesAWebPOfTheShapeItIsShown) {
    // WebP has no pixel aspect: a 32x16 clip of pixels twice as wide as high is shown 64x16.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=s=32x16:r=10:d=0.3", "-vf", "setsar=2", "-pix_fmt", "yuv420p",
                                    "-c:v", "libx264", (dir / "wide.mp4").string()}),
              0);
    const fs::path output = dir / "wide.webp";
    adapter.convert(dir / "wide.mp4", output, optionsFor(TargetFormat::webpFFmpeg, 0.9, std::nullopt), std::nullopt);

    quilconvert::VipsRuntime::ensureStarted();
    const vips::VImage image = vips::VImage::new_from_file(output.c_str());
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 16);
}

namespace {
// A 0.3 s test pattern of `size` ("WxH") whose pixels are `sar` wide, in 4:4:4, which takes odd
// sides; whether ffmpeg made it.
bool makePatternClip(const fs::path& path, const std::string& size, const std::string& sar) {
    return quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=s=" + size + ":r=10:d=0.3", "-vf", "setsar=" + sar, "-pix_fmt", "yuv444p",
                                 "-c:v", "libx264", path.string()}) == 0;
}

struct WrittenShape {
    int width;
    int height;
    AVRational sar; // 1:1 where the file states none
};

WrittenShape writtenShape(const fs::path& output) {
    const auto input = quilconvert::LibavRuntime::openLocalInput(output);
    const AVCodecParameters& written = *input->streams[0]->codecpar;
    const AVRational sar = av_guess_sample_aspect_ratio(input.get(), input->streams[0], nullptr);
    return {written.width, written.height, sar.num > 0 ? sar : AVRational{1, 1}};
}
} // namespace

TEST_F(FFmpegEngineAdapterSmoke, AnOddSizedClipKeepsThePixelShapeOfItsSourceInMKV) {
    // H.264 in 4:2:0 takes even sides only: a side loses a pixel, and the pixels keep their shape.
    // Square pixels stay square (a 33x17 picture stretched to 32x16 was given pixels of 33:34),
    // and a clip of wide ones stays as wide. A picture with a side of three pixels or less is
    // scaled to even sides instead, its pixels taking the shape that keeps the picture's: cut,
    // 65x3 showed 32:1 and 1x5 1:4 (and a side of one cut to nothing stopped ffmpeg).
    struct Case {
        std::string name;
        std::string size;
        std::string sar;
        int width;
        int height;
        AVRational wanted;
    };
    for (const Case& c : std::vector<Case>{{"square", "33x17", "1", 32, 16, {1, 1}},
                                           {"wide", "33x17", "2", 32, 16, {2, 1}},
                                           {"four-rows", "65x4", "1", 64, 4, {1, 1}},
                                           {"one-pixel", "1x1", "1", 2, 2, {1, 1}},
                                           {"one-column", "1x5", "1", 2, 4, {2, 5}},
                                           {"one-row", "5x1", "1", 4, 2, {5, 2}},
                                           {"three-rows", "65x3", "1", 64, 2, {65, 96}}}) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / (c.name + ".mp4");
        ASSERT_TRUE(makePatternClip(source, c.size, c.sar));
        const fs::path output = dir / "out" / (c.name + ".mkv");
        adapter.convert(source, output, optionsFor(TargetFormat::mkvFFmpeg, 0.9, std::nullopt), 0.3);
        const WrittenShape written = writtenShape(output);
        EXPECT_EQ(written.width, c.width);
        EXPECT_EQ(written.height, c.height);
        EXPECT_EQ(av_cmp_q(written.sar, c.wanted), 0) << written.sar.num << ":" << written.sar.den;
    }
}

TEST_F(FFmpegEngineAdapterSmoke, AClipFittedToAPixelLimitKeepsItsShapeInSquarePixels) {
    // The limit holds for the picture as shown, and the pixels are square: a player shows what
    // the size says. H.264 in MKV takes even sides only, the shorter rounded to the nearest even
    // length; VP9 takes any, and the shorter is rounded to the nearest pixel.
    struct Case {
        std::string name;
        std::string size;
        std::string sar;
        int width;
        int height;
        int oddWidth;
        int oddHeight;
    };
    for (const Case& c : std::vector<Case>{{"landscape", "320x240", "1", 100, 76, 100, 75},
                                           {"portrait", "240x320", "1", 76, 100, 75, 100},
                                           {"wide-pixels", "320x240", "2", 100, 38, 100, 38},
                                           {"tall-pixels", "320x240", "1/2", 66, 100, 67, 100},
                                           {"odd", "333x111", "1", 100, 34, 100, 33},
                                           {"one-pixel", "1x1", "1", 2, 2, 1, 1}}) {
        const fs::path source = dir / (c.name + ".mp4");
        ASSERT_TRUE(makePatternClip(source, c.size, c.sar));
        for (const TargetFormat target : {TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg}) {
            SCOPED_TRACE(c.name + " to " + target.rawValue());
            const fs::path output = dir / "out" / (c.name + "." + target.fileExtension());
            adapter.convert(source, output, optionsFor(target, 0.9, 100), 0.3);
            const WrittenShape written = writtenShape(output);
            const bool even = target == TargetFormat::mkvFFmpeg;
            EXPECT_EQ(written.width, even ? c.width : c.oddWidth);
            EXPECT_EQ(written.height, even ? c.height : c.oddHeight);
            EXPECT_EQ(av_cmp_q(written.sar, AVRational{1, 1}), 0) << written.sar.num << ":" << written.sar.den;
        }
    }
}

TEST_F(FFmpegEngineAdapterSmoke, AThinClipFittedToAPixelLimitIsShownInItsOwnShape) {
    // H.264 in MKV raises a side below two pixels to two, which square pixels would show as
    // another shape (64x1 as 32:1, 3x1 as a square): the pixels take the shape that shows the
    // source's, which MKV states exactly. VP9 and WebP take odd sides and keep the source's size
    // in square pixels: a WebM states another pixel shape only as a display size in whole pixels
    // (1x300 showed 1:50, 65x3 43:2), and a WebP none at all (3x1 showed square).
    struct Case {
        std::string size;
        int width;
        int height;
        int oddWidth;
        int oddHeight;
        AVRational shown; // width to height as a player shows it
    };
    for (const Case& c : std::vector<Case>{{"64x1", 64, 2, 64, 1, {64, 1}},
                                           {"3x1", 2, 2, 3, 1, {3, 1}},
                                           {"1x300", 2, 100, 1, 100, {1, 300}},
                                           {"65x3", 64, 2, 65, 3, {65, 3}}}) {
        const fs::path source = dir / (c.size + ".mp4");
        ASSERT_TRUE(makePatternClip(source, c.size, "1"));
        for (const TargetFormat target : {TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg, TargetFormat::webpFFmpeg}) {
            SCOPED_TRACE(c.size + " to " + target.rawValue());
            const fs::path output = dir / "out" / (c.size + "." + target.fileExtension());
            adapter.convert(source, output, optionsFor(target, 0.9, 100), 0.3);
            const bool even = target == TargetFormat::mkvFFmpeg;
            if (target == TargetFormat::webpFFmpeg) {
                // libav 5.1 reads no animated WebP; a WebP has no pixel shape, its pixels show square
                quilconvert::VipsRuntime::ensureStarted();
                const vips::VImage written = vips::VImage::new_from_file(output.c_str());
                EXPECT_EQ(written.width(), c.oddWidth);
                EXPECT_EQ(vips_image_get_page_height(written.get_image()), c.oddHeight);
                continue;
            }
            const WrittenShape written = writtenShape(output);
            EXPECT_EQ(written.width, even ? c.width : c.oddWidth);
            EXPECT_EQ(written.height, even ? c.height : c.oddHeight);
            // (Square pixels of whole sides show 1x300 at 100 px as 1:100, the nearest they can.)
            const AVRational shown = av_mul_q(written.sar, AVRational{written.width, written.height});
            const AVRational wanted = even ? c.shown : AVRational{c.oddWidth, c.oddHeight};
            EXPECT_EQ(av_cmp_q(shown, wanted), 0) << shown.num << ":" << shown.den;
        }
    }
}

TEST_F(FFmpegEngineAdapterSmoke, WritesWebPFromTheNamedImageEvenWhenTheNameLooksLikeASequence) {
    // "photo%d.png" would be read as photo1.png, photo2.png ... without care.
    quiltest::makeImage(dir / "photo%d.png", {.width = 40, .height = 30});
    quiltest::makeImage(dir / "photo1.png", {.width = 20, .height = 20});
    const fs::path output = dir / "photo%d.webp";
    adapter.convert(dir / "photo%d.png", output, optionsFor(TargetFormat::webpFFmpeg, 0.9, 32), std::nullopt);

    quilconvert::VipsRuntime::ensureStarted();
    const vips::VImage image = vips::VImage::new_from_file(output.c_str());
    EXPECT_EQ(image.width(), 32);
    EXPECT_EQ(image.height(), 24);
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(output, 2, 2),
                                     quiltest::quadrantColour(quiltest::Quadrant::topLeft, false)));
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"photo%d.png", "photo%d.webp", "photo1.png"}));
}

namespace {

// The mean absolute difference per channel (0-255) of two pictures of one size, each read as
// sRGB: a file that carries a profile is converted through it first.
double meanDifference(const fs::path& a, const fs::path& b) {
    const auto inSRGB = [](const fs::path& path) {
        vips::VImage image = vips::VImage::new_from_file(path.c_str());
        if (image.get_typeof(VIPS_META_ICC_NAME)) {
            image = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true));
        } else if (image.interpretation() != VIPS_INTERPRETATION_sRGB) {
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        }
        return image.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_DOUBLE);
    };
    const vips::VImage first = inSRGB(a);
    const vips::VImage second = inSRGB(b);
    if (first.width() != second.width() || first.height() != second.height()) {
        return 255.0;
    }
    return (first - second).abs().avg();
}

} // namespace

TEST_F(FFmpegEngineAdapterSmoke, StillImagesBecomeWebPAsTheNativeEngineSeesThem) {
    quilconvert::VipsRuntime::ensureStarted();
    quiltest::TempDir temporaryFolder;
    const quiltest::ScopedEnv temporary("TMPDIR", temporaryFolder.path().c_str());
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const auto image = [](quiltest::ImageSpec spec) {
        return [spec](const fs::path& path) { quiltest::makeImage(path, spec); };
    };
    for (const Case& c : std::vector<Case>{
             // ffmpeg reads a HEIF as a QuickTime movie and fails.
             {"phone.heic", [](const fs::path& path) { quiltest::makeHeicPhoto(path, 64, 48); }},
             // ffmpeg ignores the profile: wrong colours.
             {"wide-gamut.png", image({.iccProfile = "p3"})},
             {"print.jpg", image({.iccProfile = "cmyk"})},
             // ffmpeg ignores the EXIF orientation.
             {"turned.jpg", image({.orientation = 6})},
             // ffmpeg shows a raw file's preview.
             {"camera.dng", [](const fs::path& path) { quiltest::makeDng(path, 64, 48, 6); }}}) {
        SCOPED_TRACE(c.name);
        c.make(dir / c.name);
        const fs::path native = dir / "native.jpg";
        const fs::path webp = dir / "out" / "photo.webp";
        quilconvert::NativeImageEngine().convert(dir / c.name, native,
                                                 optionsFor(TargetFormat::jpg, 0.95, std::nullopt));
        ProgressLog progress;
        adapter.convert(dir / c.name, webp, optionsFor(TargetFormat::webpFFmpeg, 0.95, std::nullopt), std::nullopt,
                        progress.callback());
        EXPECT_LT(meanDifference(native, webp), 4.0);
        EXPECT_EQ(progress.snapshot(), (std::vector<double>{0.05, 1.0}));
        EXPECT_EQ(quiltest::folderEntries(dir / "out"), (std::vector<std::string>{"photo.webp"}));
        EXPECT_TRUE(quiltest::folderEntries(temporaryFolder.path()).empty()) << "the pipe and its folder are removed";
    }
}

TEST_F(FFmpegEngineAdapterSmoke, AWebPKeepsTheMetadataOfItsStillSourceWhenAsked) {
    quiltest::makeImage(dir / "turned.jpg", {.orientation = 6, .cameraExif = true, .gps = true});
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "stripped" : "kept");
        const fs::path webp = dir / (strip ? "stripped.webp" : "kept.webp");
        adapter.convert(dir / "turned.jpg", webp, optionsFor(TargetFormat::webpFFmpeg, 0.9, std::nullopt, strip),
                        std::nullopt);
        const auto exif = quiltest::readExif(webp);
        EXPECT_EQ(exif.count("Exif.GPSInfo.GPSLatitude"), strip ? 0u : 1u);
        EXPECT_EQ(exif.count("Exif.Image.Make"), strip ? 0u : 1u);
        if (!strip) {
            EXPECT_EQ(exif.at("Exif.Image.Orientation"), "1") << "the pixels are upright";
        }
        EXPECT_EQ(quilconvert::MediaInspectorService().inspectImage(webp).hasExifOrGPS, !strip);
    }
}

// WebP holds 16383 px a side, but ffmpeg takes no picture of about 268 megapixels or more: such a
// picture is refused before anything is written, in words that say so.
TEST_F(FFmpegEngineAdapterSmoke, APictureTooLargeForFFmpegIsRefusedBeforeAnythingIsWritten) {
    vips::VImage::black(16383, 16256)
        .pngsave((dir / "wide.png").c_str(), vips::VImage::option()->set("compression", 1));
    try {
        adapter.convert(dir / "wide.png", dir / "out" / "wide.webp",
                        optionsFor(TargetFormat::webpFFmpeg, 0.8, std::nullopt), std::nullopt);
        FAIL() << "converted a picture ffmpeg does not take";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.description(quilkit::QuilLanguage::en),
                  "The picture does not fit the target format: WebP is written here by ffmpeg, which takes no "
                  "picture this large; this one is 16383 x 16256 px.");
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(FFmpegEngineAdapterSmoke, AnUnreadableStillImageFailsBeforeAnythingIsWritten) {
    quiltest::writeFile(dir / "notes.jpg", "not a picture\n");
    try {
        adapter.convert(dir / "notes.jpg", dir / "out" / "notes.webp", optionsFor(TargetFormat::webpFFmpeg),
                        std::nullopt);
        FAIL() << "converted a text file";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::invalidImageSource);
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(FFmpegEngineAdapterSmoke, AnAnimatedGIFKeepsItsFrames) {
    quiltest::makeClip(dir / "loop.gif", {.seconds = 0.5, .width = 32, .height = 24, .fps = 10,
                                          .videoCodec = "gif", .audioChannels = 0});
    const fs::path webp = dir / "loop.webp";
    adapter.convert(dir / "loop.gif", webp, optionsFor(TargetFormat::webpFFmpeg, 0.8, std::nullopt), std::nullopt);
    const vips::VImage written = vips::VImage::new_from_file(webp.c_str());
    ASSERT_TRUE(written.get_typeof(VIPS_META_N_PAGES));
    EXPECT_GT(written.get_int(VIPS_META_N_PAGES), 1);
}

TEST_F(FFmpegEngineAdapterSmoke, AWebMsTransparencyStaysWhereTheTargetHoldsIt) {
    // Left half clear, right half opaque red; libvpx stores the clear part beside the picture.
    struct Case {
        std::string encoder;
        TargetFormat target;
        std::string extension;
    };
    for (const Case& c : std::vector<Case>{{"libvpx-vp9", TargetFormat::webpFFmpeg, "webp"},
                                           {"libvpx-vp9", TargetFormat::webmFFmpeg, "webm"},
                                           {"libvpx", TargetFormat::webpFFmpeg, "webp"},
                                           {"libvpx", TargetFormat::webmFFmpeg, "webm"}}) {
        SCOPED_TRACE(c.encoder + " to " + c.extension);
        const fs::path clip = dir / (c.encoder + ".webm");
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "color=c=red:s=64x48:r=10:d=0.4,format=rgba,geq=r=255:g=0:b=0:a='if(lt(X,32),0,255)'",
                                        "-c:v", c.encoder, "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", clip.string()}),
                  0);
        const fs::path output = dir / "out" / (c.encoder + "." + c.extension);
        adapter.convert(clip, output, optionsFor(c.target, 0.8, std::nullopt), 0.4);
        fs::path picture = output;
        if (c.target == TargetFormat::webmFFmpeg) {
            picture = dir / "out" / (c.encoder + "-first.png");
            ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-c:v", "libvpx-vp9", "-i",
                                            output.string(), "-frames:v", "1", picture.string()}),
                      0);
        }
        EXPECT_LE(quiltest::pixelAt(picture, 8, 24).a, 8);
        const quiltest::Rgba opaque = quiltest::pixelAt(picture, 56, 24);
        EXPECT_GE(opaque.a, 247);
        EXPECT_TRUE(quiltest::nearColour(opaque, {255, 0, 0, 255}));
    }
}

TEST_F(FFmpegEngineAdapterSmoke, AnFFmpegWithoutLibvpxDecodersStillConvertsATransparentWebM) {
    const fs::path clip = dir / "clear.webm";
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=red:s=64x48:r=10:d=0.4,format=rgba,geq=r=255:g=0:b=0:a='if(lt(X,32),0,255)'",
                                    "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", clip.string()}),
              0);
    // Refuses to be asked for a libvpx decoder, as a build without them does; ffmpeg otherwise.
    const fs::path fake = writeFakeFFmpeg(dir.path(), "for a; do case \"$a\" in -i) break;; libvpx*) "
                                                      "echo \"Unknown decoder '$a'\" >&2; exit 1;; esac; done\n"
                                                      "exec ffmpeg \"$@\"");
    const fs::path output = dir / "out" / "clear.webp";
    adapterRunning(fake).convert(clip, output, optionsFor(TargetFormat::webpFFmpeg, 0.8, std::nullopt), 0.4);
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(output, 56, 24), {255, 0, 0, 255}));
}

TEST_F(FFmpegEngineAdapterSmoke, AnAnimatedGIFWhoseFramesFFmpegRefusesIsNamedDamaged) {
    quiltest::writeFile(dir / "inside.gif", quiltest::gifWithFramesAt(3, 3));
    adapter.convert(dir / "inside.gif", dir / "inside.webp", optionsFor(TargetFormat::webpFFmpeg), std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "inside.webp"));

    quiltest::writeFile(dir / "beyond.gif", quiltest::gifWithFramesAt(1000, 1000));
    try {
        adapter.convert(dir / "beyond.gif", dir / "out" / "beyond.webp", optionsFor(TargetFormat::webpFFmpeg),
                        std::nullopt);
        FAIL() << "converted frames ffmpeg cannot decode";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.description(quilkit::QuilLanguage::en),
                  "Could not read image data: beyond.gif is damaged; its picture data does not decode.");
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

namespace {

// Where the `index`-th packet of the first stream of `type` lies in `file`, as (offset, size).
std::pair<std::size_t, std::size_t> packetPlace(const fs::path& file, AVMediaType type, int index) {
    const auto input = quilconvert::LibavRuntime::openLocalInput(file);
    const int stream = av_find_best_stream(input.get(), type, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    std::pair<std::size_t, std::size_t> place{0, 0};
    int seen = 0;
    while (stream >= 0 && av_read_frame(input.get(), packet) >= 0) {
        const bool wanted = packet->stream_index == stream && seen++ == index;
        if (wanted) {
            place = {std::size_t(packet->pos), std::size_t(packet->size)};
        }
        av_packet_unref(packet);
        if (wanted) {
            break;
        }
    }
    av_packet_free(&packet);
    if (place.second == 0) {
        throw std::runtime_error("no such packet in " + file.string());
    }
    return place;
}

// Where the frames of an MPEG-1 Layer III file at 44.1 kHz start.
std::vector<std::size_t> mp3Frames(const std::string& bytes) {
    static constexpr int kilobits[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    std::vector<std::size_t> frames;
    std::size_t at = bytes.find("\xFF\xFB");
    while (at != std::string::npos && at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF &&
           (static_cast<unsigned char>(bytes[at + 1]) & 0xE0) == 0xE0) {
        const auto third = static_cast<unsigned char>(bytes[at + 2]);
        const int rate = kilobits[third >> 4];
        if (rate == 0) {
            break;
        }
        frames.push_back(at);
        at += static_cast<std::size_t>(144 * rate * 1000 / 44100 + ((third >> 1) & 1));
    }
    return frames;
}

// Writes `name` in `folder`: three seconds of Ogg Vorbis whose sound pages (not the headers'
// nor the last) fail their checksums. It opens as any other; ffmpeg reads it only in part.
fs::path writeOggFailingItsChecksums(const fs::path& folder, const std::string& name) {
    const fs::path whole = folder / ("whole-" + name);
    if (quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                              "sine=f=440:r=22050:d=3", "-c:a", "libvorbis", whole.string()}) != 0) {
        throw std::runtime_error("ffmpeg did not write " + whole.string());
    }
    std::string ogg = quiltest::readFile(whole);
    std::vector<std::size_t> pages;
    for (std::size_t at = ogg.find("OggS"); at != std::string::npos; at = ogg.find("OggS", at + 1)) {
        pages.push_back(at);
    }
    if (pages.size() < 4) {
        throw std::runtime_error("too few Ogg pages in " + whole.string());
    }
    for (std::size_t page = 2; page + 1 < pages.size(); ++page) {
        ogg[pages[page] + 22] = static_cast<char>(ogg[pages[page] + 22] ^ 0x5A); // its CRC
    }
    fs::remove(whole);
    quiltest::writeFile(folder / name, ogg);
    return folder / name;
}

int runningFFmpegPrints(const fs::path& source, const fs::path& output, std::string& errors) {
    const auto result = quilkit::QuilProcessRunner::run(
        *FFmpegEngineAdapter().executableURL(),
        {"-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-i", source.string(), output.string()}, std::nullopt,
        std::nullopt, false, nullptr);
    errors = result.stderrString();
    return result.exitCode;
}

} // namespace

TEST_F(FFmpegEngineAdapterSmoke, SlightlyDamagedSourcesConvertAsFFmpegConvertsThem) {
    // An MP3 with stray bytes where its third frame's header should be.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=3", "-c:a", "libmp3lame",
                                    "-b:a", "128k", (dir / "song.mp3").string()}),
              0);
    std::string song = quiltest::readFile(dir / "song.mp3");
    const std::vector<std::size_t> frames = mp3Frames(song);
    ASSERT_GT(frames.size(), 10u);
    song.insert(frames[3], "JUNKJUNKJUNK");
    quiltest::writeFile(dir / "stray.mp3", song);

    // H.264 whose thirtieth picture (not a key frame) has one broken slice.
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 3, .width = 320, .height = 240, .fps = 25});
    std::string clip = quiltest::readFile(dir / "clip.mp4");
    const auto [slice, sliceSize] = packetPlace(dir / "clip.mp4", AVMEDIA_TYPE_VIDEO, 30);
    for (std::size_t i = slice + 12; i + 8 < slice + sliceSize; ++i) {
        clip[i] = static_cast<char>((i * 97 + 13) & 0xFF);
    }
    quiltest::writeFile(dir / "broken-slice.mp4", clip);

    // An AVI whose fortieth AC-3 frame was cut short: its chunk ends early, filler follows.
    quiltest::makeClip(dir / "film.avi", {.seconds = 3, .width = 320, .height = 240, .fps = 25,
                                          .videoCodec = "mpeg4", .audioCodec = "ac3"});
    std::string film = quiltest::readFile(dir / "film.avi");
    const auto [frame, frameSize] = packetPlace(dir / "film.avi", AVMEDIA_TYPE_AUDIO, 40);
    ASSERT_EQ(film.substr(frame - 8, 4), "01wb");
    const std::size_t kept = frameSize * 2 / 3;
    for (int i = 0; i < 4; ++i) {
        film[frame - 4 + std::size_t(i)] = static_cast<char>((kept >> (8 * i)) & 0xFF);
    }
    for (std::size_t i = frame + kept; i < frame + frameSize; ++i) {
        film[i] = "JUNK"[(i - frame - kept) % 4];
    }
    quiltest::writeFile(dir / "short-frame.avi", film);

    struct Case {
        std::string source;
        TargetFormat target;
        std::string extension;
        double seconds;
    };
    for (const Case& c : std::vector<Case>{{"stray.mp3", TargetFormat::mp3FFmpeg, "mp3", 3.0},
                                           {"broken-slice.mp4", TargetFormat::webmFFmpeg, "webm", 3.0},
                                           {"short-frame.avi", TargetFormat::webmFFmpeg, "webm", 3.0}}) {
        SCOPED_TRACE(c.source);
        // ffmpeg itself complains and converts the file.
        std::string said;
        ASSERT_EQ(runningFFmpegPrints(dir / c.source, dir / ("by-ffmpeg." + c.extension), said), 0);
        EXPECT_NE(said, "") << "the source is not damaged enough to show anything";
        const fs::path output = dir / "out" / ("converted." + c.extension);
        EXPECT_NO_THROW(adapter.convert(dir / c.source, output, optionsFor(c.target, 0.5, 320), c.seconds));
        const auto kind = c.target == TargetFormat::mp3FFmpeg ? quilconvert::OutputVerifier::StreamKind::audio
                                                              : quilconvert::OutputVerifier::StreamKind::video;
        EXPECT_EQ(quilconvert::OutputVerifier::problem(output, kind, c.seconds), std::nullopt);
    }
}

// Sources whose stated times go back: the converted file's own times must still only go forward,
// stream by stream, or readers reject it.
TEST_F(FFmpegEngineAdapterSmoke, SourcesWhoseTimesGoBackConvertWithTimesGoingForward) {
    // A stretch of a FLAC written twice: its frame headers number frames already past.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=440:r=22050:d=1",
                                    (dir / "song.flac").string()}),
              0);
    std::string song = quiltest::readFile(dir / "song.flac");
    const std::size_t middle = song.size() / 2;
    ASSERT_GT(song.size(), middle + 4096);
    song.insert(middle + 4096, song.substr(middle, 4096));
    quiltest::writeFile(dir / "repeated.flac", song);

    // An MP3 whose middle frames state half the sample rate of the rest, as a damaged frame
    // header does: ffmpeg restarts its filters at each change.
    const auto mp3At = [&](const std::string& rate, const std::string& seconds, const std::string& name) {
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                        "sine=f=440:r=" + rate + ":d=" + seconds, "-c:a", "libmp3lame",
                                        "-write_xing", "0", "-id3v2_version", "0", (dir / name).string()}),
                  0);
    };
    mp3At("22050", "1", "full.mp3");
    mp3At("11025", "0.5", "half.mp3");
    const std::string full = quiltest::readFile(dir / "full.mp3");
    quiltest::writeFile(dir / "rate-change.mp3", full + quiltest::readFile(dir / "half.mp3") + full);

    // A live Matroska clip (no sizes, no index) with one of its clusters stored twice, so both
    // streams state times already past.
    ASSERT_EQ(quiltest::runProgram({"sh", "-c",
                                    "ffmpeg -nostdin -v error -f lavfi -i testsrc=s=64x48:r=10:d=2 -f lavfi -i "
                                    "sine=f=440:r=22050:d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a "
                                    "libvorbis -cluster_time_limit 300 -f matroska - > '" +
                                        (dir / "live.mkv").string() + "'"}),
              0);
    const std::string live = quiltest::readFile(dir / "live.mkv");
    const std::string cluster = "\x1F\x43\xB6\x75";
    std::vector<std::size_t> clusters;
    for (std::size_t at = live.find(cluster); at != std::string::npos; at = live.find(cluster, at + 1)) {
        clusters.push_back(at);
    }
    ASSERT_GE(clusters.size(), 4u);
    quiltest::writeFile(dir / "repeated.mkv", live.substr(0, clusters[3]) +
                                                  live.substr(clusters[2], clusters[3] - clusters[2]) +
                                                  live.substr(clusters[3]));

    struct Case {
        std::string source;
        TargetFormat target;
        std::string extension;
        double seconds;
    };
    for (const Case& c : std::vector<Case>{{"repeated.flac", TargetFormat::mkvFFmpeg, "mkv", 1.0},
                                           {"repeated.flac", TargetFormat::webmFFmpeg, "webm", 1.0},
                                           {"rate-change.mp3", TargetFormat::mkvFFmpeg, "mkv", 2.5},
                                           {"rate-change.mp3", TargetFormat::webmFFmpeg, "webm", 2.5},
                                           {"repeated.mkv", TargetFormat::mkvFFmpeg, "mkv", 2.0},
                                           {"repeated.mkv", TargetFormat::webmFFmpeg, "webm", 2.0}}) {
        SCOPED_TRACE(c.source + " to " + c.extension);
        const fs::path output = dir / "out" / ("converted." + c.extension);
        ASSERT_NO_THROW(adapter.convert(dir / c.source, output, optionsFor(c.target, 0.5, 320), c.seconds));
        quilconvert::FormatInputPtr input = quilconvert::LibavRuntime::openLocalInput(output);
        AVPacket* packet = av_packet_alloc();
        std::vector<std::int64_t> last(input->nb_streams, AV_NOPTS_VALUE);
        int backwards = 0;
        while (av_read_frame(input.get(), packet) >= 0) {
            std::int64_t& previous = last[static_cast<std::size_t>(packet->stream_index)];
            if (previous != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->dts <= previous) {
                ++backwards;
            }
            previous = packet->dts;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        EXPECT_EQ(backwards, 0);
    }
    // Healthy clips whose streams start late on the file's clock keep their length: nothing
    // that puts times in order may shift them.
    quiltest::makeClip(dir / "plain.mpg",
                       {.seconds = 1, .width = 64, .height = 48, .fps = 10, .videoCodec = "mpeg2video", .audioCodec = "mp2"});
    for (const auto& [target, extension] : std::vector<std::pair<TargetFormat, std::string>>{
             {TargetFormat::mkvFFmpeg, "mkv"}, {TargetFormat::webmFFmpeg, "webm"}}) {
        SCOPED_TRACE("plain.mpg to " + extension);
        const fs::path output = dir / "out" / ("plain." + extension);
        ASSERT_NO_THROW(adapter.convert(dir / "plain.mpg", output, optionsFor(target, 0.5, 320), 1.0));
        const quilconvert::FormatInputPtr input = quilconvert::LibavRuntime::openLocalInput(output);
        EXPECT_NEAR(double(input->duration) / AV_TIME_BASE, 1.0, 0.1);
    }
}

// Sources ffmpeg reads only in part, complaining as it goes: what it writes falls short, and the
// words for that name the source, on ffmpeg's path and the in-process one alike.
TEST_F(FFmpegEngineAdapterSmoke, SourcesThatDoNotDecodeWholeAreNamedDamaged) {
    // An M4A whose AAC frames from the fourth on, half of its sound, lie under a run of 0xFF bytes.
    quiltest::makeClip(dir / "song.m4a", {.seconds = 3, .width = 0, .audioCodec = "aac"});
    std::string song = quiltest::readFile(dir / "song.m4a");
    const std::size_t frame = packetPlace(dir / "song.m4a", AVMEDIA_TYPE_AUDIO, 3).first;
    const std::size_t moov = song.find("moov");
    ASSERT_NE(moov, std::string::npos);
    ASSERT_GT(moov, frame);
    // half of it: more and ffmpeg gives up on the file for its rate of errors
    const std::size_t ruined = (moov - frame) / 2;
    song.replace(frame, ruined, std::string(ruined, '\xFF'));
    quiltest::writeFile(dir / "ruined-frames.m4a", song);

    // An Ogg Vorbis file whose sound pages fail their checksums.
    writeOggFailingItsChecksums(dir.path(), "bad-checksums.ogg");

    struct Case {
        std::string source;
        TargetFormat target;
        bool inProcess;
    };
    for (const Case& c : std::vector<Case>{{"ruined-frames.m4a", TargetFormat::mkvFFmpeg, false},
                                           {"ruined-frames.m4a", TargetFormat::mp3FFmpeg, false},
                                           {"ruined-frames.m4a", TargetFormat::m4aAAC, true},
                                           {"bad-checksums.ogg", TargetFormat::mp3FFmpeg, false},
                                           {"bad-checksums.ogg", TargetFormat::webmFFmpeg, false},
                                           {"bad-checksums.ogg", TargetFormat::wav, true}}) {
        SCOPED_TRACE(c.source + " to " + c.target.rawValue());
        std::string said;
        ASSERT_EQ(runningFFmpegPrints(dir / c.source, dir / "by-ffmpeg.wav", said), 0);
        EXPECT_NE(said, "") << "the source is not damaged enough to show anything";
        const fs::path output = dir / "out" / ("song." + c.target.fileExtension());
        try {
            convertOnItsPath(c.inProcess, dir / c.source, output, optionsFor(c.target), 3.0);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::damagedMedia(c.source)) << error.what();
        }
        EXPECT_TRUE(quiltest::folderEntries(dir / "out").empty());
    }
}

// A disk that refuses what ffmpeg writes (full, over quota) is what to say, whatever the source
// holds: ffmpeg says it mid-way and gives up, or says it of the file's end and exits with 0 over
// a file cut off. The source is not decoded whole to look for damage then, which on a long clip
// takes about as long as its conversion; after other failures it still is.
TEST_F(FFmpegEngineAdapterSmoke, ADiskThatRefusesTheOutputIsSaidWithoutDecodingTheSourceWhole) {
    // A source that decodes only in part: where it is decoded whole, it is named damaged.
    const fs::path source = writeOggFailingItsChecksums(dir.path(), "song.ogg");
    struct Case {
        std::string name, body;
        ConversionError::Kind kind;
        std::string says; // a part of the error's words
    };
    const std::vector<Case> cases{
        {"a full disk mid-way",
         "printf partial > \"$OUT\"\nprintf 'av_interleaved_write_frame(): No space left on device\\n' >&2\nexit 1",
         ConversionError::Kind::ffmpegFailed, "No space left on device"},
        {"a full disk at the file's end",
         "printf partial > \"$OUT\"\nprintf 'Error writing trailer of %s: No space left on device\\n' \"$OUT\" >&2\n"
         "exit 0",
         ConversionError::Kind::ffmpegFailed, "No space left on device"},
        {"a quota reached", "printf 'Error closing file out.mp3: Disk quota exceeded\\n' >&2\nexit 1",
         ConversionError::Kind::ffmpegFailed, "Disk quota exceeded"},
        {"a file larger than the disk takes", "printf 'av_interleaved_write_frame(): File too large\\n' >&2\nexit 1",
         ConversionError::Kind::ffmpegFailed, "File too large"},
        {"a decoder's failure",
         "printf 'Error while decoding stream #0:0: Invalid data found when processing input\\n' >&2\nexit 1",
         ConversionError::Kind::damagedMedia, "song.ogg"},
        {"a file cut off without a word", "printf partial > \"$OUT\"\nexit 0", ConversionError::Kind::damagedMedia,
         "song.ogg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fake = writeFakeFFmpeg(dir.path(), c.body);
        try {
            adapterRunning(fake).convert(source, dir / "out" / "song.mp3", optionsFor(TargetFormat::mp3FFmpeg), 3.0);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            const std::string words = error.description(quilkit::QuilLanguage::en);
            EXPECT_NE(words.find(c.says), std::string::npos) << words;
        }
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
    }
}

// A damaged header's time scale makes each frame of a clip last years; VP9's encoder cannot keep
// such a clock, and ffmpeg fails on it in the encoder's own words.
TEST_F(FFmpegEngineAdapterSmoke, AClipWhoseFramesLastYearsIsNamedDamaged) {
    quiltest::makeClip(dir / "clip.avi", {.seconds = 1, .width = 64, .height = 48, .fps = 10, .videoCodec = "mpeg4"});
    const std::string clip = quiltest::readFile(dir / "clip.avi");
    const std::size_t header = clip.find("strh");
    ASSERT_NE(header, std::string::npos);
    ASSERT_EQ(clip.substr(header + 8, 4), "vids");
    // The time scale, seconds per tick: each frame lasts about three years, then 6.8 years.
    for (const std::uint32_t scale : {1'000'000'001u, 0x7FFF'FFFEu}) {
        SCOPED_TRACE(scale);
        std::string damaged = clip;
        for (int byte = 0; byte < 4; ++byte) {
            damaged[header + 8 + 20 + byte] = static_cast<char>((scale >> (8 * byte)) & 0xFF);
        }
        quiltest::writeFile(dir / "years.avi", damaged);
        try {
            adapter.convert(dir / "years.avi", dir / "out" / "years.webm", optionsFor(TargetFormat::webmFFmpeg), 1.0);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::damagedMedia("years.avi")) << error.what();
        }
        EXPECT_TRUE(quiltest::folderEntries(dir / "out").empty());
    }
}

// An MP3 made only of free-format frame headers: a sound stream of no rate and no channels,
// none of whose frames decodes. Each path names the file damaged, not in libav's words.
TEST_F(FFmpegEngineAdapterSmoke, AnMP3OfEmptyFreeFormatFramesIsNamedDamaged) {
    // Enough of them (800 KB) that libav's probe finds no frame of sound and keeps the stream.
    std::string frames;
    for (int frame = 0; frame < 2000; ++frame) {
        frames += std::string("\xFF\xFB\x00\x00", 4) + std::string(412, '\0');
    }
    quiltest::writeFile(dir / "free.mp3", frames);
    struct Case {
        TargetFormat target;
        bool inProcess;
    };
    for (const Case& c : std::vector<Case>{{TargetFormat::wav, true},
                                           {TargetFormat::m4aAAC, true},
                                           {TargetFormat::mp3FFmpeg, false},
                                           {TargetFormat::mkvFFmpeg, false}}) {
        SCOPED_TRACE(c.target.rawValue());
        const fs::path output = dir / "out" / ("free." + c.target.fileExtension());
        try {
            convertOnItsPath(c.inProcess, dir / "free.mp3", output, optionsFor(c.target));
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::damagedMedia("free.mp3")) << error.what();
        }
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
    }
}

// A sound whose header lost its sample tables: ffmpeg writes nothing of it and still exits
// with 0.
TEST_F(FFmpegEngineAdapterSmoke, ASoundWithoutItsSampleTablesIsNamedDamaged) {
    quiltest::makeClip(dir / "song.m4a", {.width = 0, .audioCodec = "aac"});
    const std::string song = quiltest::readFile(dir / "song.m4a");
    for (const std::string table : {"stts", "stsc", "stco"}) {
        SCOPED_TRACE(table);
        std::string damaged = song;
        const std::size_t at = damaged.find(table);
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at + 8, 4, std::string(4, '\0')); // no entries
        const std::string name = "no-" + table + ".m4a";
        quiltest::writeFile(dir / name, damaged);
        try {
            adapter.convert(dir / name, dir / "out" / "song.mp3", optionsFor(TargetFormat::mp3FFmpeg), 0.4);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::damagedMedia(name)) << error.what();
        }
        // The empty track is seen in the source, before the output's folder is made.
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
    }
}

// An MP4 whose picture track's chunks all lie back at the file's start: every packet is the
// header's bytes, no frame decodes, and ffmpeg gives up unable to tell the picture's format.
// Every path that takes the picture names the file damaged, not in ffmpeg's words.
TEST_F(FFmpegEngineAdapterSmoke, AClipWhosePictureChunksLieInItsHeaderIsNamedDamaged) {
    quiltest::makeClip(dir / "clip.mp4", {.width = 64, .height = 48, .audioCodec = "aac"});
    std::string clip = quiltest::readFile(dir / "clip.mp4");
    // ffmpeg writes the picture's track first.
    const std::size_t table = clip.find("stco");
    ASSERT_NE(table, std::string::npos);
    const auto entries = static_cast<std::size_t>(
        quilconvert::bigEndian(reinterpret_cast<const unsigned char*>(clip.data()) + table + 8, 4));
    ASSERT_GT(entries, 0u);
    clip.replace(table + 12, 4 * entries, std::string(4 * entries, '\0'));
    quiltest::writeFile(dir / "header.mp4", clip);
    struct Case {
        TargetFormat target;
        bool inProcess;
    };
    for (const Case& c : {Case{TargetFormat::mkvFFmpeg, false}, Case{TargetFormat::webmFFmpeg, false},
                          Case{TargetFormat::mp4H264, true}}) {
        SCOPED_TRACE(c.target.rawValue());
        const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
        try {
            convertOnItsPath(c.inProcess, dir / "header.mp4", output, optionsFor(c.target));
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::damagedMedia("header.mp4")) << error.what();
        }
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
    }
}

// A whole Matroska clip whose segment states a length of thirty thousand years: its last
// picture is no slide held that long (ffmpeg would repeat it without end, the in-process
// writer refused the times), and nothing is missing from a whole file. ffmpeg reads the clip
// whole; it converts at its packets' length on every path.
TEST_F(FFmpegEngineAdapterSmoke, AWholeMatroskaClipStatingAnEndlessLengthConvertsAtItsPacketsLength) {
    quiltest::makeClip(dir / "clip.mkv", {.seconds = 0.4, .width = 64, .height = 48, .audioCodec = "aac"});
    std::string clip = quiltest::readFile(dir / "clip.mkv");
    // The segment's Duration, an 8-byte float in milliseconds.
    const std::size_t duration = clip.find("\x44\x89\x88");
    ASSERT_NE(duration, std::string::npos);
    const double endless = 1e15;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &endless, sizeof bits);
    for (int byte = 0; byte < 8; ++byte) {
        clip[duration + 3 + std::size_t(byte)] = static_cast<char>(bits >> (56 - 8 * byte));
    }
    quiltest::writeFile(dir / "endless.mkv", clip);
    ASSERT_GT(quiltest::probeMedia(dir / "endless.mkv").durationSeconds, 1e11);

    const auto timeline = quilconvert::OutputVerifier::sourceTimeline(dir / "endless.mkv");
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->heldPastPacketsSeconds, 0);
    EXPECT_EQ(timeline->missingSeconds, 0);
    // A hold of that length would run the ffmpeg case until the test's own limit.
    ASSERT_LT(timeline->heldPictureSeconds, 1);
    struct Case {
        TargetFormat target;
        bool inProcess;
    };
    for (const Case& c : {Case{TargetFormat::mkvFFmpeg, false}, Case{TargetFormat::mp4H264, true}}) {
        SCOPED_TRACE(c.target.rawValue());
        const fs::path output = dir / "out" / ("endless." + c.target.fileExtension());
        convertOnItsPath(c.inProcess, dir / "endless.mkv", output, optionsFor(c.target), 0.4);
        const quiltest::MediaProbe written = quiltest::probeMedia(output);
        EXPECT_TRUE(written.video);
        EXPECT_TRUE(written.audio);
        EXPECT_LT(written.durationSeconds, 2.0);
    }
}

// A WebM cut off inside its one cluster's header: Matroska's reader gives up on it with
// "Input/output error", as the system says it of a failing disk. ffmpeg's and the in-process
// paths alike name the file damaged, not in those words.
TEST_F(FFmpegEngineAdapterSmoke, AWebMCutInsideItsClusterHeaderIsNamedDamaged) {
    quiltest::makeClip(dir / "clip.webm", {.seconds = 1, .width = 64, .height = 48, .videoCodec = "libvpx-vp9",
                                           .audioCodec = "libopus"});
    const std::string clip = quiltest::readFile(dir / "clip.webm");
    const std::size_t cluster = clip.find("\x1F\x43\xB6\x75");
    ASSERT_NE(cluster, std::string::npos);
    for (const std::size_t into : {1u, 2u, 3u}) {
        const std::string name = "cut-" + std::to_string(into) + ".webm";
        quiltest::writeFile(dir / name, clip.substr(0, cluster + into));
        std::string said;
        ASSERT_NE(runningFFmpegPrints(dir / name, dir / "by-ffmpeg.wav", said), 0) << "ffmpeg decodes " << name;
        struct Case {
            TargetFormat target;
            bool inProcess;
        };
        for (const Case& c : {Case{TargetFormat::mkvFFmpeg, false}, Case{TargetFormat::mp3FFmpeg, false},
                              Case{TargetFormat::mp4H264, true}, Case{TargetFormat::wav, true}}) {
            SCOPED_TRACE(name + " to " + c.target.rawValue());
            const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
            try {
                convertOnItsPath(c.inProcess, dir / name, output, optionsFor(c.target));
                ADD_FAILURE() << "converted";
            } catch (const ConversionError& error) {
                EXPECT_EQ(error, ConversionError::damagedMedia(name)) << error.what();
            }
            EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
        }
    }
}

// An MP4 whose sound track's sample-size box states a size that runs past its track (or none):
// libav drops the track's packets ("missing mandatory atoms") and ffmpeg writes the picture alone
// with exit status 0. The track states a length of sound nobody can read: the file is damaged on
// every path, never converted without its sound.
TEST_F(FFmpegEngineAdapterSmoke, AClipWhoseSoundTrackListsNoPacketIsNamedDamagedOnEveryPath) {
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 1, .width = 64, .height = 48, .fps = 10});
    const std::string clip = quiltest::readFile(dir / "clip.mp4");
    // The second track is the sound.
    const std::size_t first = clip.find("stsz");
    ASSERT_NE(first, std::string::npos);
    const std::size_t box = clip.find("stsz", first + 4) - 4;
    ASSERT_NE(box, std::string::npos - 4);
    const auto bigEndian = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    struct Variant {
        std::string name;
        std::uint32_t size;
    };
    const auto stated = static_cast<std::uint32_t>(static_cast<unsigned char>(clip[box]) << 24 |
                                                   static_cast<unsigned char>(clip[box + 1]) << 16 |
                                                   static_cast<unsigned char>(clip[box + 2]) << 8 |
                                                   static_cast<unsigned char>(clip[box + 3]));
    for (const Variant& v : {Variant{"size-0.mp4", 0}, Variant{"one-past.mp4", stated + 1},
                             Variant{"past-file.mp4", stated + 8 * static_cast<std::uint32_t>(clip.size())},
                             Variant{"all-ones.mp4", 0xFFFFFFFFu}}) {
        std::string damaged = clip;
        damaged.replace(box, 4, bigEndian(v.size));
        quiltest::writeFile(dir / v.name, damaged);
        std::string said;
        runningFFmpegPrints(dir / v.name, dir / "by-ffmpeg.mkv", said);
        EXPECT_NE(said.find("missing mandatory atoms"), std::string::npos) << v.name << ": " << said;
        struct Case {
            TargetFormat target;
            bool inProcess;
        };
        for (const Case& c : {Case{TargetFormat::mkvFFmpeg, false}, Case{TargetFormat::webmFFmpeg, false},
                              Case{TargetFormat::mp3FFmpeg, false}, Case{TargetFormat::mp4H264, true},
                              Case{TargetFormat::m4aAAC, true}}) {
            SCOPED_TRACE(v.name + " to " + c.target.rawValue());
            const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
            try {
                convertOnItsPath(c.inProcess, dir / v.name, output, optionsFor(c.target));
                ADD_FAILURE() << "converted";
            } catch (const ConversionError& error) {
                EXPECT_EQ(error, ConversionError::damagedMedia(v.name)) << error.what();
            }
            EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
        }
    }
}

// A clip whose sound track holds no packet at all, as ffmpeg writes one whose sound ended before
// it began: Matroska keeps the track's entry, which states no sound of its own (libav lends the
// track the file's length), and a fragmented MP4 the track, which no fragment holds (libav lends
// it the file's span as exactly as an MP4 track that lost its sample table; the file's own boxes
// tell the two apart). ffmpeg decodes both whole: each converts to a picture target on every
// path, as the picture alone, and to a sound target is refused for holding no sound.
TEST_F(FFmpegEngineAdapterSmoke, AClipWhoseSoundTrackIsEmptyAsWrittenConvertsOnEveryPath) {
    struct Source {
        std::string name;
        Args muxing;
    };
    for (const Source& source : {Source{"empty-sound.mkv", {}},
                                 Source{"empty-sound.mp4", {"-movflags", "frag_keyframe+empty_moov"}}}) {
        ASSERT_EQ(quiltest::runProgram(concat({{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "testsrc=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=d=1", "-map",
                                                "0", "-map", "1", "-af", "atrim=start=5", "-c:v", "libx264", "-preset",
                                                "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                               source.muxing,
                                               {(dir / source.name).string()}})),
                  0);
        ASSERT_EQ(streams(dir / source.name).size(), 2u) << source.name;
        std::string said;
        ASSERT_EQ(runningFFmpegPrints(dir / source.name, dir / "by-ffmpeg.mkv", said), 0);
        EXPECT_EQ(said, "");
        struct Case {
            TargetFormat target;
            bool inProcess;
        };
        for (const Case& c : {Case{TargetFormat::mkvFFmpeg, false}, Case{TargetFormat::webmFFmpeg, false},
                              Case{TargetFormat::mp4H264, true}, Case{TargetFormat::movProRes, true}}) {
            SCOPED_TRACE(source.name + " to " + c.target.rawValue());
            const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
            try {
                convertOnItsPath(c.inProcess, dir / source.name, output, optionsFor(c.target));
            } catch (const ConversionError& error) {
                ADD_FAILURE() << error.what();
            }
            const auto seconds = quilconvert::OutputVerifier::sourceDuration(
                output, quilconvert::OutputVerifier::StreamKind::video);
            ASSERT_TRUE(seconds.has_value());
            EXPECT_NEAR(*seconds, 1.0, 0.25);
            fs::remove_all(dir / "out");
        }
        // A sound file of it has nothing to hold, said so, not that the clip is damaged.
        for (const Case& c : {Case{TargetFormat::mp3FFmpeg, false}, Case{TargetFormat::m4aAAC, true},
                              Case{TargetFormat::wav, true}}) {
            SCOPED_TRACE(source.name + " to " + c.target.rawValue());
            const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
            try {
                convertOnItsPath(c.inProcess, dir / source.name, output, optionsFor(c.target));
                ADD_FAILURE() << "converted";
            } catch (const ConversionError& error) {
                EXPECT_EQ(error, ConversionError::noAudioTrack()) << error.what();
            }
            EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
            fs::remove_all(dir / "out");
        }
    }
}

// A fragmented MP4 whose sound track's fragments state samples that lie past the file's end:
// the track states sound nobody can read, which ffmpeg leaves out without a word. Whatever its
// boxes say of fragments, it is damaged on every path, as an MP4 track that lost its sample
// table is.
TEST_F(FFmpegEngineAdapterSmoke, AFragmentedClipWhoseSoundFragmentsPointPastTheFileIsNamedDamaged) {
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                                    "frag_keyframe+empty_moov", (dir / "clip.mp4").string()}),
              0);
    std::string clip = quiltest::readFile(dir / "clip.mp4");
    const auto number = [&](std::size_t at) {
        return std::uint32_t(static_cast<unsigned char>(clip[at])) << 24 |
               std::uint32_t(static_cast<unsigned char>(clip[at + 1])) << 16 |
               std::uint32_t(static_cast<unsigned char>(clip[at + 2])) << 8 |
               std::uint32_t(static_cast<unsigned char>(clip[at + 3]));
    };
    // Each run of the sound track (ID 2) is moved far past the end of the file.
    int moved = 0;
    for (std::size_t header = clip.find("tfhd"); header != std::string::npos; header = clip.find("tfhd", header + 4)) {
        const std::size_t run = clip.find("trun", header);
        ASSERT_NE(run, std::string::npos);
        ASSERT_TRUE(number(run + 4) & 1) << "the run states no data offset";
        if (number(header + 8) == 2) {
            clip.replace(run + 12, 4, std::string("\x7f\xff\xff\xf0", 4));
            ++moved;
        }
    }
    ASSERT_GT(moved, 0);
    quiltest::writeFile(dir / "lost-sound.mp4", clip);
    struct Case {
        TargetFormat target;
        bool inProcess;
    };
    for (const Case& c : {Case{TargetFormat::mkvFFmpeg, false}, Case{TargetFormat::mp3FFmpeg, false},
                          Case{TargetFormat::mp4H264, true}, Case{TargetFormat::m4aAAC, true}}) {
        SCOPED_TRACE(c.target.rawValue());
        const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
        try {
            convertOnItsPath(c.inProcess, dir / "lost-sound.mp4", output, optionsFor(c.target));
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::damagedMedia("lost-sound.mp4")) << error.what();
        }
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
    }
}

namespace {

// The loudest sample of a file's sound, 0 to 1 (0 for silence, or for no sound at all).
double soundPeak(const fs::path& file) {
    const auto input = quilconvert::LibavRuntime::openLocalInput(file);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        return 0;
    }
    const auto decoder = quilconvert::LibavRuntime::openDecoder(*input->streams[index], 1);
    const quilconvert::PacketPtr packet(av_packet_alloc());
    const quilconvert::FramePtr frame(av_frame_alloc());
    double peak = 0;
    const auto take = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const auto format = static_cast<AVSampleFormat>(frame->format);
            const bool planar = av_sample_fmt_is_planar(format);
            const int channels = frame->ch_layout.nb_channels;
            const int perPlane = planar ? frame->nb_samples : frame->nb_samples * channels;
            for (int plane = 0; plane < (planar ? channels : 1); ++plane) {
                const std::uint8_t* data = frame->extended_data[plane];
                for (int i = 0; i < perPlane; ++i) {
                    double value = 0;
                    switch (av_get_packed_sample_fmt(format)) {
                    case AV_SAMPLE_FMT_FLT: value = reinterpret_cast<const float*>(data)[i]; break;
                    case AV_SAMPLE_FMT_DBL: value = reinterpret_cast<const double*>(data)[i]; break;
                    case AV_SAMPLE_FMT_S16: value = reinterpret_cast<const std::int16_t*>(data)[i] / 32768.0; break;
                    case AV_SAMPLE_FMT_S32: value = reinterpret_cast<const std::int32_t*>(data)[i] / 2147483648.0; break;
                    default: ADD_FAILURE() << "sample format " << av_get_sample_fmt_name(format); return;
                    }
                    peak = std::max(peak, std::abs(value));
                }
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            take();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    return peak;
}

} // namespace

// A clip whose first sound track holds no packet while its second holds a tone, as ffmpeg writes
// one into Matroska or a fragmented MP4 where one track's sound ended before the clip began.
// ffmpeg's own choice takes the tone; every path does the same, in process as through ffmpeg,
// rather than take the empty track and write no sound, silence, or nothing at all.
TEST_F(FFmpegEngineAdapterSmoke, AClipWhoseFirstSoundTrackIsEmptyGivesTheSecondsSoundOnEveryPath) {
    for (const std::string name : {"second-sound.mkv", "second-sound.mp4"}) {
        const Args muxing = name.ends_with(".mp4") ? Args{"-movflags", "frag_keyframe+empty_moov"} : Args{};
        ASSERT_EQ(quiltest::runProgram(concat(
                      {{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=f=440:d=1", "-filter_complex",
                        "[1]asplit[a][b];[a]atrim=start=5[empty]", "-map", "0:v", "-map", "[empty]", "-map", "[b]",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                       muxing,
                       {(dir / name).string()}})),
                  0);
        ASSERT_EQ(streams(dir / name).size(), 3u) << name;
        struct Case {
            TargetFormat target;
            bool inProcess;
        };
        for (const Case& c : {Case{TargetFormat::mp4H264, true}, Case{TargetFormat::mp4HEVC, true},
                              Case{TargetFormat::movProRes, true}, Case{TargetFormat::m4aAAC, true},
                              Case{TargetFormat::wav, true}, Case{TargetFormat::mkvFFmpeg, false},
                              Case{TargetFormat::mp3FFmpeg, false}}) {
            SCOPED_TRACE(name + " to " + c.target.rawValue());
            const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
            try {
                convertOnItsPath(c.inProcess, dir / name, output, optionsFor(c.target));
            } catch (const ConversionError& error) {
                ADD_FAILURE() << error.what();
                continue;
            }
            const auto seconds =
                quilconvert::OutputVerifier::sourceDuration(output, quilconvert::OutputVerifier::StreamKind::audio);
            ASSERT_TRUE(seconds.has_value());
            EXPECT_NEAR(*seconds, 1.0, 0.25);
            // The tone is an eighth of full scale.
            EXPECT_GT(soundPeak(output), 0.05);
            fs::remove_all(dir / "out");
        }
    }
}

// A Matroska clip whose picture track holds no frame while its sound track holds a tone (the
// track entry kept, every block of it gone): ffmpeg reads the sound alone and gives up on the
// picture, whose format it cannot tell. A target that takes sound alone gets the tone, in process
// as through ffmpeg; one that needs a picture says the clip has none, on every path, rather than
// ffmpeg's words about its filters or "damaged".
TEST_F(FFmpegEngineAdapterSmoke, AClipWhosePictureTrackHoldsNoFrameGivesItsSoundOrSaysItHasNoPicture) {
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bsf:v",
                                    "noise=dropamount=1", "-c:a", "aac", (dir / "no-picture.mkv").string()}),
              0);
    ASSERT_EQ(streams(dir / "no-picture.mkv").size(), 2u);
    struct Case {
        TargetFormat target;
        bool inProcess;
        bool converts;
    };
    for (const Case& c : {Case{TargetFormat::mkvFFmpeg, false, true}, Case{TargetFormat::webmFFmpeg, false, true},
                          Case{TargetFormat::mp3FFmpeg, false, true}, Case{TargetFormat::m4aAAC, true, true},
                          Case{TargetFormat::wav, true, true}, Case{TargetFormat::webpFFmpeg, false, false},
                          Case{TargetFormat::gif, true, false}, Case{TargetFormat::mp4H264, true, false},
                          Case{TargetFormat::movProRes, true, false}}) {
        SCOPED_TRACE(c.target.rawValue());
        const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
        try {
            convertOnItsPath(c.inProcess, dir / "no-picture.mkv", output, optionsFor(c.target));
            EXPECT_TRUE(c.converts) << "converted";
        } catch (const ConversionError& error) {
            EXPECT_FALSE(c.converts) << error.what();
            EXPECT_EQ(error, ConversionError::noVideoTrack()) << error.what();
        }
        if (c.converts) {
            const auto seconds =
                quilconvert::OutputVerifier::sourceDuration(output, quilconvert::OutputVerifier::StreamKind::audio);
            ASSERT_TRUE(seconds.has_value());
            EXPECT_NEAR(*seconds, 1.0, 0.25);
            EXPECT_GT(soundPeak(output), 0.05);
        } else {
            EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
        }
        fs::remove_all(dir / "out");
    }
}

// A WAV whose format tag names a codec that no decoder here reads (Vorbis, 0x674F: libav has no
// codec for the tag, and ffmpeg stops for want of a decoder) is whole, of a kind not converted
// here: every path says so, not that it is damaged. A tag that names nothing at all (0) is the
// file's damage.
TEST_F(FFmpegEngineAdapterSmoke, ASoundInACodecNotReadHereIsAnUnsupportedFileOnEveryPath) {
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "sine=d=1", "-c:a", "pcm_s16le", (dir / "tone.wav").string()}),
              0);
    const std::string tone = quiltest::readFile(dir / "tone.wav");
    const std::size_t format = tone.find("fmt ");
    ASSERT_NE(format, std::string::npos);
    struct Source {
        std::string name;
        std::string tag; // little-endian, as the file holds it
        ConversionError expected;
    };
    for (const Source& source :
         {Source{"vorbis.wav", std::string("\x4f\x67", 2), ConversionError::unsupportedInput("vorbis.wav")},
          Source{"no-codec.wav", std::string("\0\0", 2), ConversionError::damagedMedia("no-codec.wav")}}) {
        std::string bytes = tone;
        bytes.replace(format + 8, 2, source.tag);
        quiltest::writeFile(dir / source.name, bytes);
        struct Case {
            TargetFormat target;
            bool inProcess;
        };
        for (const Case& c : {Case{TargetFormat::m4aAAC, true}, Case{TargetFormat::wav, true},
                              Case{TargetFormat::mp3FFmpeg, false}, Case{TargetFormat::mkvFFmpeg, false},
                              Case{TargetFormat::webmFFmpeg, false}}) {
            SCOPED_TRACE(source.name + " to " + c.target.rawValue());
            const fs::path output = dir / "out" / ("sound." + c.target.fileExtension());
            try {
                convertOnItsPath(c.inProcess, dir / source.name, output, optionsFor(c.target));
                ADD_FAILURE() << "converted";
            } catch (const ConversionError& error) {
                EXPECT_EQ(error, source.expected) << error.what();
            }
            EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
        }
        EXPECT_EQ(quiltest::readFile(dir / source.name), bytes);
    }
}

// A sound whose clock jumps twenty minutes half a second in, every byte of it there: ffmpeg
// decodes every packet, and its own conversion keeps the second of sound, closing the jump
// (MP3, WAV) or keeping it (Matroska). Every path converts it, to the sound it holds; a copy cut
// off is still refused. (A jump of more than an hour stays damage: beside a picture it would be
// filled with hours of silence.)
TEST_F(FFmpegEngineAdapterSmoke, ASoundWhoseClockJumpsWithNothingMissingConvertsOnEveryPath) {
    // Matroska counts milliseconds: from its sixth packet on, the sound lies 1200 s further.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "sine=r=22050:d=1", "-c:a", "flac", "-bsf:a",
                                    "setts=ts=if(gte(N\\,5)\\,TS+1200000\\,TS)", (dir / "jump.mka").string()}),
              0);
    const std::string sound = quiltest::readFile(dir / "jump.mka");
    quiltest::writeFile(dir / "cut.mka", sound.substr(0, sound.size() * 6 / 10));
    std::string said;
    ASSERT_EQ(runningFFmpegPrints(dir / "jump.mka", dir / "by-ffmpeg.wav", said), 0);
    EXPECT_EQ(said, "");
    struct Case {
        std::string source;
        TargetFormat target;
        bool inProcess;
        bool converts;
    };
    for (const Case& c : std::vector<Case>{{"jump.mka", TargetFormat::m4aAAC, true, true},
                                           {"jump.mka", TargetFormat::wav, true, true},
                                           {"jump.mka", TargetFormat::mp3FFmpeg, false, true},
                                           {"jump.mka", TargetFormat::mkvFFmpeg, false, true},
                                           {"cut.mka", TargetFormat::m4aAAC, true, false},
                                           {"cut.mka", TargetFormat::mp3FFmpeg, false, false}}) {
        SCOPED_TRACE(c.source + " to " + c.target.rawValue());
        const fs::path output = dir / "out" / ("sound." + c.target.fileExtension());
        try {
            convertOnItsPath(c.inProcess, dir / c.source, output, optionsFor(c.target), 1201.0);
            EXPECT_TRUE(c.converts) << "converted";
        } catch (const ConversionError& error) {
            EXPECT_FALSE(c.converts) << error.what();
        }
        if (c.converts) {
            // The second of sound, with the jump closed or kept.
            EXPECT_GT(soundPeak(output), 0.05);
            const auto seconds =
                quilconvert::OutputVerifier::sourceDuration(output, quilconvert::OutputVerifier::StreamKind::audio);
            ASSERT_TRUE(seconds.has_value());
            EXPECT_TRUE(std::abs(*seconds - 1.0) < 0.3 || std::abs(*seconds - 1201.0) < 2) << *seconds;
        } else {
            EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
        }
        fs::remove_all(dir / "out");
    }
}

// An AVI whose picture track's header counts 2^32 - 1 frames: 429 million seconds at ten frames a
// second. Its index lists the second it holds, and ffmpeg decodes that whole without a word: it
// converts, on ffmpeg's path and the in-process ones (a GIF too, which takes only the beginning
// of a film that long), to its real length. A copy cut off, which
// states the same count and has lost its index, is still refused.
TEST_F(FFmpegEngineAdapterSmoke, AnAVIWhoseHeaderCountsFramesItNeverHadConvertsWhole) {
    quiltest::makeClip(dir / "clip.avi", {.seconds = 1, .width = 64, .height = 48, .fps = 10, .videoCodec = "mpeg4",
                                          .audioCodec = "pcm_s16le"});
    const std::string clip = quiltest::aviCountingFramesItNeverHad(quiltest::readFile(dir / "clip.avi"));
    quiltest::writeFile(dir / "counted.avi", clip);
    quiltest::writeFile(dir / "cut.avi", clip.substr(0, clip.size() * 6 / 10));
    std::string said;
    ASSERT_EQ(runningFFmpegPrints(dir / "counted.avi", dir / "by-ffmpeg.mkv", said), 0);
    EXPECT_EQ(said, "");
    struct Case {
        std::string source;
        TargetFormat target;
        bool inProcess;
        bool converts;
    };
    for (const Case& c : std::vector<Case>{{"counted.avi", TargetFormat::mkvFFmpeg, false, true},
                                           {"counted.avi", TargetFormat::mp3FFmpeg, false, true},
                                           {"counted.avi", TargetFormat::mp4H264, true, true},
                                           {"counted.avi", TargetFormat::wav, true, true},
                                           {"counted.avi", TargetFormat::gif, true, true},
                                           {"cut.avi", TargetFormat::mkvFFmpeg, false, false},
                                           {"cut.avi", TargetFormat::mp4H264, true, false},
                                           {"cut.avi", TargetFormat::gif, true, false}}) {
        SCOPED_TRACE(c.source + " to " + c.target.rawValue());
        const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
        ConversionOptions options = optionsFor(c.target);
        // The GIF's limit as the app and the command line set it.
        options.gifMaxDurationSeconds = 15;
        std::string refusal;
        try {
            convertOnItsPath(c.inProcess, dir / c.source, output, options);
        } catch (const ConversionError& error) {
            refusal = error.text();
        }
        if (c.converts && c.target == TargetFormat::gif) {
            EXPECT_EQ(refusal, "");
            int centiseconds = 0;
            for (const int delay : quiltest::parseGif(output).delays) {
                centiseconds += delay;
            }
            EXPECT_NEAR(centiseconds, 100, 25);
        } else if (c.converts) {
            EXPECT_EQ(refusal, "");
            const bool sound = c.target == TargetFormat::wav || c.target == TargetFormat::mp3FFmpeg;
            const auto seconds = quilconvert::OutputVerifier::sourceDuration(
                output, sound ? quilconvert::OutputVerifier::StreamKind::audio
                              : quilconvert::OutputVerifier::StreamKind::video);
            ASSERT_TRUE(seconds.has_value());
            EXPECT_NEAR(*seconds, 1.0, 0.25);
        } else {
            EXPECT_NE(refusal, "");
            EXPECT_FALSE(fs::exists(output));
        }
        fs::remove_all(dir / "out");
    }
}

TEST_F(FFmpegEngineAdapterSmoke, ASourceCutOffShortOfItsStatedLengthStillFails) {
    // Matroska states its length before its clusters: a cut-off copy still claims four seconds.
    quiltest::makeClip(dir / "whole.mkv", {.seconds = 4, .width = 320, .height = 240, .fps = 25});
    const std::string whole = quiltest::readFile(dir / "whole.mkv");
    quiltest::writeFile(dir / "cut.mkv", whole.substr(0, whole.size() / 3));
    for (const auto& [target, extension] : std::vector<std::pair<TargetFormat, std::string>>{
             {TargetFormat::webmFFmpeg, "webm"}, {TargetFormat::mp3FFmpeg, "mp3"}}) {
        SCOPED_TRACE(extension);
        try {
            adapter.convert(dir / "cut.mkv", dir / "out" / ("cut." + extension), optionsFor(target, 0.5, 320), 4.0);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::exportFailed);
            EXPECT_NE(error.text().find("the source is cut short"), std::string::npos) << error.text();
        }
        // Refused before the output's folder is made.
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
    }
}

TEST_F(FFmpegEngineAdapterSmoke, ASilentClipToMP3FailsForWantOfSound) {
    quiltest::makeClip(dir / "silent.mp4", {.seconds = 0.4, .width = 64, .height = 48, .audioChannels = 0});
    quiltest::makeClip(dir / "silent.webm", {.seconds = 0.4, .width = 64, .height = 48, .videoCodec = "libvpx-vp9",
                                             .audioChannels = 0});
    // an animation, which ffmpeg reads itself, holds no sound either
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=32x24:r=10",
                                    "-frames:v", "4", (dir / "silent.gif").string()}),
              0);
    for (const std::string source : {"silent.mp4", "silent.webm", "silent.gif"}) {
        SCOPED_TRACE(source);
        try {
            adapter.convert(dir / source, dir / "out" / "silent.mp3", optionsFor(TargetFormat::mp3FFmpeg), 0.4);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::noAudioTrack()) << error.what();
        }
        EXPECT_TRUE(quiltest::folderEntries(dir / "out").empty());
    }
}

// A still picture is fed to ffmpeg decoded, one frame: whatever length libav reads in its file
// (an AVIF's one sample of a second, a JPEG's frame of 1/25 s) is no length the video owes.
TEST_F(FFmpegEngineAdapterSmoke, AStillPictureBecomesOneFrameOfVideoWhateverLengthItsFileStates) {
    quilconvert::VipsRuntime::ensureStarted();
    quiltest::makeImage(dir / "photo.png", {.width = 64, .height = 48});
    const vips::VImage picture = vips::VImage::new_from_file((dir / "photo.png").c_str());
    picture.heifsave((dir / "photo.avif").c_str(), vips::VImage::option()->set("compression", "av1"));
    picture.jpegsave((dir / "photo.jpg").c_str());
    for (const std::string name : {"photo.avif", "photo.jpg"}) {
        for (const TargetFormat target : {TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg}) {
            SCOPED_TRACE(name + " to " + target.rawValue());
            const fs::path output = dir / "out" / (name + "." + target.fileExtension());
            adapter.convert(dir / name, output, optionsFor(target, 0.8, std::nullopt), std::nullopt);
            const auto found = streams(output);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].type, AVMEDIA_TYPE_VIDEO);
            EXPECT_EQ(found[0].width, 64);
            EXPECT_EQ(found[0].height, 48);
        }
    }
}

TEST_F(FFmpegEngineAdapterSmoke, AStillImageReachesFFmpegAtItsOutputSize) {
    quilconvert::VipsRuntime::ensureStarted();
    struct Case {
        std::string name;
        quiltest::ImageSpec spec;
        std::optional<int> limit;
        int width, height;
    };
    for (const Case& c : std::vector<Case>{
             // WebP takes odd sides: an odd limit is kept, the other side rounded to the nearest pixel
             {"wide.jpg", {.width = 640, .height = 480}, 321, 321, 241},
             {"turned.jpg", {.width = 480, .height = 640, .orientation = 6}, 200, 150, 200},
             {"odd.png", {.width = 641, .height = 361}, 100, 100, 56},
             {"transparent.png", {.width = 64, .height = 48, .alpha = true}, std::nullopt, 64, 48},
             {"small.png", {.width = 30, .height = 20}, 1920, 30, 20}}) {
        SCOPED_TRACE(c.name);
        quiltest::makeImage(dir / c.name, c.spec);
        const fs::path webp = dir / "out" / (c.name + ".webp");
        adapter.convert(dir / c.name, webp, optionsFor(TargetFormat::webpFFmpeg, 0.9, c.limit), std::nullopt);
        const vips::VImage written = vips::VImage::new_from_file(webp.c_str());
        EXPECT_EQ(written.width(), c.width);
        EXPECT_EQ(written.height(), c.height);
        EXPECT_EQ(written.has_alpha(), c.spec.alpha);
        EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(webp, 2, 2),
                                         quiltest::quadrantColour(quiltest::Quadrant::topLeft, c.spec.alpha)));
        const quiltest::Rgba corner = quiltest::pixelAt(webp, c.width - 3, c.height - 3);
        if (c.spec.alpha) {
            EXPECT_LT(corner.a, 10); // what lies under full transparency is the encoder's choice
        } else {
            EXPECT_TRUE(quiltest::nearColour(corner, quiltest::quadrantColour(quiltest::Quadrant::bottomRight, false)));
        }
    }
}

// ffmpeg runs under this process's memory bound: out of memory under it, in libav's words or in
// x264's, it is not enough memory, as in process; anything else, or with no bound, stays ffmpeg's.
// Each case in a child, whose address space is bounded or not.
TEST(FFmpegEngineAdapter, ItsAllocationFailuresUnderAMemoryBoundAreNotEnoughMemory) {
    quiltest::TempDir dir;
    struct Case {
        std::string said;
        bool bounded;
        bool notEnoughMemory;
    };
    for (const Case& c : std::vector<Case>{
             {"Error while opening encoder - Cannot allocate memory", true, true},
             {"Error while opening encoder - Cannot allocate memory", false, false},
             {"x264 [error]: malloc of size 1627904 failed", true, true},
             {"Error while decoding stream #0:0: Invalid data found when processing input", true, false}}) {
        SCOPED_TRACE(c.said + (c.bounded ? ", bounded" : ", unbounded"));
        const fs::path fake = writeFakeFFmpeg(dir.path(), "printf '" + c.said + "\\nConversion failed!\\n' >&2\nexit 1");
        const fs::path out = dir / "out";
        fs::create_directories(out);
        const int status = quiltest::inChild([&] {
            if (const std::optional<int> cannot = quiltest::boundForAllocationFailure(c.bounded)) {
                return *cannot;
            }
            try {
                adapterRunning(fake).convert(dir / "clip.mov", out / "clip.mkv", optionsFor(TargetFormat::mkvFFmpeg),
                                             10.0);
            } catch (const ConversionError& error) {
                if (error.kind() == ConversionError::Kind::notEnoughMemory) {
                    return std::string(error.what()).rfind("Not enough memory: clip.mov: ", 0) == 0 ? 1 : 3;
                }
                return error.kind() == ConversionError::Kind::ffmpegFailed ? 0 : 4;
            }
            return 5;
        });
        if (status == quiltest::strictlyCommitting) {
            continue;
        }
        EXPECT_EQ(status, c.notEnoughMemory ? 1 : 0);
        EXPECT_TRUE(quiltest::folderEntries(out).empty());
    }
}
