// Still pictures handed to ffmpeg through the named pipe: ffmpeg gets every byte of the picture
// and then its end of file, whatever the picture's size, so a reader that waits for the end of
// its input (as ffmpeg does while it probes a picture of a few bytes) finishes.

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include <vips/vips8>

using quilconvert::ConversionOptions;
using quilconvert::FFmpegEngineAdapter;
using quilconvert::TargetFormat;
namespace fs = std::filesystem;

namespace {

ConversionOptions webpOptions() {
    return ConversionOptions{.targetFormat = TargetFormat::webpFFmpeg,
                             .quality = 0.8,
                             .maxDimension = std::nullopt,
                             .stripMetadata = true,
                             .audioBitrateKbps = 128,
                             .gifFPS = 12,
                             .overwriteExisting = true};
}

// A GIF of `frames` one-pixel frames on a screen of `width` x `height` its header states.
fs::path makeScreenGif(const fs::path& path, int width, int height, int frames) {
    std::string bytes = "GIF89a";
    const auto le16 = [&](int value) {
        bytes.push_back(char(value & 0xFF));
        bytes.push_back(char((value >> 8) & 0xFF));
    };
    le16(width);
    le16(height);
    bytes += std::string("\x80\x00\x00", 3);             // a global table of two colours
    bytes += std::string("\x00\x00\x00\xff\xff\xff", 6); // black, white
    if (frames > 1) {
        bytes += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    for (int frame = 0; frame < frames; ++frame) {
        bytes += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8); // 0.1 s
        bytes.push_back('\x2c');
        le16(0);
        le16(0);
        le16(1);
        le16(1);
        bytes.push_back('\x00');
        bytes += std::string("\x02\x02\x44\x01\x00", 5); // one pixel of colour 1
    }
    bytes.push_back('\x3b');
    quiltest::writeFile(path, bytes);
    return path;
}

// A picture of one colour in the format of the path's extension, as small as it may be.
fs::path makeFlatPicture(const fs::path& path, int width, int height, bool alpha) {
    const std::vector<double> colour = alpha ? std::vector<double>{200, 40, 90, 128} : std::vector<double>{200, 40, 90};
    vips::VImage::black(width, height)
        .new_from_image(colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(path.c_str());
    return path;
}

// Runs the conversion, stopping it when it has not ended after `limit`: a hang fails the test
// instead of holding it.
std::string convertWithin(const FFmpegEngineAdapter& adapter, const fs::path& source, const fs::path& output,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&]() -> std::string {
        try {
            adapter.convert(source, output, webpOptions(), std::nullopt, {}, stop.get_token());
            return {};
        } catch (const std::exception& error) {
            return std::string("failed: ") + error.what();
        }
    });
    if (run.wait_for(limit) != std::future_status::ready) {
        stop.request_stop();
        run.wait();
        return "still running after " + std::to_string(limit.count()) + " s";
    }
    return run.get();
}

} // namespace

TEST(StillImageFeed, TinyPicturesReachWebPWithoutWaiting) {
    quilconvert::VipsRuntime::ensureStarted();
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        int width, height;
        bool alpha;
    };
    for (const Case& c : std::vector<Case>{{"spacer.gif", 1, 1, false},
                                           {"tall.gif", 1, 2, false},
                                           {"wide.gif", 2, 1, false},
                                           {"dot.png", 1, 1, true},
                                           {"three.png", 3, 1, false}}) {
        SCOPED_TRACE(c.name);
        makeFlatPicture(dir / c.name, c.width, c.height, c.alpha);
        const fs::path output = dir / "out" / (c.name + ".webp");
        ASSERT_EQ(convertWithin(FFmpegEngineAdapter(), dir / c.name, output), "");
        const vips::VImage written = vips::VImage::new_from_file(output.c_str());
        EXPECT_EQ(written.width(), c.width);
        EXPECT_EQ(written.height(), c.height);
    }
}

TEST(StillImageFeed, FramesOnAScreenFarLargerThanThemConvertAtTheirOwnSize) {
    quilconvert::VipsRuntime::ensureStarted();
    quiltest::TempDir dir;
    for (const int frames : {1, 3}) {
        SCOPED_TRACE(frames);
        const fs::path source = makeScreenGif(dir / ("screen-" + std::to_string(frames) + ".gif"), 16000, 16000, frames);
        const fs::path output = dir / "out" / (source.stem().string() + ".webp");
        ASSERT_EQ(convertWithin(FFmpegEngineAdapter(), source, output), "");
        const vips::VImage written = vips::VImage::new_from_file(output.c_str());
        EXPECT_EQ(written.width(), 1);
        EXPECT_EQ(written.height(), 1);
    }
    // The source keeps its own header.
    EXPECT_EQ(quiltest::readFile(dir / "screen-3.gif").substr(6, 4), std::string("\x80\x3e\x80\x3e", 4));
}

TEST(StillImageFeed, AReaderThatReadsToTheEndGetsEveryByteAndTheEnd) {
    quilconvert::VipsRuntime::ensureStarted();
    quiltest::TempDir dir;
    // A stand-in for ffmpeg that reads its whole input before it writes anything, as a reader
    // that reads ahead does, and notes how much it got.
    quiltest::makeImage(dir / "ready.webp", {.width = 8, .height = 8});
    const fs::path script = dir / "reading-ffmpeg";
    quiltest::writeFile(script, "#!/bin/sh\nprevious=\nfor argument; do\n  [ \"$previous\" = -i ] && IN=$argument\n"
                                "  previous=$argument; OUT=$argument\ndone\nwc -c < \"$IN\" > '" +
                                    (dir / "count").string() + "'\ncp '" + (dir / "ready.webp").string() +
                                    "' \"$OUT\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const FFmpegEngineAdapter reading([script] { return std::optional<fs::path>(script); });
    struct Case {
        std::string name;
        int width, height;
        bool alpha;
    };
    for (const Case& c : std::vector<Case>{{"dot.gif", 1, 1, false},
                                           {"photo.jpg", 640, 480, false},
                                           {"clear.png", 1500, 1100, true}}) {
        SCOPED_TRACE(c.name);
        makeFlatPicture(dir / c.name, c.width, c.height, c.alpha);
        ASSERT_EQ(convertWithin(reading, dir / c.name, dir / "out" / (c.name + ".webp")), "");
        // RGB, or RGBA when libvips reads an alpha (its GIF loader always does).
        const bool alpha = vips::VImage::new_from_file((dir / c.name).c_str()).has_alpha();
        const std::size_t expected = std::size_t(c.width) * std::size_t(c.height) * (alpha ? 4 : 3);
        EXPECT_EQ(std::stoull(quiltest::readFile(dir / "count")), expected);
    }
}
