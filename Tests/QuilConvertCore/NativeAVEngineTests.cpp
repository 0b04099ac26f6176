/*
 * Tests NativeAVEngine in two layers. The first covers its static planners: picture size, audio
 * rate and channel count, bitrates, and the writer settings chosen for each target format. The
 * second covers full conversions of clips generated in temporary folders. Each conversion's output
 * is checked with probeMedia, the order of its top-level boxes, its decoded pictures and a listing
 * of its folder. Further tests cover refusals, cancellation from another thread or before the
 * start, never writing over the source, replacing an older output only on success, and silence on
 * standard error. A local inotify counter checks how many times a source is opened during one
 * conversion.
 */
#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/StderrCapture.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <stop_token>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

using quilconvert::AVTranscodePump;
using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::MediaKind;
using quilconvert::NativeAVEngine;
using quilconvert::TargetFormat;

namespace {

// A baseline with no size limit, no target size, metadata kept and 128 kbps sound. Each test
// changes only the fields it is about.
ConversionOptions optionsFor(TargetFormat format) {
    return ConversionOptions{.targetFormat = format,
                             .quality = 0.8,
                             .maxDimension = std::nullopt,
                             .targetSize = std::nullopt,
                             .stripMetadata = false,
                             .audioBitrateKbps = 128,
                             .gifFPS = 12,
                             .gifMaxDurationSeconds = 15.0,
                             .outputDirectory = std::nullopt,
                             .overwriteExisting = false};
}

// The small clip most tests convert: sound and picture, a few frames.
std::filesystem::path smallClip(const quiltest::TempDir& dir, const std::string& name = "clip.mp4") {
    // Half a second at 10 fps is five frames. The 320 by 180 size halves exactly to 160 by 90 when
    // a limit of 160 is set.
    return quiltest::makeClip(dir / name, {.seconds = 0.5, .width = 320, .height = 180, .fps = 10});
}

// Runs the call and returns the kind of the ConversionError it throws. Any other exception passes
// through to the test. If nothing is thrown, ADD_FAILURE marks the test failed, so returning
// unsupportedInput cannot make it pass.
template <typename Call>
ConversionError::Kind conversionErrorKind(Call&& call) {
    try {
        call();
    } catch (const ConversionError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ConversionError thrown";
    return ConversionError::Kind::unsupportedInput;
}

} // namespace

// The longer side is scaled to the limit and the shorter side follows in proportion. Each side is
// then rounded down to even and raised to at least 16. For example, 1920 by 1080 at 854 gives 1080
// × 854 / 1920 = 480.375, which becomes 480. The strip 4000 by 30 at 1000 gives 7.5, which is
// raised to 16. Limits below 16, or not below the longer side, leave the size as it was.
TEST(NativeAVEngineSizes, ScaledEvenDimensionsFollowTheLimitAndStayEven) {
    struct Case {
        int width, height;
        std::optional<int> limit;
        int expectedWidth, expectedHeight;
    };
    for (const Case& c : std::vector<Case>{
             {1920, 1080, 854, 854, 480},
             {1920, 1080, 1280, 1280, 720},
             {1080, 1920, 1280, 720, 1280},
             {1279, 719, std::nullopt, 1278, 718},
             {10, 10, std::nullopt, 16, 16},
             {4000, 30, 1000, 1000, 16},
             {1920, 1080, 8, 1920, 1080},   // a limit below 16 is ignored
             {1920, 1080, 1920, 1920, 1080}, // not smaller than the longer side
             {1920, 1080, 15, 1920, 1080},
         }) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " @" << c.limit.value_or(-1));
        EXPECT_EQ(NativeAVEngine::scaledEvenDimensions(c.width, c.height, c.limit),
                  (NativeAVEngine::Size{c.expectedWidth, c.expectedHeight}));
    }
}

TEST(NativeAVEngineSizes, ResolvedAudioSpecKeepsTheRateAndMixesDownToStereo) {
    // With no parameters at all the spec falls back to 44,100 Hz stereo.
    EXPECT_EQ(NativeAVEngine::resolvedAudioSpec(nullptr), (NativeAVEngine::AudioSpec{44100, 2}));
    struct Case {
        int sampleRate, channels;
        double expectedRate;
        int expectedChannels;
    };
    // Rates below 8000 are replaced by 44,100, while 8000 itself is kept. More than two channels
    // mix down to two, and zero channels becomes mono.
    for (const Case& c : std::vector<Case>{
             {48000, 2, 48000, 2},
             {48000, 6, 48000, 2},
             {22050, 1, 22050, 1},
             {0, 2, 44100, 2},
             {7999, 1, 44100, 1},
             {8000, 0, 8000, 1},
         }) {
        SCOPED_TRACE(::testing::Message() << c.sampleRate << " Hz, " << c.channels << " channels");
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->sample_rate = c.sampleRate;
        // With zero channels the layout is left unset, which is the case mapped to one channel.
        if (c.channels > 0) {
            av_channel_layout_default(&parameters->ch_layout, c.channels);
        }
        EXPECT_EQ(NativeAVEngine::resolvedAudioSpec(parameters),
                  (NativeAVEngine::AudioSpec{c.expectedRate, c.expectedChannels}));
        avcodec_parameters_free(&parameters);
    }
}

