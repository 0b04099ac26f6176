#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <chrono>
#include <future>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;
using quilconvert::OutputVerifier;
using Kind = quilconvert::OutputVerifier::StreamKind;

namespace {

// Where the first video packet of `file` lies, as (offset, size).
std::pair<std::size_t, std::size_t> firstVideoPacket(const fs::path& file) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) {
        throw std::runtime_error("cannot open " + file.string());
    }
    AVPacket* packet = av_packet_alloc();
    std::pair<std::size_t, std::size_t> place{0, 0};
    while (av_read_frame(input, packet) >= 0) {
        const bool video = input->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (video) {
            place = {std::size_t(packet->pos), std::size_t(packet->size)};
        }
        av_packet_unref(packet);
        if (video) break;
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return place;
}

} // namespace

TEST(OutputVerifier, AcceptsOnlyWholeDecodableFilesOfTheRightKind) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mkv", {.seconds = 3, .width = 160, .height = 120, .fps = 25});
    quiltest::makeClip(dir / "song.m4a", {.seconds = 2, .width = 0});
    quiltest::makeClip(dir / "slides.mkv", {.seconds = 3, .width = 64, .height = 48, .fps = 1});
    const std::string clip = quiltest::readFile(dir / "clip.mkv");
    quiltest::writeFile(dir / "cut.mkv", clip.substr(0, clip.size() / 3));
    quiltest::writeFile(dir / "empty.mkv", "");
    quiltest::writeFile(dir / "notes.mkv", "not a media file at all\n");
    // H.264 with B-frames holds its first picture back; the check must still see it, and must
    // still fail when that picture is garbage.
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 3, .width = 160, .height = 120, .fps = 25});
    std::string damaged = quiltest::readFile(dir / "clip.mp4");
    const auto [offset, size] = firstVideoPacket(dir / "clip.mp4");
    ASSERT_GT(size, 8u);
    // Past the 4-byte length, every NAL unit of the key frame becomes invalid.
    std::fill(damaged.begin() + std::ptrdiff_t(offset + 4), damaged.begin() + std::ptrdiff_t(offset + size), '\xff');
    quiltest::writeFile(dir / "garbled.mp4", damaged);

    struct Case {
        std::string file;
        Kind kind;
        std::optional<double> expected;
        std::string problem; // empty: fine; otherwise a part of the text
    };
    for (const Case& c : std::vector<Case>{
             {"clip.mkv", Kind::video, 3.0, ""},
             {"clip.mkv", Kind::audio, 3.0, ""},
             {"clip.mkv", Kind::video, std::nullopt, ""},
             {"clip.mp4", Kind::video, 3.0, ""},
             {"clip.mp4", Kind::audio, 3.0, ""},
             {"garbled.mp4", Kind::video, 3.0, "does not decode"},
             {"song.m4a", Kind::audio, 2.0, ""},
             {"song.m4a", Kind::video, 2.0, "no video stream"},
             {"clip.mkv", Kind::video, 30.0, "lasts"},
             // far longer than its source: frames spread out, or a picture held past the end
             {"clip.mkv", Kind::video, 1.0, "longer than"},
             {"clip.mkv", Kind::audio, 1.0, "longer than"},
             {"clip.mkv", Kind::video, 2.5, ""},
             // a picture a second, its last one held a frame more than the source holds it
             {"slides.mkv", Kind::video, 2.0, ""},
             {"slides.mkv", Kind::video, 1.0, "longer than"},
             {"cut.mkv", Kind::video, 3.0, "lasts"},
             {"empty.mkv", Kind::video, 3.0, "empty"},
             {"notes.mkv", Kind::audio, std::nullopt, "does not read back"},
         }) {
        SCOPED_TRACE(c.file);
        const auto problem = OutputVerifier::problem(dir / c.file, c.kind, c.expected);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

// A written stream that falls short of its source by a stretch of a quarter second or more was
// cut: two percent and half a second had let a 4 s clip lose an eighth of its sound unsaid. What
// encoders and containers round away (a sound packet, a picture's last frame) is no loss.
TEST(OutputVerifier, AWrittenStreamShortOfItsSourceByAStretchIsRefused) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mkv", {.seconds = 3, .width = 160, .height = 120, .fps = 25});
    quiltest::makeClip(dir / "song.m4a", {.seconds = 2, .width = 0});
    quiltest::makeClip(dir / "slides.mkv", {.seconds = 3, .width = 64, .height = 48, .fps = 1});
    struct Case {
        std::string file;
        Kind kind;
        double source; // seconds the same stream lasts in the source
        bool whole;
    };
    for (const Case& c : std::vector<Case>{
             {"clip.mkv", Kind::audio, 3.1, true},
             {"clip.mkv", Kind::audio, 3.35, false},
             {"clip.mkv", Kind::video, 3.1, true},
             {"clip.mkv", Kind::video, 3.4, false},
             {"song.m4a", Kind::audio, 2.05, true},
             {"song.m4a", Kind::audio, 2.3, false},
             // a picture a second, its last one written without a length of its own
             {"slides.mkv", Kind::video, 4.0, true},
             {"slides.mkv", Kind::video, 5.0, false},
         }) {
        SCOPED_TRACE(c.file + (c.kind == Kind::video ? " video of " : " audio of ") + std::to_string(c.source));
        const auto problem = OutputVerifier::problem(dir / c.file, c.kind, c.source);
        if (c.whole) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find("lasts"), std::string::npos) << *problem;
        }
    }
}

