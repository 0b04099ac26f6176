/*
 * Tests the GIF export path at three levels: NativeGIFExporter's planning helpers (framePlan for
 * sample times and delays, frameSize for scaling), whole exportGIF runs on clips made with ffmpeg,
 * and AnimatedGIFWriter's palettes, dither, grain measure and buffering on frames built here.
 * Every test works in a TempDir. Structure is read back with parseGif, and pixels with
 * decodePictures or libvips. Local helpers build RGBA frames (picture, textScreen,
 * grainyGradient), measure error (meanError) and rewrite an MP4 track matrix
 * (copyWithTrackMatrix). Writer tests hand addFrame a mutable vector per frame and call finish
 * before reading the file, except the test that drops a writer unfinished.
 */
#include "QuilConvertCore/Engines/AnimatedGIFWriter.hpp"
#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <limits>
#include <stop_token>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::AnimatedGIFWriter;
using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::NativeGIFExporter;
using quilconvert::TargetFormat;

namespace {

// Only the GIF rate, the length cap and the size limit vary between tests. The defaults are 12
// fps, a 15 s cap and no size limit, and every other field is fixed so a test changes only what it
// passes.
ConversionOptions gifOptions(double fps = 12, std::optional<double> maxSeconds = 15.0,
                             std::optional<int> maxDimension = std::nullopt) {
    return ConversionOptions{.targetFormat = TargetFormat::gif,
                             .quality = 0.85,
                             .maxDimension = maxDimension,
                             .targetSize = std::nullopt,
                             .stripMetadata = true,
                             .audioBitrateKbps = 192,
                             .gifFPS = fps,
                             .gifMaxDurationSeconds = maxSeconds,
                             .outputDirectory = std::nullopt,
                             .overwriteExisting = false};
}

// A picture of `width` x `height` filled by `colour(x, y)`, as RGBA.
template <typename Colour>
std::vector<std::uint8_t> picture(int width, int height, Colour colour) {
    // Row-major RGBA, four bytes a pixel. The first factor is widened so the whole product is
    // computed in size_t.
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // colour returns three ints and each is narrowed to one byte, so callers keep channels
            // within 0..255. The lambdas here either stay in range or clamp.
            const std::array<int, 3> c = colour(x, y);
            std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t(c[0]);
            p[1] = std::uint8_t(c[1]);
            p[2] = std::uint8_t(c[2]);
            // Alpha is always opaque, and meanError and the PSNR checks compare RGB only.
            p[3] = 255;
        }
    }
    return rgba;
}

// Mean absolute difference per colour channel between a decoded picture (three bytes a pixel) and
// an RGBA frame (four bytes a pixel). The loop runs over the decoded picture's size, so the frame
// must be at least that large. A result of 4.0 means channels differ by four levels on average.
double meanError(const quiltest::DecodedPicture& decoded, const std::vector<std::uint8_t>& rgba) {
    double sum = 0;
    for (std::size_t i = 0, n = std::size_t(decoded.width) * decoded.height; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            sum += std::abs(int(decoded.rgb[i * 3 + c]) - int(rgba[i * 4 + c]));
        }
    }
    // Divides by pixels times three channels, so the result is per channel value, not per pixel.
    return sum / (double(decoded.width) * decoded.height * 3);
}

} // namespace

TEST(GIFFramePlan, SamplesTheClipAtTheRequestedRate) {
    // Each case lists inputs and the plan expected back. Read across the cases: the rate is held
    // within 1..30 fps (0.5 becomes 1, 45 becomes 30). The count is clip × rate, capped at 600 and
    // raised to at least 2. The step is clip / count, and a NaN limit acts as no limit.
    struct Case {
        double duration, fps;
        std::optional<double> maxSeconds;
        double clip, rate;
        int frames;
        double step, tolerance;
    };
    // The expected tolerances are 0.4 of the step, up to 0.05 s: 1/12 × 0.4 = 1/30, 0.1 × 0.4 =
    // 0.04, and the 1 s step stops at 0.05. The fourth case's 0.1 s limit still yields a 0.2 s
    // clip of 2 frames (0.2 × 12 = 2.4).
    for (const Case& c : std::vector<Case>{
             {10, 12, 15.0, 10, 12, 120, 1.0 / 12, 1.0 / 30},
             {60, 30, std::nullopt, 60, 30, 600, 0.1, 0.04},
             {0.1, 1, std::nullopt, 0.1, 1, 2, 0.05, 0.02},
             {5, 12, 0.1, 0.2, 12, 2, 0.1, 0.04},
             {0.06, 12, std::nullopt, 0.06, 12, 2, 0.03, 7.0 / 600},
             {10, 0.5, std::nullopt, 10, 1, 10, 1, 0.05},
             {10, 45, std::nullopt, 10, 30, 300, 1.0 / 30, 0.0133333},
             {3, 12, std::numeric_limits<double>::quiet_NaN(), 3, 12, 36, 1.0 / 12, 1.0 / 30},
         }) {
        SCOPED_TRACE(::testing::Message() << c.duration << " s at " << c.fps << " fps");
        const auto plan = NativeGIFExporter::framePlan(c.duration, c.fps, c.maxSeconds);
        EXPECT_DOUBLE_EQ(plan.clipLength, c.clip);
        EXPECT_DOUBLE_EQ(plan.frameRate, c.rate);
        EXPECT_EQ(plan.frameCount, c.frames);
        EXPECT_DOUBLE_EQ(plan.step, c.step);
        // Compared only to 1/1200 s, because expected values such as 7/600 (against 0.03 × 0.4 =
        // 0.012) and 0.0133333 are approximate.
        EXPECT_NEAR(plan.toleranceSeconds, c.tolerance, 1.0 / 1200);
        EXPECT_EQ(plan.frameTime(0), 0.0);
        for (int i = 0; i < plan.frameCount; ++i) {
            // No sample time may lie within 0.02 s of the source's end, nor below zero. For the
            // 0.06 s clip the bound is 0.04 s, and its second frame at 0.03 s keeps inside it.
            EXPECT_LE(plan.frameTime(i), std::max(c.duration - 0.02, 0.0) + 1e-9);
        }
    }
    const auto tiny = NativeGIFExporter::framePlan(0.1, 1, std::nullopt);
    // Two frames over 0.1 s: the second one sits at the step, 0.05 s.
    EXPECT_DOUBLE_EQ(tiny.frameTime(1), 0.05);
    const auto usual = NativeGIFExporter::framePlan(10, 12, 15.0);
    EXPECT_DOUBLE_EQ(usual.frameTime(1), 50.0 / 600); // on the 1/600 s grid
    // The last of 120 frames falls at 119/12 ≈ 9.917 s, under the 9.98 s bound.
    EXPECT_DOUBLE_EQ(usual.frameTime(119), 119.0 / 12);
}