// Without a target size the video rate is (quality² × 1.35 + 0.25) × a codec factor × width ×
// height × frame rate. For 1280 by 720 at 25 fps and quality 0.5, that is (0.3375 + 0.25) × 0.13 ×
// 23,040,000 = 1,759,680. The audio rate is the options' 128 kbps when there is sound, and 0
// otherwise.
TEST(NativeAVEngineBitrates, QualityDecidesWithoutATargetSize) {
    struct Case {
        TargetFormat format;
        int width, height;
        double frameRate;
        double quality;
        bool hasAudio;
        std::int64_t expectedVideo;
        std::int64_t expectedAudio;
    };
    for (const Case& c : std::vector<Case>{
             // (0.8^2 x 1.35 + 0.25) x 0.13 x 1920 x 1080 x 30, about 9.0 Mbit/s.
             {TargetFormat::mp4H264, 1920, 1080, 30, 0.8, true, 9'008'963, 128'000},
             // The same with HEVC's factor 0.085, about 5.9 Mbit/s.
             {TargetFormat::mp4HEVC, 1920, 1080, 30, 0.8, true, 5'890'476, 128'000},
             // A frame rate that reads 0 (or 1) is planned as 30.
             {TargetFormat::mp4H264, 1920, 1080, 0, 0.8, false, 9'008'963, 0},
             {TargetFormat::mp4H264, 1920, 1080, 1, 0.8, false, 9'008'963, 0},
             {TargetFormat::mp4H264, 1280, 720, 25, 0.5, true, 1'759'680, 128'000},
         }) {
        SCOPED_TRACE(::testing::Message() << c.format.rawValue() << " " << c.width << "x" << c.height << " @"
                                          << c.frameRate);
        ConversionOptions options = optionsFor(c.format);
        options.quality = c.quality;
        // The fifth argument, 60, is the same value later passed to
        // TargetBitrateCalculator::calculate.
        EXPECT_EQ(NativeAVEngine::plannedBitrates(options, c.width, c.height, c.frameRate, 60, c.hasAudio),
                  (NativeAVEngine::Bitrates{c.expectedVideo, c.expectedAudio}));
    }
}

// With a target size the plan comes entirely from TargetBitrateCalculator, for ProRes as well. The
// spec's 96 kbps sound replaces the options' 128, and a silent source still gets an audio rate of
// 0.
TEST(NativeAVEngineBitrates, ATargetSizeOverridesQualityForEveryVideoTarget) {
    for (TargetFormat format : {TargetFormat::mp4H264, TargetFormat::mp4HEVC, TargetFormat::movProRes}) {
        SCOPED_TRACE(format.rawValue());
        ConversionOptions options = optionsFor(format);
        options.targetSize = quilconvert::TargetSizeSpec{.maxMegabytes = 10, .audioBitrateKbps = 96,
                                                         .overheadMargin = 0.94};
        const auto plan = quilconvert::TargetBitrateCalculator::calculate(*options.targetSize, 60, true);
        EXPECT_EQ(NativeAVEngine::plannedBitrates(options, 1920, 1080, 30, 60, true),
                  (NativeAVEngine::Bitrates{plan.videoBitrateBps, plan.audioBitrateBps}));
        EXPECT_EQ(plan.audioBitrateBps, 96'000);
        EXPECT_EQ(NativeAVEngine::plannedBitrates(options, 1920, 1080, 30, 60, false).audioBitrateBps, 0);
    }
}

// ProRes gets no bitrate, and a non-video target such as gif falls through to H.264 with the
// bitrate given.
TEST(NativeAVEngineSettings, EachTargetGetsItsEncoder) {
    using VideoCodec = AVTranscodePump::VideoCodec;
    struct Case {
        TargetFormat format;
        VideoCodec codec;
        std::optional<std::int64_t> bitrate;
    };
    for (const Case& c : std::vector<Case>{
             {TargetFormat::mp4H264, VideoCodec::h264, 5'000'000},
             {TargetFormat::mp4HEVC, VideoCodec::hevc, 5'000'000},
             {TargetFormat::movProRes, VideoCodec::proRes422, std::nullopt},
             {TargetFormat::gif, VideoCodec::h264, 5'000'000}, // "any other format"
         }) {
        SCOPED_TRACE(c.format.rawValue());
        EXPECT_EQ(NativeAVEngine::buildVideoWriterSettings(c.format, 640, 360, 5'000'000),
                  (AVTranscodePump::VideoSettings{c.codec, 640, 360, c.bitrate}));
    }
    struct AacCase {
        std::int64_t requested, expected;
    };
    // AAC requests are clamped to the range 32,000 to 320,000 bps, so 16,000 rises and 400,000
    // falls.
    for (const AacCase& c : std::vector<AacCase>{{16'000, 32'000}, {400'000, 320'000}, {128'000, 128'000}}) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(NativeAVEngine::aacAudioSettings(48000, 2, c.requested),
                  (AVTranscodePump::AudioSettings{AVTranscodePump::AudioCodec::aac, 48000, 2, c.expected}));
    }
    // PCM carries no bitrate, because its rate follows from the sample rate and channel count
    // alone.
    EXPECT_EQ(NativeAVEngine::pcmAudioSettings(22050, 1),
              (AVTranscodePump::AudioSettings{AVTranscodePump::AudioCodec::linearPCM, 22050, 1, std::nullopt}));
}

// Each video target is checked for codec, pixel format, limited size, sound codec and rate,
// duration, and box order. MP4 outputs put moov before mdat and MOV does not. Codec-specific
// details are the H.264 profile and the HEVC and ProRes codec tags.
TEST(NativeAVEngine, WritesEachVideoTargetWithItsCodecContainerAndSound) {
    quiltest::TempDir dir;
    const auto source = smallClip(dir);
    struct Case {
        TargetFormat format;
        const char* file;
        const char* videoCodec;
        const char* pixelFormat;
        const char* audioCodec;
        bool moovFirst;
    };
    for (const Case& c : std::vector<Case>{
             {TargetFormat::mp4H264, "out-h264.mp4", "h264", "yuv420p", "aac", true},
             {TargetFormat::mp4HEVC, "out-hevc.mp4", "hevc", "yuv420p", "aac", true},
             {TargetFormat::movProRes, "out-prores.mov", "prores", "yuv422p10le", "pcm_s16le", false},
         }) {
        SCOPED_TRACE(c.format.rawValue());
        ConversionOptions options = optionsFor(c.format);
        options.maxDimension = 160;
        const auto output = dir / c.file;
        // convert returns the path it wrote, which is the requested output.
        EXPECT_EQ(NativeAVEngine{}.convert(source, output, options), output);
        const auto probe = quiltest::probeMedia(output);
        ASSERT_TRUE(probe.video);
        EXPECT_EQ(probe.video->codec, c.videoCodec);
        EXPECT_EQ(probe.video->pixelFormat, c.pixelFormat);
        EXPECT_EQ(probe.video->width, 160);
        EXPECT_EQ(probe.video->height, 90);
        ASSERT_TRUE(probe.audio);
        EXPECT_EQ(probe.audio->codec, c.audioCodec);
        EXPECT_EQ(probe.audio->sampleRate, 48000);
        EXPECT_EQ(probe.audio->channels, 2);
        EXPECT_NEAR(probe.durationSeconds, 0.5, 0.15);
        // "Optimised for network use": the index comes before the media data.
        const auto boxes = quiltest::topLevelBoxes(output);
        // topLevelBoxes lists the container's boxes in file order, so comparing iterators compares
        // positions.
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        EXPECT_EQ(moov < mdat, c.moovFirst);
        if (c.format == TargetFormat::mp4H264) {
            EXPECT_EQ(probe.video->profile, "High");
        }
        if (c.format == TargetFormat::mp4HEVC) {
            EXPECT_EQ(probe.video->codecTag, "hvc1"); // what players need to open HEVC in MP4
        }
        if (c.format == TargetFormat::movProRes) {
            EXPECT_EQ(probe.formatName.find("mov"), 0u);
            EXPECT_EQ(probe.video->codecTag, "apcn"); // ProRes 422 (standard)
        }
    }
    // Only the source and the three outputs are left, meaning no working file outlives a
    // conversion.
    EXPECT_EQ(quiltest::folderEntries(dir.path()),
              (std::vector<std::string>{"clip.mp4", "out-h264.mp4", "out-hevc.mp4", "out-prores.mov"}));
}

TEST(NativeAVEngine, AClipUnder16PixelsASideIsRaisedTo16AndConverts) {
    // A side below 16 px is written as 16 px (stretched where only one side is short), and every
    // encoder must take the frame: a 1-pixel clip or a thin strip is converted, not refused.
    quiltest::TempDir dir;
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // 1 by 1 and 15 by 15 both become 16 by 16. 100 by 3 keeps its width, already even and above
    // 16, and only its height rises.
    for (const Case& c : std::vector<Case>{{1, 1, 16, 16}, {15, 15, 16, 16}, {100, 3, 100, 16}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const auto source = quiltest::makeClip(dir / (size + ".mkv"), {.seconds = 0.3, .width = c.width, .height = c.height,
                                                                      .videoCodec = "ffv1", .audioChannels = 0});
        for (const TargetFormat format : {TargetFormat::mp4H264, TargetFormat::mp4HEVC, TargetFormat::movProRes}) {
            SCOPED_TRACE(size + " to " + format.rawValue());
            const auto output = dir / (size + "-" + format.rawValue() + "." + format.fileExtension());
            NativeAVEngine{}.convert(source, output, optionsFor(format));
            const auto probe = quiltest::probeMedia(output);
            ASSERT_TRUE(probe.video);
            EXPECT_EQ(probe.video->width, c.expectedWidth);
            EXPECT_EQ(probe.video->height, c.expectedHeight);
            // The output must decode to the same three pictures for every encoder, showing no
            // frame was dropped to fit the minimum size.
            EXPECT_EQ(quiltest::decodePictures(output).size(), 3u);
        }
    }
}

// 1080 × 1280 / 1920 = 720, so a limit on the longer side gives exactly 1280 by 720.
TEST(NativeAVEngine, FullHDWithALimitOf1280IsWritten1280By720) {
    quiltest::TempDir dir;
    const auto source =
        quiltest::makeClip(dir / "hd.mp4", {.seconds = 0.1, .width = 1920, .height = 1080, .fps = 30, .audioChannels = 0});
    ConversionOptions options = optionsFor(TargetFormat::mp4H264);
    options.maxDimension = 1280;
    NativeAVEngine{}.convert(source, dir / "hd-720.mp4", options);
    const auto probe = quiltest::probeMedia(dir / "hd-720.mp4");
    ASSERT_TRUE(probe.video);
    EXPECT_EQ(probe.video->width, 1280);
    EXPECT_EQ(probe.video->height, 720);
    EXPECT_FALSE(probe.audio); // no sound in, none out
}

// The rotation is kept as display metadata rather than applied to the pixels. The stored size
// stays 320 by 180 and the probed rotation matches the source's within 0.01 degrees.
TEST(NativeAVEngine, KeepsTheDisplayMatrixOfARotatedRecording) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "portrait.mp4", {.seconds = 0.3, .width = 320, .height = 180,
                                                                  .rotation = 90});
    const auto sourceRotation = quiltest::probeMedia(source).video->rotation;
    ASSERT_TRUE(sourceRotation);
    for (TargetFormat format : {TargetFormat::mp4H264, TargetFormat::movProRes}) {
        SCOPED_TRACE(format.rawValue());
        const auto output = dir / ("upright." + format.fileExtension());
        NativeAVEngine{}.convert(source, output, optionsFor(format));
        const auto probe = quiltest::probeMedia(output);
        ASSERT_TRUE(probe.video);
        // Stored as it was, turned on playback.
        EXPECT_EQ(probe.video->width, 320);
        EXPECT_EQ(probe.video->height, 180);
        ASSERT_TRUE(probe.video->rotation);
        EXPECT_NEAR(*probe.video->rotation, *sourceRotation, 0.01);
        EXPECT_NEAR(std::abs(*probe.video->rotation), 90, 0.01);
    }
}

TEST(NativeAVEngine, KeepsTheColourDescriptionAndChromaSiting) {
    quiltest::TempDir dir;
    const auto source = dir / "tagged.mp4";
    // The source is made by the ffmpeg program with BT.709 tags and a top-left chroma position.
    // The next line checks that the source really carries that position before the outputs are
    // compared.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=s=320x180:d=0.3:r=10", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                     "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                     "-chroma_sample_location", "topleft", source.string()}),
              0);
    ASSERT_EQ(quiltest::probeMedia(source).video->chromaLocation, "topleft");
    for (TargetFormat format : {TargetFormat::mp4H264, TargetFormat::mp4HEVC}) {
        SCOPED_TRACE(format.rawValue());
        const auto output = dir / ("out-" + format.rawValue() + ".mp4");
        NativeAVEngine{}.convert(source, output, optionsFor(format));
        const auto probe = quiltest::probeMedia(output);
        ASSERT_TRUE(probe.video);
        EXPECT_EQ(probe.video->colorPrimaries, "bt709");
        EXPECT_EQ(probe.video->chromaLocation, "topleft");
    }
}

TEST(NativeAVEngine, FitsAPictureWhoseShapeChangesInsteadOfStretchingIt) {
    // 64 x 8 is raised to the 16-pixel minimum height: the picture keeps its shape, centred
    // between black bars.
    quiltest::TempDir dir;
    // No sound is made, so the only picture-related work is fitting 64 by 8 into 64 by 16.
    const auto source = quiltest::makeClip(dir / "strip.mp4", {.seconds = 0.2, .width = 64, .height = 8,
                                                               .audioChannels = 0});
    NativeAVEngine{}.convert(source, dir / "fitted.mp4", optionsFor(TargetFormat::mp4H264));
    const auto pictures = quiltest::decodePictures(dir / "fitted.mp4", 1);
    ASSERT_EQ(pictures.size(), 1u);
    const auto& picture = pictures[0];
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 16);
    // Averages the red, green and blue values over one row, giving a mean of 0 to 255 per channel.
    // Dark bars read below 24 and the pattern above 40.
    auto brightness = [&](int y) {
        int sum = 0;
        for (int x = 0; x < picture.width; ++x) {
            const auto rgb = picture.at(x, y);
            sum += rgb[0] + rgb[1] + rgb[2];
        }
        return sum / (picture.width * 3);
    };
    EXPECT_LT(brightness(0), 24);  // bar above
    EXPECT_LT(brightness(15), 24); // bar below
    EXPECT_GT(brightness(8), 40);  // the test pattern in the middle
}