TEST(OutputVerifier, APictureMustReadBackToItsEnd) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.webp", {.width = 640, .height = 480});
    const std::string webp = quiltest::readFile(dir / "photo.webp");
    quiltest::writeFile(dir / "cut.webp", webp.substr(0, webp.size() / 2));
    quiltest::writeFile(dir / "empty.webp", "");
    EXPECT_EQ(OutputVerifier::pictureProblem(dir / "photo.webp"), std::nullopt);
    EXPECT_NE(OutputVerifier::pictureProblem(dir / "cut.webp"), std::nullopt);
    EXPECT_NE(OutputVerifier::pictureProblem(dir / "empty.webp"), std::nullopt);
}

TEST(OutputVerifier, AStopEndsTheReadingBackOfALongAnimation) {
    quiltest::TempDir dir;
    const fs::path animation = dir / "many-frames.webp";
    // Frames of 2x2 that each differ from the last, so the encoder keeps every one: reading them
    // all back takes seconds.
    constexpr int frames = 20000;
    vips::VImage strip = (vips::VImage::xyz(2, 2 * frames)[1] % 251).cast(VIPS_FORMAT_UCHAR).copy();
    strip.set("page-height", 2);
    strip.webpsave(animation.c_str(), vips::VImage::option()->set("lossless", true));

    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(OutputVerifier::pictureProblem(animation, already.get_token()), quilkit::CancellationError);

    // The frames are read in one pass, a fifth of a second for all of them: the stop comes early.
    std::stop_source stop;
    auto verdict = std::async(std::launch::async,
                              [&] { return OutputVerifier::pictureProblem(animation, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
    EXPECT_THROW(verdict.get(), quilkit::CancellationError);
}

// Deciding whether a source decodes whole decodes all of it a second time: a stop must end that
// within a frame, whatever the frames' size (a few large frames take seconds).
TEST(OutputVerifier, AStopEndsTheSecondDecodingOfASource) {
    quiltest::TempDir dir;
    const fs::path clip = quiltest::makeClip(
        dir / "large-frames.mkv", {.seconds = 4, .width = 2048, .height = 2048, .fps = 10, .videoCodec = "mpeg4",
                                   .audioChannels = 0});
    EXPECT_TRUE(OutputVerifier::decodesWhole(clip));

    std::stop_source stop;
    auto verdict = std::async(std::launch::async, [&] { return OutputVerifier::decodesWhole(clip, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    EXPECT_THROW(verdict.get(), quilkit::CancellationError);
}

// Each frame of a written animation must decode whole and lie on the canvas, the last as the first.
TEST(OutputVerifier, EveryFrameOfAWrittenAnimationMustReadBack) {
    quiltest::TempDir dir;
    constexpr int frames = 12;
    vips::VImage strip = (vips::VImage::xyz(16, 16 * frames)[1] * 7 % 251).cast(VIPS_FORMAT_UCHAR).bandjoin(std::vector<double>{0, 0}).copy();
    strip.set("page-height", 16);
    strip.webpsave((dir / "healthy.webp").c_str(), vips::VImage::option()->set("Q", 80));
    const std::string healthy = quiltest::readFile(dir / "healthy.webp");
    std::vector<std::size_t> anmf;
    for (std::size_t at = healthy.find("ANMF"); at != std::string::npos; at = healthy.find("ANMF", at + 4)) {
        anmf.push_back(at);
    }
    ASSERT_EQ(anmf.size(), std::size_t(frames));
    const std::size_t last = anmf.back();
    std::string damaged = healthy;
    // The last frame's picture data, past its own headers, overwritten.
    for (std::size_t at = last + 8 + 16 + 20; at < damaged.size(); ++at) {
        damaged[at] = '\xFF';
    }
    std::string moved = healthy;
    moved[last + 8] = '\x40'; // its left edge at 128 px, past the 16 px canvas
    struct Case {
        std::string name;
        std::string bytes;
        bool fine;
    };
    for (const Case& c : std::vector<Case>{{"healthy.webp", healthy, true},
                                           {"last-frame-damaged.webp", damaged, false},
                                           {"last-frame-off-the-canvas.webp", moved, false}}) {
        SCOPED_TRACE(c.name);
        quiltest::writeFile(dir / c.name, c.bytes);
        const auto problem = OutputVerifier::pictureProblem(dir / c.name);
        EXPECT_EQ(!problem, c.fine) << problem.value_or("");
    }
}

TEST(OutputVerifier, WrittenStillsMustBeCompleteAndReadBack) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        bool fine;
    };
    std::vector<Case> cases;
    for (const char* extension : {"jpg", "png", "tif", "heic"}) {
        const fs::path file = dir / (std::string("photo.") + extension);
        quiltest::makeImage(file, {.width = 320, .height = 200});
        const std::string whole = quiltest::readFile(file);
        cases.push_back({file.filename().string(), whole, true});
        // Most of the file, as a full disk leaves it: the closing marker or the header is gone.
        if (std::string(extension) != "heic") {
            cases.push_back({std::string("cut.") + extension, whole.substr(0, whole.size() * 2 / 3), false});
        }
    }
    cases.push_back({"empty.jpg", "", false});
    cases.push_back({"eight.png", "\x89PNG\r\n\x1a\n", false});
    cases.push_back({"text.jpg", "not a picture at all", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quiltest::writeFile(dir / ("check-" + c.name), c.bytes);
        EXPECT_EQ(OutputVerifier::writtenStillProblem(dir / ("check-" + c.name)) == std::nullopt, c.fine);
    }
}

TEST(OutputVerifier, MeasuresTheDurationOfAudioAndVideoSourcesOnly) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 2});
    // Sound that stops half-way through the picture: an audio output is measured against the
    // sound alone.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=4", "-f",
                                    "lavfi", "-i", "sine=d=2", "-c:v", "libx264", "-c:a", "aac",
                                    (dir / "short-sound.mp4").string()}),
              0);
    // An MP3 without its Xing header says nothing of its length (libav guesses it from the bit
    // rate); its frames say how long it is, a cut-off copy's frames its cut length. With the
    // header the length is stated, and a cut-off copy falls short of it.
    for (const bool header : {false, true}) {
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=3", "-c:a",
                                        "libmp3lame", "-write_xing", header ? "1" : "0",
                                        (dir / (header ? "tagged.mp3" : "song.mp3")).string()}),
                  0);
    }
    const std::string tagged = quiltest::readFile(dir / "tagged.mp3");
    quiltest::writeFile(dir / "cut-tagged.mp3", tagged.substr(0, tagged.size() / 2));
    const std::string song = quiltest::readFile(dir / "song.mp3");
    quiltest::writeFile(dir / "cut-song.mp3", song.substr(0, song.size() / 2));
    quiltest::makeImage(dir / "photo.jpg");
    struct Case {
        std::string file;
        Kind kind;
        std::optional<double> seconds;
    };
    for (const Case& c : std::vector<Case>{{"clip.mp4", Kind::video, 2.0},
                                           {"clip.mp4", Kind::audio, 2.0},
                                           {"short-sound.mp4", Kind::video, 4.0},
                                           {"short-sound.mp4", Kind::audio, 2.0},
                                           {"song.mp3", Kind::audio, 3.0},
                                           {"tagged.mp3", Kind::audio, 3.0},
                                           {"cut-song.mp3", Kind::audio, 1.5},
                                           {"cut-tagged.mp3", Kind::audio, 3.0},
                                           {"song.mp3", Kind::video, std::nullopt},
                                           {"photo.jpg", Kind::video, std::nullopt},
                                           {"missing.mp4", Kind::video, std::nullopt}}) {
        SCOPED_TRACE(c.file + (c.kind == Kind::video ? " video" : " audio"));
        const auto seconds = OutputVerifier::sourceDuration(dir / c.file, c.kind);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 0.15);
        }
    }
}