// The test requires each delay to equal the difference between consecutive displayCentiseconds
// values, and the final value to equal the total. Rounding the running time, rather than each
// delay alone, keeps the error from piling up.
TEST(GIFFramePlan, DelaysAddUpToTheClipLengthAndFollowTheSampling) {
    struct Case {
        double duration, fps;
        std::optional<double> maxSeconds;
        std::vector<int> firstDelays;
        int totalCentiseconds;
    };
    // Worked example at 12 fps: running times of 8.33, 16.67, 25, 33.33, 41.67 and 50 cs round to
    // 8, 17, 25, 33, 42 and 50, giving delays of 8, 9, 8, 8, 9, 8. At 45 fps, held to 30, the 3.33
    // cs steps give 3, 7, 10, 13, 17, hence 3, 4, 3, 3, 4.
    for (const Case& c : std::vector<Case>{
             // 1/12 s is 8.33 cs: rounding each delay alone made 12 fps play at 12.5 fps.
             {10, 12, 15.0, {8, 9, 8, 8, 9, 8}, 1000},
             {11.26, 12, 15.0, {8, 9, 8, 8}, 1126},
             {60, 30, std::nullopt, {10, 10, 10}, 6000},  // 1800 frames capped at 600
             {60, 12, 15.0, {8, 9, 8}, 1500},
             {0.1, 1, std::nullopt, {5, 5}, 10},          // raised to 2 frames
             {0.06, 12, std::nullopt, {3, 3}, 6},
             {10, 0.5, std::nullopt, {100, 100}, 1000},   // a frame a second
             {10, 45, std::nullopt, {3, 4, 3, 3, 4}, 1000},
         }) {
        SCOPED_TRACE(::testing::Message() << c.duration << " s at " << c.fps << " fps");
        const auto plan = NativeGIFExporter::framePlan(c.duration, c.fps, c.maxSeconds);
        std::vector<int> delays;
        int total = 0;
        for (int i = 0; i < plan.frameCount; ++i) {
            delays.push_back(plan.delayCentiseconds(i));
            total += delays.back();
            EXPECT_EQ(plan.displayCentiseconds(i + 1) - plan.displayCentiseconds(i), delays.back());
        }
        // Only the leading delays listed in each case are compared; the total checks the rest.
        EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + std::ptrdiff_t(c.firstDelays.size())),
                  c.firstDelays);
        EXPECT_EQ(total, c.totalCentiseconds);
        EXPECT_EQ(plan.displayCentiseconds(plan.frameCount), c.totalCentiseconds);
    }
}

// Zero, negative, NaN, infinite and 0.05 s durations must all raise the same exportFailed error,
// while 0.06 s is accepted.
TEST(GIFFramePlan, RefusesDurationsOfAtMostAVideoFrame) {
    for (double duration : {0.05, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(duration);
        try {
            NativeGIFExporter::framePlan(duration, 12, std::nullopt);
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::exportFailed("Video duration is too short for GIF export."));
        }
    }
    EXPECT_NO_THROW(NativeGIFExporter::framePlan(0.06, 12, std::nullopt));
}

// The longer side is scaled to the limit with the ratio kept (1920x1080 at 480 gives 480x270). A
// limit of 0, or one above the size, leaves the size alone. A side never drops below 1 (5000x3 at
// 100 gives 100x1). With no limit, a side over 65535 is still brought down: 100 × 65535 / 70000 =
// 93.6, so 94.
TEST(GIFFrameSize, FitsTheSquareWithoutEnlarging) {
    struct Case {
        int width, height;
        std::optional<int> limit;
        int expectedWidth, expectedHeight;
    };
    for (const Case& c : std::vector<Case>{
             {1920, 1080, 480, 480, 270},
             {1080, 1920, 480, 270, 480},
             {320, 180, std::nullopt, 320, 180},
             {320, 180, 1000, 320, 180},
             {320, 180, 0, 320, 180},
             {5000, 3, 100, 100, 1},
             {70000, 100, std::nullopt, 65535, 94},
         }) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(NativeGIFExporter::frameSize(c.width, c.height, c.limit),
                  (NativeGIFExporter::Size{c.expectedWidth, c.expectedHeight}));
    }
}

TEST(NativeGIFExporter, WritesALoopingGifAtTheRequestedRateAndSize) {
    quiltest::TempDir dir;
    // A 1 s clip at 10 fps exported at 12 fps with a 160 limit: 320x180 halves to 160x90, and the
    // output has 12 frames.
    const auto source = quiltest::makeClip(dir / "clip.mp4", {.seconds = 1.0, .width = 320, .height = 180, .fps = 10});
    std::vector<double> progress;
    const auto output = dir / "clip.gif";
    EXPECT_EQ(NativeGIFExporter{}.exportGIF(source, output, gifOptions(12, 15.0, 160), [&](double value) {
        progress.push_back(value);
    }),
              output);
    const auto gif = quiltest::parseGif(output);
    EXPECT_EQ(gif.width, 160);
    EXPECT_EQ(gif.height, 90);
    EXPECT_EQ(gif.frames, 12);
    EXPECT_EQ(gif.loopCount, 0); // loops forever
    // The delays alternate around 8.33 cs so that the GIF lasts the clip's second.
    EXPECT_EQ(gif.delays, (std::vector<int>{8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8}));

    // One report per frame plus two more. The frame reports climb from 0.05 by 0.75/12 each, so
    // the first is 0.1125 and the twelfth 0.8. Then come 0.98 and finally exactly 1.0.
    ASSERT_EQ(progress.size(), 12u + 2u);
    EXPECT_DOUBLE_EQ(progress.front(), 0.05 + 0.75 / 12);
    EXPECT_DOUBLE_EQ(progress[11], 0.8);
    EXPECT_DOUBLE_EQ(progress[12], 0.98);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Only the source and the output remain, so no temporary file outlives a successful export.
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.gif", "clip.mp4"}));
}