// A video converted to WAV keeps only its sound, as 16-bit PCM at the sound's own 48 kHz and
// stereo. The duration tolerance is tighter than for video.
TEST(NativeAVEngine, WritesTheSoundOfAVideoAsWaveAtItsOwnRate) {
    quiltest::TempDir dir;
    const auto source = smallClip(dir);
    NativeAVEngine{}.convert(source, dir / "sound.wav", optionsFor(TargetFormat::wav));
    const auto probe = quiltest::probeMedia(dir / "sound.wav");
    EXPECT_EQ(probe.formatName, "wav");
    EXPECT_FALSE(probe.video);
    ASSERT_TRUE(probe.audio);
    EXPECT_EQ(probe.audio->codec, "pcm_s16le");
    EXPECT_EQ(probe.audio->sampleRate, 48000);
    EXPECT_EQ(probe.audio->channels, 2);
    EXPECT_NEAR(probe.durationSeconds, 0.5, 0.05);
}

TEST(NativeAVEngine, WritesSurroundSoundAsStereoAndMonoAsMono) {
    quiltest::TempDir dir;
    struct Case {
        int channels;
        TargetFormat format;
        const char* codec;
        int expectedChannels;
    };
    // Six channels become two for both AAC and WAV, and one channel stays one. A width of 0 makes
    // the generated source sound only.
    for (const Case& c : std::vector<Case>{
             {6, TargetFormat::m4aAAC, "aac", 2},
             {6, TargetFormat::wav, "pcm_s16le", 2},
             {1, TargetFormat::m4aAAC, "aac", 1},
         }) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels to " << c.format.rawValue());
        const auto source = quiltest::makeClip(dir / ("in-" + std::to_string(c.channels) + ".m4a"),
                                               {.seconds = 0.3, .width = 0, .audioChannels = c.channels});
        const auto output = dir / ("out-" + std::to_string(c.channels) + "." + c.format.fileExtension());
        NativeAVEngine{}.convert(source, output, optionsFor(c.format));
        const auto probe = quiltest::probeMedia(output);
        ASSERT_TRUE(probe.audio);
        EXPECT_EQ(probe.audio->codec, c.codec);
        EXPECT_EQ(probe.audio->channels, c.expectedChannels);
        EXPECT_EQ(probe.audio->sampleRate, 48000);
    }
}