// GIF holds one bit of transparency: what is fully clear in a see-through WebM stays clear in
// every frame, whether the frame is scaled or not, and nothing of a frame before shows through.
TEST(NativeGIFExporter, SeeThroughPicturesKeepTheirClearPixels) {
    quiltest::TempDir dir;
    // A moving picture whose left half is clear, its right half opaque.
    const std::string halfClear = "testsrc2=s=64x48:r=10:d=0.6,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':"
                                  "cr='cr(X,Y)':a='if(lt(X,32),0,255)'";
    // Each case names the file, the ffmpeg encoder arguments, an optional size limit and whether
    // the left half must stay fully clear.
    struct Case {
        std::string name;
        std::vector<std::string> codec;
        std::optional<int> maxDimension;
        bool seeThrough;
    };
    // The VP8 case also scales to 32 wide, so clearness must survive scaling. The opaque case
    // forces yuv420p, which has no alpha plane, so its left half must come out opaque.
    for (const Case& c : std::vector<Case>{
             {"vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime"}, std::nullopt, true},
             {"vp8.webm", {"-c:v", "libvpx", "-auto-alt-ref", "0", "-deadline", "realtime"}, 32, true},
             {"opaque.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-pix_fmt", "yuv420p"}, std::nullopt,
              false},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           halfClear};
        // The encoder arguments go after the lavfi input and before the output path, the order
        // ffmpeg needs to apply them to the output.
        arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
        arguments.push_back((dir / c.name).string());
        ASSERT_EQ(quiltest::runProgram(arguments), 0);
        const fs::path gif = dir / (c.name + ".gif");
        NativeGIFExporter{}.exportGIF(dir / c.name, gif, gifOptions(10, 15.0, c.maxDimension));

        // With n = -1, libvips loads every page as one tall image. page-height gives one frame's
        // height, so frame k begins at row k × height.
        const vips::VImage frames = vips::VImage::new_from_file(gif.c_str(), vips::VImage::option()->set("n", -1));
        const int height = frames.get_int("page-height");
        ASSERT_EQ(frames.bands(), 4);
        // 0.6 s at 10 fps gives six frames, each checked below.
        ASSERT_EQ(frames.height() / height, 6);
        const int width = frames.width();
        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(frame);
            const int middle = frame * height + height / 2;
            // Samples sit an eighth of the width in from each side on the frame's middle row, well
            // inside each half even at 32 wide.
            EXPECT_EQ(frames.getpoint(width / 8, middle).at(3), c.seeThrough ? 0 : 255);
            EXPECT_EQ(frames.getpoint(width - width / 8, middle).at(3), 255);
        }
    }
}

TEST(NativeGIFExporter, ShortensTheClipToTheMaximumLength) {
    quiltest::TempDir dir;
    // A 2 s clip capped at 0.5 s at 10 fps must give 5 frames of 10 cs each.
    const auto source = quiltest::makeClip(dir / "clip.mp4", {.seconds = 2.0, .width = 64, .height = 48});
    NativeGIFExporter{}.exportGIF(source, dir / "short.gif", gifOptions(10, 0.5));
    const auto gif = quiltest::parseGif(dir / "short.gif");
    EXPECT_EQ(gif.frames, 5);
    EXPECT_EQ(gif.delays, std::vector<int>(5, 10));
    EXPECT_EQ(gif.width, 64); // no limit: the video's own size
}

TEST(NativeGIFExporter, PlaysAsLongAsTheClipWhenTheFrameCountIsCappedOrRaised) {
    quiltest::TempDir dir;
    struct Case {
        double seconds;
        int sourceFps;
        double gifFps;
        std::optional<double> maxSeconds;
        int frames;
        int centiseconds;
    };
    // The second case wants 21 s × 30 = 630 frames. Capped at 600, it must still last 2100 cs, so
    // each delay averages 3.5 cs.
    for (const Case& c : std::vector<Case>{
             {2.0, 25, 12, 1.5, 18, 150},  // the usual case: 18 x 8.33 cs
             {21.0, 30, 30, std::nullopt, 600, 2100}, // 630 frames wanted, capped at 600
             {0.3, 10, 1, std::nullopt, 2, 30},       // less than a frame at 1 fps: raised to 2
         }) {
        SCOPED_TRACE(::testing::Message() << c.seconds << " s at " << c.gifFps << " fps");
        // Each case overwrites the same clip.mp4 and clip.gif. The clip is silent.
        const auto source = quiltest::makeClip(dir / "clip.mp4", {.seconds = c.seconds, .width = 32, .height = 24,
                                                                  .fps = c.sourceFps, .audioChannels = 0});
        NativeGIFExporter{}.exportGIF(source, dir / "clip.gif", gifOptions(c.gifFps, c.maxSeconds));
        const auto gif = quiltest::parseGif(dir / "clip.gif");
        EXPECT_EQ(gif.frames, c.frames);
        int total = 0;
        for (int delay : gif.delays) total += delay;
        // The total may be off by 1 cs.
        EXPECT_NEAR(total, c.centiseconds, 1);
    }
}

TEST(NativeGIFExporter, TurnsRotatedRecordingsUpright) {
    quiltest::TempDir dir;
    // A 64x48 clip tagged with a 90° rotation must export as 48x64.
    const auto source = quiltest::makeClip(dir / "portrait.mp4", {.seconds = 0.3, .width = 64, .height = 48,
                                                                  .audioChannels = 0, .rotation = 90});
    NativeGIFExporter{}.exportGIF(source, dir / "portrait.gif", gifOptions(10));
    const auto gif = quiltest::parseGif(dir / "portrait.gif");
    EXPECT_EQ(gif.width, 48);
    EXPECT_EQ(gif.height, 64);
    // ffmpeg applies the display matrix when it decodes: its first picture is the upright truth.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", source.string(), "-frames:v",
                                    "1", (dir / "upright.png").string()}),
              0);
    const auto gifPictures = quiltest::decodePictures(dir / "portrait.gif", 1);
    const auto truth = quiltest::decodePictures(dir / "upright.png", 1);
    ASSERT_EQ(gifPictures.size(), 1u);
    ASSERT_EQ(truth.size(), 1u);
    ASSERT_EQ(truth[0].width, 48);
    // Four points near the corners and the centre of the upright 48x64 picture, compared with a
    // tolerance of 48 that allows for palette rounding.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{8, 8}, {40, 8}, {8, 56}, {40, 56}, {24, 32}}) {
        SCOPED_TRACE(::testing::Message() << x << "," << y);
        const auto got = gifPictures[0].at(x, y);
        const auto want = truth[0].at(x, y);
        EXPECT_TRUE(quiltest::nearColour({got[0], got[1], got[2]}, {want[0], want[1], want[2]}, 48))
            << got[0] << " " << got[1] << " " << got[2] << " vs " << want[0] << " " << want[1] << " " << want[2];
    }
}


namespace {

// A copy of an MP4 of one picture track whose track header's matrix reads {a b; c d} (the
// translation left at zero): a turn, a mirror, or both, as phones and editors store them
// ({0 1; -1 0} is a clockwise quarter turn).
void copyWithTrackMatrix(const fs::path& source, const fs::path& path, std::array<int, 4> abcd) {
    // The whole file is read into a string. Exactly one "tkhd" must occur: the second search,
    // starting past the first match, has to fail.
    std::string bytes = quiltest::readFile(source);
    const std::size_t box = bytes.find("tkhd");
    ASSERT_NE(box, std::string::npos);
    ASSERT_EQ(bytes.find("tkhd", box + 4), std::string::npos) << "one track";
    // version and flags, times (4 or 8 bytes each), track id, reserved, duration, reserved (8),
    // layer, group, volume, reserved: then the matrix of nine 32-bit values
    const std::size_t matrix = box + 4 + 4 + (bytes[box + 4] == 1 ? 32 : 20) + 8 + 8;
    // a, b, c and d are each scaled by 65536, the translation entries are zero, and the last entry
    // is the value whose top byte the next assertion checks.
    const std::int32_t values[9] = {abcd[0] * 65536, abcd[1] * 65536, 0, abcd[2] * 65536, abcd[3] * 65536, 0,
                                    0, 0, 0x40000000};
    // The last entry's first byte must already be 0x40, which confirms the computed offset before
    // anything is overwritten.
    ASSERT_EQ(std::uint8_t(bytes[matrix + 32]), 0x40) << "a matrix ends in 1.0 as 2.30 fixed point";
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; k < 4; ++k) {
            // Each value is written big-endian, most significant byte first: k = 0 shifts by 24,
            // and k = 3 by 0.
            bytes[matrix + std::size_t(i) * 4 + std::size_t(k)] = char(std::uint32_t(values[i]) >> (24 - 8 * k) & 0xff);
        }
    }
    quiltest::writeFile(path, bytes);
}

} // namespace

TEST(NativeGIFExporter, ShowsMirroredRecordingsAsTheyPlay) {
    // Each case: the track matrix, and the stored pixel a shown (x, y) of the upright w x h
    // stored picture comes from.
    struct Case {
        std::string name;
        std::array<int, 4> matrix;
        bool sideways;
        // Maps a shown pixel back to the stored one. For "turned right", shown (0, 0) comes from
        // stored (0, 47) of the 64x48 picture.
        std::function<std::pair<int, int>(int x, int y, int w, int h)> stored;
    };
    const std::vector<Case> cases{
        {"mirrored", {-1, 0, 0, 1}, false, [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; }},
        {"upside-down mirror", {1, 0, 0, -1}, false, [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; }},
        {"half turn", {-1, 0, 0, -1}, false,
         [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; }},
        {"transposed", {0, 1, 1, 0}, true, [](int x, int y, int, int) { return std::pair{y, x}; }},
        {"turned right", {0, 1, -1, 0}, true, [](int x, int y, int, int h) { return std::pair{y, h - 1 - x}; }},
        {"turned left", {0, -1, 1, 0}, true, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; }},
        {"anti-transposed", {0, -1, -1, 0}, true,
         [](int x, int y, int w, int h) { return std::pair{w - 1 - y, h - 1 - x}; }},
    };
    quiltest::TempDir dir;
    // The upright clip is made once, and each case copies it with a different matrix.
    const auto upright = quiltest::makeClip(dir / "upright.mp4", {.seconds = 0.3, .width = 64, .height = 48,
                                                                 .audioChannels = 0});
    // The first stored picture, decoded without any matrix applied, is the reference that every
    // case samples.
    const auto stored = quiltest::decodePictures(upright, 1);
    ASSERT_EQ(stored.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / (c.name + ".mp4");
        copyWithTrackMatrix(upright, source, c.matrix);
        NativeGIFExporter{}.exportGIF(source, dir / (c.name + ".gif"), gifOptions(10));
        const auto gif = quiltest::decodePictures(dir / (c.name + ".gif"), 1);
        ASSERT_EQ(gif.size(), 1u);
        // A turn or transpose swaps the sides to 48x64; a mirror or half turn keeps 64x48.
        ASSERT_EQ(gif[0].width, c.sideways ? 48 : 64);
        ASSERT_EQ(gif[0].height, c.sideways ? 64 : 48);
        double error = 0;
        for (int y = 0; y < gif[0].height; ++y) {
            for (int x = 0; x < gif[0].width; ++x) {
                // The mapping always takes the stored picture's 64x48 size, whatever the shown
                // size.
                const auto [sx, sy] = c.stored(x, y, 64, 48);
                const auto got = gif[0].at(x, y);
                const auto want = stored[0].at(sx, sy);
                for (int k = 0; k < 3; ++k) error += std::abs(got[k] - want[k]);
            }
        }
        // a palette's error is a few levels; the picture turned or mirrored the wrong way is
        // off by a hundred
        EXPECT_LT(error / (64.0 * 48 * 3), 20);
    }
}