// The requested 96 kbps is accepted within 25 kbps of the measured rate. The output is AAC-LC, and
// its index comes before the media data as in the MP4 targets.
TEST(NativeAVEngine, M4AIsAacAtTheChosenBitrateWithTheIndexFirst) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "song.wav", {.seconds = 1.0, .width = 0, .audioCodec = "pcm_s16le"});
    ConversionOptions options = optionsFor(TargetFormat::m4aAAC);
    options.audioBitrateKbps = 96;
    NativeAVEngine{}.convert(source, dir / "song.m4a", options);
    const auto probe = quiltest::probeMedia(dir / "song.m4a");
    ASSERT_TRUE(probe.audio);
    EXPECT_EQ(probe.audio->codec, "aac");
    EXPECT_EQ(probe.audio->profile, "LC");
    EXPECT_NEAR(double(probe.audio->bitRate), 96'000, 25'000);
    const auto boxes = quiltest::topLevelBoxes(dir / "song.m4a");
    EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"), std::find(boxes.begin(), boxes.end(), "mdat"));
}

// An audio-only source cannot become a video target and a silent one cannot become a sound target.
// jpg and mkvFFmpeg are not this engine's formats at all. The final listing shows that no refused
// conversion left a file behind.
TEST(NativeAVEngine, RefusesWhatItCannotMake) {
    quiltest::TempDir dir;
    const auto audioOnly = quiltest::makeClip(dir / "tone.m4a", {.seconds = 0.3, .width = 0});
    const auto silent = quiltest::makeClip(dir / "silent.mp4", {.seconds = 0.3, .audioChannels = 0});
    struct Case {
        std::filesystem::path source;
        TargetFormat format;
        ConversionError::Kind kind;
    };
    for (const Case& c : std::vector<Case>{
             {audioOnly, TargetFormat::mp4H264, ConversionError::Kind::noVideoTrack},
             {audioOnly, TargetFormat::movProRes, ConversionError::Kind::noVideoTrack},
             {audioOnly, TargetFormat::gif, ConversionError::Kind::noVideoTrack},
             {silent, TargetFormat::m4aAAC, ConversionError::Kind::noAudioTrack},
             {silent, TargetFormat::wav, ConversionError::Kind::noAudioTrack},
             {audioOnly, TargetFormat::jpg, ConversionError::Kind::incompatibleFormat},
             {silent, TargetFormat::mkvFFmpeg, ConversionError::Kind::incompatibleFormat},
         }) {
        SCOPED_TRACE(c.source.filename().string() + " to " + c.format.rawValue());
        EXPECT_EQ(conversionErrorKind([&] {
                      NativeAVEngine{}.convert(c.source, dir / ("out." + c.format.fileExtension()), optionsFor(c.format));
                  }),
                  c.kind);
    }
    // The engine names the kind it is made for, even for an audio source.
    try {
        NativeAVEngine{}.convert(audioOnly, dir / "out.jpg", optionsFor(TargetFormat::jpg));
    } catch (const ConversionError& error) {
        // The error names video, the kind this engine handles, and not the kind of the source.
        EXPECT_EQ(error, ConversionError::incompatibleFormat(MediaKind::video, TargetFormat::jpg));
    }
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"silent.mp4", "tone.m4a"}));
}