namespace {

// A screenful of small coloured text: glyph-like strokes one or two pixels wide in dark, red and
// blue ink on a light page, under a blue title bar with white strokes.
std::vector<std::uint8_t> textScreen(int width, int height) {
    // Three bytes a pixel, RGB, row-major.
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    // Writes outside the picture are dropped, so strokes near the edges are clipped rather than
    // wrapped.
    auto put = [&](int x, int y, std::array<int, 3> colour) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::copy(colour.begin(), colour.end(), &rgb[(std::size_t(y) * width + x) * 3]);
    };
    for (int y = 0; y < height; ++y) {
        // Rows above 24 form the title bar; the rest is the page.
        for (int x = 0; x < width; ++x) put(x, y, y < 24 ? std::array{48, 84, 150} : std::array{252, 252, 246});
    }
    const std::array<std::array<int, 3>, 4> inks = {{{24, 28, 36}, {200, 30, 40}, {30, 60, 210}, {20, 130, 60}}};
    unsigned state = 11;
    // A linear congruential generator with a fixed seed, so the screen is the same on every call.
    // The shift drops the low bits.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    // The first line starts at 4, inside the bar. A step of 26 moves it to 30, then 16 per line,
    // while 14 more rows still fit.
    for (int top = 4; top + 14 < height; top += top < 24 ? 26 : 16) {
        // The bar's line is white; each page line draws one of the four inks.
        const auto ink = top < 24 ? std::array{255, 255, 255} : inks[next() % inks.size()];
        // Glyph cells are 8 pixels wide, starting 6 in from the left.
        for (int left = 6; left + 7 < width; left += 8) {
            // About one cell in seven is left blank.
            if (next() % 7 == 0) continue; // a space
            for (int stroke = 0; stroke < 3; ++stroke) {
                // Each stroke starts somewhere in its cell, runs across or down, is 3..9 long and
                // 1 or 2 pixels thick.
                const int x0 = left + int(next() % 6), y0 = top + int(next() % 10), along = int(next() % 2);
                const int length = 3 + int(next() % 7), thick = 1 + int(next() % 2);
                for (int i = 0; i < length; ++i) {
                    // i % 6 and i % 11 fold a long stroke back over at most 6 columns or 11 rows.
                    for (int t = 0; t < thick; ++t) put(along ? x0 + t : x0 + i % 6, along ? y0 + i % 11 : y0 + t, ink);
                }
            }
        }
    }
    return rgb;
}

} // namespace

TEST(NativeGIFExporter, ScaledTextKeepsItsEdgesAndInkColours) {
    // The reference is the RGB screen scaled in RGB with the same kind of filter: what a GIF
    // of it should show before its palette rounds the colours.
    quiltest::TempDir dir;
    constexpr int width = 384, height = 216;
    const auto raw = dir / "screen.rgb";
    {
        const auto rgb = textScreen(width, height);
        // The raw file is written in a block of its own so the stream is flushed and closed before
        // ffmpeg reads it.
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    }
    const std::string rawSize = std::to_string(width) + "x" + std::to_string(height);
    // The reference comes from scaling 384x216 to 144x81 with bicubic in RGB. 144 is the limit
    // given to the exporter below: 384 / 144 = 8/3, and 216 × 3/8 = 81.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                    "-s", rawSize, "-i", raw.string(), "-vf", "scale=144:81:flags=bicubic",
                                    (dir / "reference.png").string()}),
              0);
    const auto reference = quiltest::decodePictures(dir / "reference.png", 1);
    ASSERT_EQ(reference.size(), 1u);
    // Scaled before the conversion to RGB, the same frames gave 40.8 and 31.4 dB.
    struct Case {
        std::string pixelFormat;
        double minimumPSNR;
    };
    // 4:4:4 keeps colour at full resolution, so its bar is higher than 4:2:0's.
    for (const auto& [pixelFormat, minimumPSNR] : std::vector<Case>{{"yuv444p", 42.0}, {"yuv420p", 32.7}}) {
        SCOPED_TRACE(pixelFormat);
        // -stream_loop 3 plays the one raw picture four times, so the clip has four identical
        // frames at 10 fps.
        const auto clip = dir / ("screen-" + pixelFormat + ".mp4");
        // Lossless, so that only the exporter's own conversion stands between the two.
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                                        "rgb24", "-s", rawSize, "-framerate", "10", "-stream_loop", "3", "-i",
                                        raw.string(), "-vf", "format=" + pixelFormat, "-c:v", "libx264", "-qp", "0",
                                        clip.string()}),
                  0);
        NativeGIFExporter{}.exportGIF(clip, dir / "screen.gif", gifOptions(10, 15.0, 144));
        // All frames show the same screen, so the first alone is compared.
        const auto frames = quiltest::decodePictures(dir / "screen.gif", 1);
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].width, 144);
        ASSERT_EQ(frames[0].height, 81);
        double squared = 0;
        for (std::size_t i = 0; i < frames[0].rgb.size(); ++i) {
            const double d = double(frames[0].rgb[i]) - double(reference[0].rgb[i]);
            squared += d * d;
        }
        // PSNR = 10 log10(255² / mean squared error). The 1e-9 floor keeps identical pictures from
        // dividing by zero.
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / double(frames[0].rgb.size())));
        EXPECT_GT(psnr, minimumPSNR);
    }
}

TEST(NativeGIFExporter, FailsForSourcesWithoutPicturesAndLeavesNothing) {
    quiltest::TempDir dir;
    // A width of 0 makes a sound-only file, which must give noVideoTrack.
    const auto audio = quiltest::makeClip(dir / "tone.m4a", {.seconds = 0.3, .width = 0});
    try {
        NativeGIFExporter{}.exportGIF(audio, dir / "tone.gif", gifOptions());
        FAIL() << "made a GIF from sound";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::noVideoTrack());
    }
    quiltest::writeFile(dir / "clip.mp4", "not a movie");
    // A file that is not a movie may fail with any exception.
    EXPECT_ANY_THROW(NativeGIFExporter{}.exportGIF(dir / "clip.mp4", dir / "clip.gif", gifOptions()));
    // Neither failure left a GIF behind.
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4", "tone.m4a"}));
}

TEST(NativeGIFExporter, AStreamThatOnlyClaimsAHugePictureFailsWithoutTakingItsMemory) {
    quiltest::TempDir dir;
    // Raw 256 x 256 frames in a container that is then made to claim 40000 x 6000: within the
    // pixel budget, so the decoder opens, but no packet holds such a frame.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=256x256:rate=10", "-t", "0.5", "-c:v", "rawvideo", "-pix_fmt",
                                    "yuv420p", (dir / "raw.mkv").string()}),
              0);
    std::string bytes = quiltest::readFile(dir / "raw.mkv");
    // The raw file is removed so that only the patched copy is listed at the end.
    fs::remove(dir / "raw.mkv");
    // Each byte pattern must be found, and the two bytes after its first two are replaced.
    for (const auto& [element, side] : {std::pair<std::string, std::string>{"\xb0\x82\x01\x00", "\x9c\x40"},
                                        std::pair<std::string, std::string>{"\xba\x82\x01\x00", "\x17\x70"}}) {
        const std::size_t at = bytes.find(element);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at + 2, 2, side);
    }
    quiltest::writeFile(dir / "claims.mkv", bytes);

    rusage before{};
    // ru_maxrss is the peak resident size, so the difference bounds how far the peak rose during
    // export. 256 × 1024 is 256 MB where the unit is kilobytes, as on Linux.
    getrusage(RUSAGE_SELF, &before);
    try {
        NativeGIFExporter{}.exportGIF(dir / "claims.mkv", dir / "claims.gif", gifOptions());
        FAIL() << "made a GIF without frames";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::exportFailed("No video frames could be extracted for GIF."));
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // One picture of the claimed size would be close to 1 GB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);
    // The failed export leaves no GIF behind.
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"claims.mkv"}));
}

TEST(NativeGIFExporter, CancellationLeavesNoFileAndKeepsAnOlderOne) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "clip.mp4", {.seconds = 1.0, .width = 64, .height = 48});
    quiltest::writeFile(dir / "clip.gif", "older");
    std::stop_source stopper;
    int reports = 0;
    EXPECT_THROW(NativeGIFExporter{}.exportGIF(source, dir / "clip.gif", gifOptions(), [&](double) {
        // The third progress report asks to stop, so the exporter must notice the token after that
        // report.
        if (++reports == 3) stopper.request_stop();
    }, stopper.get_token()),
                 quilkit::CancellationError);
    // No progress is reported once the stop has been requested.
    EXPECT_EQ(reports, 3);
    // The earlier clip.gif is left byte for byte, and nothing new is in the folder.
    EXPECT_EQ(quiltest::readFile(dir / "clip.gif"), "older");
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.gif", "clip.mp4"}));
}

TEST(AnimatedGIFWriter, StillAreasCostAlmostNothingAndDecodeAsDrawn) {
    quiltest::TempDir dir;
    const int w = 96, h = 64;
    auto gradient = [](int x, int y) { return std::array<int, 3>{x * 2, y * 3, 128}; };
    // A 20x20 red square over the gradient, covering x 30..49 and y 20..39.
    auto withSquare = [&](int x, int y) {
        return x >= 30 && x < 50 && y >= 20 && y < 40 ? std::array<int, 3>{230, 20, 20} : gradient(x, y);
    };
    // Frames two and four are identical to frame one, and frame three differs only in the square.
    const std::vector<std::vector<std::uint8_t>> frames = {picture(w, h, gradient), picture(w, h, gradient),
                                                           picture(w, h, withSquare), picture(w, h, gradient)};
    {
        // A one-frame file whose size is the baseline for the four-frame one.
        AnimatedGIFWriter writer(dir / "one.gif", w, h);
        auto copy = frames[0];
        writer.addFrame(copy, 10);
        writer.finish();
    }
    {
        AnimatedGIFWriter writer(dir / "four.gif", w, h);
        // Each frame is copied by value because addFrame takes a mutable vector.
        for (auto copy : frames) writer.addFrame(copy, 10);
        EXPECT_EQ(writer.frameCount(), 4);
        writer.finish();
    }
    // A repeated frame and a small change add little to the first frame's size.
    EXPECT_LT(std::filesystem::file_size(dir / "four.gif"), std::filesystem::file_size(dir / "one.gif") * 14 / 10);
    const auto decoded = quiltest::decodePictures(dir / "four.gif");
    ASSERT_EQ(decoded.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(meanError(decoded[i], frames[i]), 4.0);
    }
    EXPECT_EQ(quiltest::parseGif(dir / "four.gif").loopCount, 0);
}

TEST(AnimatedGIFWriter, SlowChangesDoNotDriftAway) {
    quiltest::TempDir dir;
    const int w = 32, h = 32;
    AnimatedGIFWriter writer(dir / "fade.gif", w, h);
    // Forty frames, each one level brighter than the last, from 100 to 139.
    for (int level = 100; level < 140; ++level) {
        // One step per frame: each frame alone is "unchanged", the fade as a whole is not.
        auto frame = picture(w, h, [&](int, int) { return std::array<int, 3>{level, level, level}; });
        writer.addFrame(frame, 5);
    }
    writer.finish();
    const auto decoded = quiltest::decodePictures(dir / "fade.gif");
    ASSERT_EQ(decoded.size(), 40u);
    const auto last = decoded.back().at(16, 16);
    // The last frame must reach 139 within 4 levels, so steps too small to count alone still add
    // up.
    EXPECT_NEAR(last[0], 139, 4);
}

TEST(AnimatedGIFWriter, LargeFramesComeOutWholeAcrossStripes) {
    // Above a megapixel a frame is quantised in stripes under one palette.
    quiltest::TempDir dir;
    // 1.1 megapixels, above the size at which stripes are used.
    const int w = 1100, h = 1000;
    auto colour = [](int x, int y) { return std::array<int, 3>{x * 255 / 1100, y * 255 / 1000, 96}; };
    auto frame = picture(w, h, colour);
    const auto original = frame;
    AnimatedGIFWriter writer(dir / "large.gif", w, h);
    writer.addFrame(frame, 10);
    writer.finish();
    const auto decoded = quiltest::decodePictures(dir / "large.gif");
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_LT(meanError(decoded[0], original), 4.0);
    // The rows where one stripe ends and the next begins are as good as the rest.
    for (int y : {0, 952, 953, 954, 999}) {
        double sum = 0;
        for (int x = 0; x < w; ++x) {
            const auto got = decoded[0].at(x, y);
            const auto want = colour(x, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(got[c] - want[c]);
        }
        // Average error per channel along the row, bounded at 6 levels.
        EXPECT_LT(sum / (w * 3), 6.0) << "row " << y;
    }
}

TEST(AnimatedGIFWriter, AChangeOfSceneGetsColoursOfItsOwn) {
    // A palette is kept only while the new frame fits it: after a cut from blue to red shades the
    // red frame must not be drawn with the blue frame's colours.
    quiltest::TempDir dir;
    const int w = 160, h = 120;
    auto blue = [](int x, int y) { return std::array<int, 3>{10, (x + y) % 60, 90 + x % 160}; };
    auto red = [](int x, int y) { return std::array<int, 3>{90 + x % 160, (x * y) % 50, 20}; };
    // The blue frame with 2..6 levels of position-based noise added to its blue channel.
    auto bluer = [&](int x, int y) {
        auto c = blue(x, y);
        c[2] = std::min(255, c[2] + 2 + (x * 7 + y * 3) % 5); // noise, as video has
        return c;
    };
    // Blue, then noisy blue that fits the first palette, a cut to red, and back to blue.
    const std::vector<std::vector<std::uint8_t>> frames = {picture(w, h, blue), picture(w, h, bluer),
                                                           picture(w, h, red), picture(w, h, blue)};
    AnimatedGIFWriter writer(dir / "cut.gif", w, h);
    for (auto copy : frames) writer.addFrame(copy, 10);
    writer.finish();
    const auto decoded = quiltest::decodePictures(dir / "cut.gif");
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(meanError(decoded[i], frames[i]), 4.0);
    }
}