// Title and artist are copied for MP4, M4A and WAV unless stripping is on. Stripping must remove
// both.
TEST(NativeAVEngine, CopiesCommonTagsUnlessStripping) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(
        dir / "tagged.mp4", {.seconds = 0.3, .tags = {{"title", "Harbour at dawn"}, {"artist", "Ada"}}});
    struct Case {
        TargetFormat format;
        bool strip;
    };
    for (const Case& c : std::vector<Case>{{TargetFormat::mp4H264, false},
                                           {TargetFormat::mp4H264, true},
                                           {TargetFormat::m4aAAC, false},
                                           {TargetFormat::m4aAAC, true},
                                           {TargetFormat::wav, false}}) {
        SCOPED_TRACE(::testing::Message() << c.format.rawValue() << (c.strip ? " stripped" : " kept"));
        ConversionOptions options = optionsFor(c.format);
        options.stripMetadata = c.strip;
        const auto output = dir / (std::string(c.strip ? "bare." : "kept.") + c.format.fileExtension());
        NativeAVEngine{}.convert(source, output, options);
        const auto tags = quiltest::probeMedia(output).tags;
        if (c.strip) {
            EXPECT_FALSE(tags.contains("title"));
            EXPECT_FALSE(tags.contains("artist"));
        } else {
            EXPECT_EQ(tags.contains("title") ? tags.at("title") : "<none>", "Harbour at dawn");
            EXPECT_EQ(tags.contains("artist") ? tags.at("artist") : "<none>", "Ada");
        }
    }
}

TEST(NativeAVEngine, ReportsProgressFromTheSampleTimesEndingInOne) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "long.mp4", {.seconds = 3.0, .width = 64, .height = 48, .fps = 25});
    for (TargetFormat format : {TargetFormat::mp4H264, TargetFormat::wav}) {
        SCOPED_TRACE(format.rawValue());
        std::vector<double> values;
        NativeAVEngine{}.convert(source, dir / ("progress." + format.fileExtension()), optionsFor(format),
                                 [&](double value) { values.push_back(value); });
        // The first report is 0.02 and the last is exactly 1.0. In between the values never fall.
        ASSERT_GE(values.size(), 10u); // 3 s of samples in steps of 0.02 give dozens of reports
        EXPECT_EQ(values.front(), 0.02);
        EXPECT_EQ(values.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        // Between the first and the last, sample-based values at least 0.02 apart.
        for (std::size_t i = 2; i + 1 < values.size(); ++i) {
            EXPECT_GE(values[i] - values[i - 1], 0.02 - 1e-9);
            EXPECT_LE(values[i], 0.96);
        }
        // The report before last is above 0.8, so the final jump to 1.0 stays under 0.2.
        EXPECT_GT(values[values.size() - 2], 0.8);
    }
}