TEST(AnimatedGIFWriter, SharesPalettesOnFlatClipsAndGivesPhotographicOnesTheirOwn) {
    // Colours the frames after the first bring into their tables that the first frame's table
    // lacks: none while a palette is shared, many when each frame gets its own.
    auto newColours = [](const std::filesystem::path& gif) {
        // localTables holds one colour table per frame, and the first must exist.
        const auto tables = quiltest::parseGif(gif).localTables;
        std::set<std::uint32_t> first(tables.at(0).begin(), tables.at(0).end()), added;
        for (std::size_t i = 1; i < tables.size(); ++i) {
            for (const std::uint32_t colour : tables[i]) {
                if (!first.count(colour)) added.insert(colour);
            }
        }
        return added.size();
    };
    const int w = 160, h = 120, frames = 8;
    // Grain fixed to the picture, as in a photograph: noise hashed from the picture's coordinates.
    auto grain = [](int x, int y) { return int((std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u) % 41) - 20; };
    struct Case {
        const char* name;
        std::function<std::array<int, 3>(int x, int y, int frame)> colour;
        bool shared;
    };
    const std::vector<Case> cases = {
        // A page of dark lines of text on white scrolling up under a pointer.
        {"screen",
         [](int x, int y, int frame) {
             const int line = (y + frame * 6) % 12;
             const bool ink = line < 5 && x > 10 && x < 150 && (x / 4 + (y + frame * 6) / 12) % 5 != 0;
             // A black 6x10 pointer moves 9 pixels right a frame.
             const bool pointer = x >= 40 + frame * 9 && x < 46 + frame * 9 && y >= 50 && y < 60;
             if (pointer) return std::array<int, 3>{0, 0, 0};
             return ink ? std::array<int, 3>{30, 34, 44} : std::array<int, 3>{250, 250, 248};
         },
         true},
        // A slow pan over a grainy picture of sky, foliage and skin tones.
        {"photo pan",
         [&](int x, int y, int frame) {
             // The pan samples coordinates moved 2 right and 1 down a frame, so grain travels with
             // the picture.
             const int u = x + frame * 2, v = y + frame;
             return std::array<int, 3>{std::clamp(90 + u / 2 + grain(u, v), 0, 255),
                                       std::clamp(150 - v / 2 + (u * v) % 37 + grain(v, u), 0, 255),
                                       std::clamp(60 + (u + v) % 90 + grain(u + 7, v), 0, 255)};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case.
        quiltest::TempDir dir;
        {
            AnimatedGIFWriter writer(dir / "clip.gif", w, h);
            for (int f = 0; f < frames; ++f) {
                auto frame = picture(w, h, [&](int x, int y) { return c.colour(x, y, f); });
                writer.addFrame(frame, 8);
            }
            writer.finish();
        }
        const std::size_t added = newColours(dir / "clip.gif");
        if (c.shared) {
            // A shared palette gives later frames no colour the first table lacks.
            EXPECT_EQ(added, 0u);
        } else {
            // A photographic clip must bring in more than 200 new colours over its later frames.
            EXPECT_GT(added, 200u);
        }
        // Either way the frames come out as drawn.
        const auto decoded = quiltest::decodePictures(dir / "clip.gif");
        ASSERT_EQ(decoded.size(), std::size_t(frames));
        auto last = picture(w, h, [&](int x, int y) { return c.colour(x, y, frames - 1); });
        // Flat frames must come out almost exact, grainy ones within 12 levels.
        EXPECT_LT(meanError(decoded.back(), last), c.shared ? 2.0 : 12.0);
    }
}

namespace {

// A soft gradient over three colours with Gaussian grain of `grain` levels, new for every `seed`.
std::vector<std::uint8_t> grainyGradient(int width, int height, double grain, unsigned seed) {
    std::mt19937 random(seed);
    // normal_distribution needs a positive spread, hence the tiny floor. With grain 0 no noise is
    // drawn at all, so the clean gradient is exact.
    std::normal_distribution<double> noise(0, std::max(grain, 1e-9));
    return picture(width, height, [&](int x, int y) {
        // Each channel runs linearly across the picture: red with x, green with y, and blue
        // falling with x + y.
        const double base[3] = {40 + 170.0 * x / width, 60 + 150.0 * y / height, 200 - 80.0 * (x + y) / (width + height)};
        std::array<int, 3> colour{};
        for (int k = 0; k < 3; ++k) {
            colour[std::size_t(k)] = std::clamp(int(std::lround(base[k] + (grain > 0 ? noise(random) : 0))), 0, 255);
        }
        return colour;
    });
}

} // namespace

TEST(AnimatedGIFWriter, MeasuresGrainFromTheNoiseNotFromEdgesOrGradients) {
    constexpr int width = 384, height = 216;
    std::vector<std::uint8_t> text;
    {
        const auto rgb = textScreen(width, height);
        // The RGB screen is repacked as opaque RGBA, the form grainLevel reads.
        text = picture(width, height, [&](int x, int y) {
            const std::size_t i = (std::size_t(y) * width + x) * 3;
            return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
        });
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> rgba;
        double low, high;
    };
    // Each range brackets the noise's spread: grain 2 must read 1.5..2.5. Text edges and a smooth
    // gradient must read under 0.3, so neither counts as grain.
    for (const Case& c : std::vector<Case>{
             {"clean gradient", grainyGradient(width, height, 0, 1), 0, 0.3},
             {"small text", text, 0, 0.3},
             {"grain of 1", grainyGradient(width, height, 1, 1), 0.7, 1.3},
             {"grain of 2", grainyGradient(width, height, 2, 1), 1.5, 2.5},
             {"grain of 4", grainyGradient(width, height, 4, 1), 3.2, 4.8},
         }) {
        SCOPED_TRACE(c.name);
        const double grain = AnimatedGIFWriter::grainLevel(c.rgba, width, height);
        EXPECT_GE(grain, c.low);
        EXPECT_LE(grain, c.high);
    }
}

TEST(AnimatedGIFWriter, AddsLessDitherOfItsOwnToAGrainyClip) {
    // Fresh grain on every frame already breaks the palette's steps up; dither on top of it
    // only redraws noise. Fully dithered, the 5-level frames came out at 76047 bytes and
    // 36.04 dB; the 2.2-level ones with 163/256 of the error diffused at 58764 bytes and 38.88 dB.
    struct Case {
        double grain;
        double minPSNR;
        std::uintmax_t maxBytes;
    };
    constexpr int width = 192, height = 128, frameCount = 4;
    // Each bound is set just past the fully dithered figures quoted above: more PSNR and fewer
    // bytes.
    for (const Case& c : {Case{5, 36.12, 75750}, Case{2.2, 39.05, 57000}}) {
        SCOPED_TRACE(c.grain);
        quiltest::TempDir dir;
        std::vector<std::vector<std::uint8_t>> frames;
        // Seeds 5..8 give every frame fresh grain over the same gradient.
        for (int f = 0; f < frameCount; ++f) frames.push_back(grainyGradient(width, height, c.grain, unsigned(f + 5)));
        const auto path = dir / "grainy.gif";
        {
            AnimatedGIFWriter writer(path, width, height);
            for (const auto& frame : frames) {
                std::vector<std::uint8_t> copy = frame;
                writer.addFrame(copy, 10);
            }
            writer.finish();
        }
        const auto decoded = quiltest::decodePictures(path, frameCount);
        ASSERT_EQ(decoded.size(), std::size_t(frameCount));
        double squared = 0;
        for (int f = 0; f < frameCount; ++f) {
            for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
                for (std::size_t k = 0; k < 3; ++k) {
                    const double d = double(decoded[std::size_t(f)].rgb[i * 3 + k]) - frames[std::size_t(f)][i * 4 + k];
                    squared += d * d;
                }
            }
        }
        // PSNR is taken over all four frames together.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (double(width) * height * 3 * frameCount)));
        EXPECT_GT(psnr, c.minPSNR);
        EXPECT_LT(fs::file_size(path), c.maxBytes);
    }
}

TEST(AnimatedGIFWriter, KeepsAFewFramesInMemoryAndNeverPaintsOverOneInFlight) {
    // Grainy frames get a palette each, so the caller outruns the palette thread and the
    // pipeline fills. The caller paints every frame into the buffer the writer gave back: a
    // buffer still being quantised or written would come out as a later frame.
    quiltest::TempDir dir;
    // Twenty-four frames, enough for the caller to fill the pipeline many times.
    const int w = 256, h = 192, frames = 24;
    auto colour = [](int x, int y, int frame) {
        // The hash includes the frame number, so the grain changes every frame and frames share
        // little palette.
        const std::uint32_t hash = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(frame) * 83492791u;
        const int grain = int(hash % 31) - 15;
        return std::array<int, 3>{std::clamp(40 + x / 2 + frame * 6 + grain, 0, 255),
                                  std::clamp(200 - y + grain, 0, 255), std::clamp(90 + (x + y + frame * 5) % 120, 0, 255)};
    };
    std::vector<std::vector<std::uint8_t>> sources;
    AnimatedGIFWriter writer(dir / "grain.gif", w, h);
    // One caller buffer, reused for every frame.
    std::vector<std::uint8_t> buffer(std::size_t(w) * h * 4);
    for (int f = 0; f < frames; ++f) {
        // After each addFrame the vector in hand must still hold a whole frame, whichever buffer
        // it now is.
        ASSERT_EQ(buffer.size(), std::size_t(w) * h * 4);
        sources.push_back(picture(w, h, [&](int x, int y) { return colour(x, y, f); }));
        // The source is kept aside, and the frame is painted into the reused buffer.
        std::copy(sources.back().begin(), sources.back().end(), buffer.begin());
        writer.addFrame(buffer, 10);
    }
    writer.finish();
    // One picture of its own besides the caller's (the one being quantised while the caller
    // paints the next), however many frames.
    EXPECT_EQ(writer.picturesAllocated(), 1);
    const auto decoded = quiltest::decodePictures(dir / "grain.gif");
    ASSERT_EQ(decoded.size(), std::size_t(frames));
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        // Any frame painted over while in flight would decode as another frame's picture and fail
        // this bound.
        EXPECT_LT(meanError(decoded[std::size_t(f)], sources[std::size_t(f)]), 12.0);
    }
}

TEST(AnimatedGIFWriter, AWriterDroppedBeforeFinishingStopsItsWork) {
    quiltest::TempDir dir;
    const int w = 640, h = 480;
    {
        AnimatedGIFWriter writer(dir / "dropped.gif", w, h);
        for (int i = 0; i < 6; ++i) {
            // 640x480 frames, each shifted 9 levels in red, so six frames keep the pipeline busy.
            auto frame = picture(w, h, [&](int x, int y) { return std::array<int, 3>{(x + i * 9) % 256, y % 256, 80}; });
            writer.addFrame(frame, 10);
        }
    } // no finish(): the pipeline's threads end with the writer, whatever was still queued
    // The file exists even though finish was never called.
    EXPECT_TRUE(std::filesystem::exists(dir / "dropped.gif"));
    {
        // A writer given no frames is built and destroyed; the test needs only that this returns.
        AnimatedGIFWriter unused(dir / "unused.gif", w, h);
    }
}