TEST(NativeAVEngine, CancellingFromAnotherThreadLeavesNothingAndKeepsTheOldOutput) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "clip.mp4", {.seconds = 2.0, .width = 160, .height = 90, .fps = 25});
    for (TargetFormat format : {TargetFormat::mp4HEVC, TargetFormat::wav}) {
        SCOPED_TRACE(format.rawValue());
        const auto output = dir / ("result." + format.fileExtension());
        // An earlier file at the output path must survive the cancelled conversion untouched.
        quiltest::writeFile(output, "an earlier result");
        std::stop_source stopper;
        std::promise<void> started;
        std::promise<void> requested;
        auto requestedDone = requested.get_future().share();
        // The canceller waits until copying has begun, then stops the job from its own thread;
        // the copying thread waits for that request before it goes on.
        std::jthread canceller([&] {
            // Waits for the first progress report, then stops and signals back. The jthread joins
            // when the loop body ends.
            started.get_future().wait();
            stopper.request_stop();
            requested.set_value();
        });
        bool first = true;
        // Only the first report blocks, until the stop has been requested, so the stop always
        // arrives while the conversion is running and never before or after it.
        auto onProgress = [&](double) {
            if (first) {
                first = false;
                started.set_value();
                requestedDone.wait();
            }
        };
        // A stop during the conversion surfaces as ConversionError of kind cancelled. A stop
        // before it starts takes a different path, tested below.
        EXPECT_EQ(conversionErrorKind([&] {
                      NativeAVEngine{}.convert(source, output, optionsFor(format), onProgress, stopper.get_token());
                  }),
                  ConversionError::Kind::cancelled);
        EXPECT_EQ(quiltest::readFile(output), "an earlier result");
        // Once the kept file is removed only the source remains, so no partial output was left
        // beside it.
        std::filesystem::remove(output);
        EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4"}));
    }
}

// A WAV of one sample a second: each packet of it, brought to the encoder's rate, is half an hour
// of sound. It is resampled and encoded a slice at a time, so its memory stays small (whole, one
// packet took 360 MB) and a stop ends it within a slice rather than after the packet's half hour.
TEST(NativeAVEngine, AStopEndsASoundOfOneSampleASecondWithinMoments) {
    quiltest::TempDir dir;
    std::string samples;
    // 2048 sixteen-bit samples are written low byte first. At one sample a second that is 2048
    // seconds of sound.
    for (int i = 0; i < 2048; ++i) {
        const auto value = static_cast<std::int16_t>(8000 * std::sin(i * 0.7));
        samples += static_cast<char>(value & 0xFF);
        samples += static_cast<char>((value >> 8) & 0xFF);
    }
    // Writes a 32-bit value as four little-endian bytes, as RIFF sizes require.
    const auto le32 = [](std::uint32_t value) {
        return std::string{char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
    };
    // PCM, one channel, 1 Hz, 2 bytes a second, 2-byte blocks, 16 bits.
    const std::string format = std::string("\x01\x00\x01\x00", 4) + le32(1) + le32(2) + std::string("\x02\x00\x10\x00", 4);
    // The RIFF size counts everything after its own field: the WAVE tag, the fmt chunk and the
    // data chunk.
    const std::string body = "WAVEfmt " + le32(std::uint32_t(format.size())) + format + "data" +
                             le32(std::uint32_t(samples.size())) + samples;
    quiltest::writeFile(dir / "slow.wav", "RIFF" + le32(std::uint32_t(body.size())) + body);

    std::stop_source stopper;
    // Runs the conversion on its own thread, into an out folder that does not exist yet.
    auto conversion = std::async(std::launch::async, [&] {
        return conversionErrorKind([&] {
            NativeAVEngine{}.convert(dir / "slow.wav", dir / "out" / "slow.m4a", optionsFor(TargetFormat::m4aAAC), {},
                                     stopper.get_token());
        });
    });
    // After half a second the stop is requested. The conversion must then end as cancelled within
    // ten seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stopper.request_stop();
    // Within a second; ten allowed for a loaded machine.
    ASSERT_EQ(conversion.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(conversion.get(), ConversionError::Kind::cancelled);
    // A cancelled conversion may have created the folder, but leaves nothing inside it.
    EXPECT_TRUE(!std::filesystem::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
}

// A stop already requested before convert is called surfaces as quilkit::CancellationError, not as
// a ConversionError. Nothing is written.
TEST(NativeAVEngine, AStopRequestedBeforehandIsTheTaskCancellation) {
    quiltest::TempDir dir;
    const auto source = smallClip(dir);
    std::stop_source stopper;
    stopper.request_stop();
    EXPECT_THROW(NativeAVEngine{}.convert(source, dir / "never.mp4", optionsFor(TargetFormat::mp4H264), {},
                                          stopper.get_token()),
                 quilkit::CancellationError);
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4"}));
}

// Writing onto the source is refused with outputWriteFailed for video, sound and gif targets
// alike. This also holds when the path reaches the source through a "." component.
TEST(NativeAVEngine, NeverTouchesItsSource) {
    quiltest::TempDir dir;
    const auto source = smallClip(dir);
    const std::string original = quiltest::readFile(source);
    // Writing onto the source itself is refused before anything is opened.
    for (TargetFormat format : {TargetFormat::mp4H264, TargetFormat::m4aAAC, TargetFormat::gif}) {
        SCOPED_TRACE(format.rawValue());
        EXPECT_EQ(conversionErrorKind([&] { NativeAVEngine{}.convert(source, source, optionsFor(format)); }),
                  ConversionError::Kind::outputWriteFailed);
        EXPECT_EQ(conversionErrorKind([&] {
                      NativeAVEngine{}.convert(source, dir / "." / "clip.mp4", optionsFor(format));
                  }),
                  ConversionError::Kind::outputWriteFailed);
    }
    // A normal conversion, into a folder that does not exist yet, reads it only.
    NativeAVEngine{}.convert(source, dir / "made" / "for" / "copy.mp4", optionsFor(TargetFormat::mp4H264));
    EXPECT_TRUE(std::filesystem::exists(dir / "made" / "for" / "copy.mp4"));
    EXPECT_EQ(quiltest::readFile(source), original);
}

// A good conversion replaces the older M4A. A source that cannot be read makes convert throw, and
// the old MP4 and the folder listing stay exactly as they were.
TEST(NativeAVEngine, ReplacesAnOlderOutputOnlyOnSuccess) {
    quiltest::TempDir dir;
    const auto source = smallClip(dir);
    quiltest::writeFile(dir / "out.m4a", "old");
    NativeAVEngine{}.convert(source, dir / "out.m4a", optionsFor(TargetFormat::m4aAAC));
    EXPECT_EQ(quiltest::probeMedia(dir / "out.m4a").audio->codec, "aac");

    // A damaged source fails before anything is written; the older file stays.
    quiltest::writeFile(dir / "broken.mp4", "not a movie at all");
    quiltest::writeFile(dir / "out.mp4", "old");
    EXPECT_ANY_THROW(NativeAVEngine{}.convert(dir / "broken.mp4", dir / "out.mp4", optionsFor(TargetFormat::mp4H264)));
    EXPECT_EQ(quiltest::readFile(dir / "out.mp4"), "old");
    EXPECT_EQ(quiltest::folderEntries(dir.path()),
              (std::vector<std::string>{"broken.mp4", "clip.mp4", "out.m4a", "out.mp4"}));
}

TEST(NativeAVEngine, FinishesWhenTheSoundEndsBeforeThePicture) {
    quiltest::TempDir dir;
    const auto source = dir / "short-sound.mp4";
    // The sound lasts 0.3 s and the picture 1 s. The conversion must run to the picture's end and
    // report 1.0 exactly once.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=0.3", "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", "-c:a", "aac", source.string()}),
              0);
    std::vector<double> values;
    NativeAVEngine{}.convert(source, dir / "out.mp4", optionsFor(TargetFormat::mp4H264),
                             [&](double value) { values.push_back(value); });
    const auto probe = quiltest::probeMedia(dir / "out.mp4");
    ASSERT_TRUE(probe.video && probe.audio);
    EXPECT_NEAR(probe.durationSeconds, 1.0, 0.15);
    EXPECT_EQ(std::count(values.begin(), values.end(), 1.0), 1); // finished once
}

TEST(NativeAVEngine, EncodersWriteNothingToStandardError) {
    // The command line's JSON output shares standard error's terminal; x265 in particular would
    // print its banner and statistics there.
    quiltest::TempDir dir;
    const auto source = smallClip(dir);
    // Captures standard error across all five conversions, checked to be empty once at the end.
    quiltest::StderrCapture capture;
    for (TargetFormat format : {TargetFormat::mp4HEVC, TargetFormat::mp4H264, TargetFormat::movProRes,
                                TargetFormat::m4aAAC, TargetFormat::gif}) {
        NativeAVEngine{}.convert(source, dir / ("quiet-" + format.rawValue() + "." + format.fileExtension()),
                                 optionsFor(format));
    }
    EXPECT_EQ(capture.finish(), "");
}

// Sources with uneven, repeated or backward frame times must give ProRes files that ffmpeg decodes
// without a single complaint. Strictly increasing times keep all ten frames. Repeated or backward
// ones may lose up to two.
TEST(NativeAVEngine, FramesWhoseTimesRepeatOrStepBackWriteAProResFileThatReadsBackCleanly) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        std::string times; // ffmpeg's setpts expression for ten frames
        bool healthy;      // strictly increasing times: every frame is kept
    };
    for (const Case& c : std::vector<Case>{
             // uneven gaps, several far shorter than a frame at the clip's nominal rate
             {"uneven", "N*N*0.01/TB", true},
             {"repeated-once", "if(lt(N,4),N,N-1)*0.1/TB", false},
             {"repeated-thrice", "if(between(N,3,5),3,N)*0.1/TB", false},
             {"stepping-back", "if(eq(N,6),2,N)*0.1/TB", false}}) {
        SCOPED_TRACE(c.name);
        const auto source = dir / (c.name + ".mkv");
        // The setpts expression sets each frame's time in milliseconds. For example, the uneven
        // case gives 0, 10, 40 and 90 ms, so every time is still later than the one before.
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                        "testsrc=size=64x48:rate=10:duration=1", "-vf",
                                        "settb=1/1000,setpts='" + c.times + "'", "-fps_mode", "passthrough",
                                        "-enc_time_base", "1/1000", "-c:v", "ffv1", source.string()}),
                  0);
        ASSERT_EQ(quiltest::decodePictures(source).size(), 10U);
        const auto output = dir / (c.name + ".mov");
        NativeAVEngine{}.convert(source, output, optionsFor(TargetFormat::movProRes));
        const auto complaints = dir / (c.name + ".txt");
        // The paths are passed to sh as $1 and $2 instead of being pasted into the command text.
        // The decoder's complaints then go to their own file.
        ASSERT_EQ(quiltest::runProgram({"sh", "-c", "ffmpeg -nostdin -v error -i \"$1\" -f null - 2>\"$2\"", "sh",
                                        output.string(), complaints.string()}),
                  0);
        EXPECT_EQ(quiltest::readFile(complaints), "");
        const std::size_t frames = quiltest::decodePictures(output).size();
        if (c.healthy) {
            EXPECT_EQ(frames, 10U);
        } else {
            EXPECT_GE(frames, 8U);
            EXPECT_LE(frames, 10U);
        }
    }
}

// A damaged header's time scale makes each frame of a clip last years: no MP4 or QuickTime file
// can state that, so the source is named damaged rather than the writer blamed in libav's words.
TEST(NativeAVEngine, AClipWhoseFramesLastYearsIsNamedDamaged) {
    // A generated AVI has the video stream header's time-scale field overwritten with all 0xFF
    // bytes. The header is located by its "strh" tag and checked by its "vids" type. Every video
    // target must then fail as damagedMedia naming the file, with nothing left in the out folder.
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.avi", {.seconds = 1, .width = 64, .height = 48, .fps = 10, .videoCodec = "mpeg4"});
    std::string clip = quiltest::readFile(dir / "clip.avi");
    const std::size_t header = clip.find("strh");
    ASSERT_NE(header, std::string::npos);
    ASSERT_EQ(clip.substr(header + 8, 4), "vids");
    clip.replace(header + 8 + 20, 4, std::string(4, '\xFF')); // the time scale: seconds per tick
    quiltest::writeFile(dir / "years.avi", clip);
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::mp4HEVC, TargetFormat::movProRes}) {
        SCOPED_TRACE(target.rawValue());
        const auto output = dir / "out" / ("years." + target.fileExtension());
        try {
            NativeAVEngine{}.convert(dir / "years.avi", output, optionsFor(target));
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::damagedMedia("years.avi")) << error.what();
        }
        EXPECT_TRUE(quiltest::folderEntries(dir / "out").empty());
    }
}

namespace {

// Counts, from the kernel's own record, how often `file` is opened while the counter lives.
class OpenCounter {
public:
    // A non-blocking inotify descriptor watches the one file for opens and reads.
    explicit OpenCounter(const std::filesystem::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        // The reads keep two openings in a row from merging into one event.
        EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~OpenCounter() { ::close(fd_); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // Drains every pending event. The non-blocking read returns -1 once none are left, which ends
    // the loop. Each event takes its header size plus its name length. opens_ keeps a running
    // total, so later calls add to earlier ones.
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got = 0; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                opens_ += (event->mask & IN_OPEN) != 0;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};

} // namespace

// Each conversion must open its source once only. Its output must last about one second, and video
// outputs from the film must hold all 25 pictures.
TEST(NativeAVEngine, ReadsAMovieIndexedWholeThroughOneOpeningAndMissesNothing) {
    // The source is read once to learn its timeline and once to convert it: a movie whose index
    // is whole is read both times through one opening, put back at its start in between. Each
    // output still holds every picture and the whole sound.
    quiltest::TempDir dir;
    struct Case {
        std::string source;
        quiltest::ClipSpec spec;
        TargetFormat target;
    };
    const quiltest::ClipSpec film{.seconds = 1.0, .width = 96, .height = 64, .fps = 25};
    const quiltest::ClipSpec sound{.seconds = 1.0, .width = 0};
    for (const Case& c : std::vector<Case>{
             {"film.mp4", film, TargetFormat::mp4H264},
             {"film.mp4", film, TargetFormat::movProRes},
             {"film.mov", film, TargetFormat::mp4HEVC},
             {"film.mov", film, TargetFormat::m4aAAC},
             {"song.m4a", sound, TargetFormat::wav},
         }) {
        const auto source = dir / c.source;
        // Each source is generated only for its first case and reused by the second, so generating
        // it is never counted.
        if (!std::filesystem::exists(source)) {
            quiltest::makeClip(source, c.spec);
        }
        const auto output = dir / ("out." + c.target.fileExtension());
        SCOPED_TRACE(c.source + " -> " + output.filename().string());
        // The counter starts after the source exists, so only the engine's openings are counted.
        OpenCounter opens(source);
        NativeAVEngine{}.convert(source, output, optionsFor(c.target));
        EXPECT_EQ(opens.count(), 1);
        const auto written = quiltest::probeMedia(output);
        EXPECT_NEAR(written.durationSeconds, 1.0, 0.05);
        if (c.spec.width > 0 && c.target.outputKind() == MediaKind::video) {
            EXPECT_EQ(quiltest::decodePictures(output).size(), 25u);
        }
    }
    // The sound alone of a film whose picture outlasts it: the picture the pump skips still
    // counts in the timeline, or the film would look cut short at the sound's end.
    const auto uneven = quiltest::makeUnevenClip(dir / "uneven.mp4", {.videoSeconds = 2, .audioSeconds = 1.5,
                                                                     .videoStart = 0.5});
    OpenCounter opens(uneven);
    EXPECT_NO_THROW(NativeAVEngine{}.convert(uneven, dir / "uneven.wav", optionsFor(TargetFormat::wav)));
    EXPECT_EQ(opens.count(), 1);
    EXPECT_NEAR(quiltest::probeMedia(dir / "uneven.wav").durationSeconds, 1.5, 0.1);
}
