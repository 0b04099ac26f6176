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
#include "Support/MediaConversion.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <stdexcept>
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

// A file made by the ffmpeg program from `arguments` (its input and options), written to `path`.
fs::path madeByFFmpeg(const fs::path& path, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    arguments.push_back(path.string());
    if (quiltest::runProgram(arguments) != 0) {
        throw std::runtime_error("ffmpeg could not make " + path.string());
    }
    return path;
}

// A copy of `source` with four bytes at `offset` replaced by `value`, little- or big-endian.
fs::path patchedCopy(const fs::path& source, const fs::path& path, std::size_t offset, std::uint32_t value,
                     bool bigEndian = false) {
    std::string bytes = quiltest::readFile(source);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(offset + i) = char(value >> (bigEndian ? 24 - 8 * i : 8 * i));
    }
    quiltest::writeFile(path, bytes);
    return path;
}

std::uint32_t bytesAt(const std::string& bytes, std::size_t offset, bool bigEndian = false) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::uint32_t(std::uint8_t(bytes.at(offset + i))) << (bigEndian ? 24 - 8 * i : 8 * i);
    }
    return value;
}

} // namespace

TEST(StreamLengths, ASourceCutShortIsRefusedOnEveryPathAndOneStatingNoLengthConverts) {
    quiltest::TempDir dir;
    const std::vector<std::string> tone{"-f", "lavfi", "-i", "sine=f=440:r=22050:d=10"};
    const std::vector<std::string> picture{"-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=4", "-pix_fmt", "yuv420p"};
    auto with = [](std::vector<std::string> first, const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };

    // WAV: libav measures one whose data runs past the file's end from the file's size.
    const fs::path wav = madeByFFmpeg(dir / "song.wav", tone);
    const std::string wavBytes = quiltest::readFile(wav);
    const std::size_t dataSize = wavBytes.find("data") + 4;
    cutCopy(wav, dir / "cut.wav", 0.3);
    cutCopy(wav, dir / "cut-late.wav", 0.9);
    // A recorder that is still writing states no size, or the largest; one that cannot seek back
    // to its header (writing onto a pipe) states a placeholder just under 2 GiB.
    patchedCopy(wav, dir / "recording.wav", dataSize, 0);
    patchedCopy(wav, dir / "recording-max.wav", dataSize, 0xFFFFFFFF);
    patchedCopy(wav, dir / "recording-unseekable.wav", dataSize, 0x7FFFF000);
    patchedCopy(wav, dir / "riff-with-pad-byte.wav", 4, bytesAt(wavBytes, 4) + 1);
    // FLAC states its samples in its header; a streamed one does not.
    cutCopy(madeByFFmpeg(dir / "song.flac", tone), dir / "cut.flac", 0.95);
    cutCopy(madeByFFmpeg(dir / "streamed.flac", with(tone, {"-seekable", "0"})), dir / "cut-streamed.flac", 0.6);
    // A sample count of 2^36 - 1, far more than the file's bytes could hold at any compression:
    // the header lies, the frames are all there.
    std::string flacBytes = quiltest::readFile(dir / "song.flac");
    ASSERT_EQ(flacBytes.substr(0, 4), "fLaC");
    flacBytes.at(21) = char(flacBytes.at(21) | 0x0F);
    flacBytes.replace(22, 4, "\xFF\xFF\xFF\xFF");
    quiltest::writeFile(dir / "says-2^36-samples.flac", flacBytes);
    cutCopy(dir / "says-2^36-samples.flac", dir / "cut-says-2^36-samples.flac", 0.6);
    cutCopy(madeByFFmpeg(dir / "song.caf", with(tone, {"-c:a", "pcm_s16le"})), dir / "cut.caf", 0.6);
    cutCopy(madeByFFmpeg(dir / "song.aiff", tone), dir / "cut.aiff", 0.6);
    // An MP3 header whose frame count is wrong while the file holds every byte it states.
    const fs::path mp3 = makeSong(dir / "song.mp3", 10, true);
    const std::string mp3Bytes = quiltest::readFile(mp3);
    const std::size_t info = mp3Bytes.find("Info") != std::string::npos ? mp3Bytes.find("Info") : mp3Bytes.find("Xing");
    ASSERT_NE(info, std::string::npos);
    patchedCopy(mp3, dir / "wrong-count.mp3", info + 8, bytesAt(mp3Bytes, info + 8, true) * 2, true);
    cutCopy(mp3, dir / "cut.mp3", 0.6);
    // Matroska and WebM state the length before the clusters; a live capture states none.
    cutCopy(madeByFFmpeg(dir / "clip.mkv", picture), dir / "half.mkv", 0.5);
    cutCopy(madeByFFmpeg(dir / "clip.webm", with(picture, {"-c:v", "libvpx-vp9", "-deadline", "realtime"})),
            dir / "half.webm", 0.5);
    madeByFFmpeg(dir / "live.mkv", with(picture, {"-seekable", "0"}));
    // A GIF takes a long film's beginning at the film's stated length, without reading it all.
    cutCopy(madeByFFmpeg(dir / "film.mkv", {"-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=60", "-preset", "ultrafast"}),
            dir / "cut-film.mkv", 0.2);
    cutCopy(dir / "live.mkv", dir / "cut-live.mkv", 0.6);
    // An AVI's index (idx1, at its end) whose every entry names the first frame: the reader stops
    // after it, though the file holds every frame and its sound.
    const fs::path avi = madeByFFmpeg(dir / "clip.avi", {"-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=4", "-f", "lavfi",
                                                         "-i", "sine=f=440:r=22050:d=4", "-c:v", "mpeg4", "-c:a",
                                                         "pcm_s16le"});
    std::string aviBytes = quiltest::readFile(avi);
    const std::size_t idx1 = aviBytes.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    for (std::size_t entry = idx1 + 8; entry + 16 <= idx1 + 8 + bytesAt(aviBytes, idx1 + 4); entry += 16) {
        aviBytes.replace(entry + 8, 4, aviBytes.substr(idx1 + 8 + 8, 4));
    }
    quiltest::writeFile(dir / "index-names-the-first-frame.avi", aviBytes);
    // An AVI's index trails its frames: a copy cut off anywhere lacks it, and libav then measures
    // the length from what is left. Without an index but with every frame it is whole.
    for (const double share : {0.3, 0.6, 0.8}) {
        cutCopy(avi, dir / ("cut-" + std::to_string(int(share * 100)) + ".avi"), share);
    }
    cutCopy(madeByFFmpeg(dir / "mjpeg.avi", {"-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=4", "-c:v", "mjpeg"}),
            dir / "cut-60-mjpeg.avi", 0.6);
    quiltest::writeFile(dir / "no-index.avi", quiltest::readFile(avi).substr(0, quiltest::readFile(avi).rfind("idx1")));
    // An MP4 with its index first, cut inside its last sample or a few samples before its end:
    // it misses less than a frame's or a quarter second's length, which a stated length may
    // exceed its last packet by elsewhere, but its index says that those samples' bytes are gone.
    const fs::path indexFirst = madeByFFmpeg(
        dir / "index-first.mp4", {"-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=4", "-f", "lavfi", "-i",
                                  "sine=f=440:r=22050:d=4", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
    const std::string indexFirstBytes = quiltest::readFile(indexFirst);
    quiltest::writeFile(dir / "cut-in-last-sample.mp4", indexFirstBytes.substr(0, indexFirstBytes.size() - 8));
    quiltest::writeFile(dir / "cut-near-the-end.mp4", indexFirstBytes.substr(0, indexFirstBytes.size() - 600));

    const std::vector<TargetFormat> soundTargets{TargetFormat::m4aAAC, TargetFormat::wav, TargetFormat::mp3FFmpeg};
    const std::vector<TargetFormat> pictureTargets{TargetFormat::gif, TargetFormat::webpFFmpeg, TargetFormat::mp4H264,
                                                   TargetFormat::webmFFmpeg};
    const std::vector<TargetFormat> clipTargets{TargetFormat::mp4H264, TargetFormat::mkvFFmpeg, TargetFormat::m4aAAC,
                                                TargetFormat::mp3FFmpeg, TargetFormat::gif};
    struct Case {
        std::string source;
        bool converts;
        std::vector<TargetFormat> targets = {}; // none: every output of the source's kind
        std::string refusal = "the source is cut short";
    };
    for (const Case& c : std::vector<Case>{
             {"song.wav", true},
             {"cut.wav", false},
             {"cut-late.wav", false},
             {"recording.wav", true},
             {"recording-max.wav", true},
             {"recording-unseekable.wav", true},
             {"riff-with-pad-byte.wav", true},
             {"song.flac", true},
             {"cut.flac", false},
             {"streamed.flac", true},
             {"cut-streamed.flac", true},
             {"says-2^36-samples.flac", true},
             {"cut-says-2^36-samples.flac", true},
             {"cut.caf", false},
             {"cut.aiff", false},
             {"wrong-count.mp3", true},
             {"cut.mp3", false},
             {"half.mkv", false},
             {"half.webm", false},
             {"live.mkv", true},
             {"cut-live.mkv", true},
             {"film.mkv", true, {TargetFormat::gif}},
             {"cut-film.mkv", false, {TargetFormat::gif}},
             {"clip.avi", true},
             {"index-names-the-first-frame.avi", false, {}, "the source is damaged"},
             {"cut-30.avi", false},
             {"cut-60.avi", false},
             {"cut-80.avi", false},
             {"cut-60-mjpeg.avi", false},
             {"no-index.avi", true},
             {"index-first.mp4", true, clipTargets},
             {"cut-in-last-sample.mp4", false, clipTargets},
             {"cut-near-the-end.mp4", false, clipTargets},
         }) {
        const bool sound = !c.source.ends_with(".mkv") && !c.source.ends_with(".webm") && !c.source.ends_with(".avi");
        for (const TargetFormat target : !c.targets.empty() ? c.targets : sound ? soundTargets : pictureTargets) {
            SCOPED_TRACE(c.source + " to " + target.rawValue());
            const fs::path output = dir / "out" / (fs::path(c.source).stem().string() + "." + target.fileExtension());
            const std::string failure = quiltest::convertMedia(dir / c.source, output, target);
            if (c.converts) {
                EXPECT_EQ(failure, "");
                EXPECT_TRUE(fs::exists(output));
            } else {
                EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
                EXPECT_FALSE(fs::exists(output));
            }
        }
    }
}

// An MP4 whose sound samples from the middle on lie, by the track's chunk offsets, past the end
// of the file, as in a copy cut off whose muxer wrote the sound after the picture: the picture is
// whole, the sound's second half lost. A track whose end cannot be reached is cut short, and every
// path refuses it rather than write half the sound without a word.
TEST(StreamLengths, AnMP4WhoseSoundLostItsEndIsRefusedOnEveryPath) {
    quiltest::TempDir dir;
    const fs::path clip = makeUnevenClip(dir / "clip.mp4", {.videoSeconds = 4, .audioSeconds = 4});
    std::string bytes = quiltest::readFile(clip);
    const std::size_t table = bytes.find("stco", bytes.find("soun"));
    ASSERT_NE(table, std::string::npos);
    const std::uint32_t chunks = bytesAt(bytes, table + 8, true);
    ASSERT_GT(chunks, 4u);
    for (std::uint32_t chunk = chunks / 2; chunk < chunks; ++chunk) {
        const std::uint32_t pastTheEnd = std::uint32_t(bytes.size()) + 100000;
        for (std::size_t i = 0; i < 4; ++i) {
            bytes.at(table + 12 + 4 * chunk + i) = char(pastTheEnd >> (24 - 8 * i));
        }
    }
    quiltest::writeFile(dir / "sound-lost-its-end.mp4", bytes);
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::m4aAAC, TargetFormat::wav,
                                      TargetFormat::mkvFFmpeg, TargetFormat::mp3FFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path output = dir / "out" / ("sound-lost-its-end." + target.fileExtension());
        const std::string failure = quiltest::convertMedia(dir / "sound-lost-its-end.mp4", output, target);
        EXPECT_NE(failure.find("the source is cut short"), std::string::npos) << failure;
        EXPECT_FALSE(fs::exists(output));
    }
}

// Its container says a source is cut short before a frame is decoded: converting the rest first
// would spend the whole conversion's time on an output that is then thrown away.
TEST(StreamLengths, ASourceCutShortIsRefusedBeforeAnythingIsEncoded) {
    quiltest::TempDir dir;
    cutCopy(makeUnevenClip(dir / "whole.mkv", {.videoSeconds = 10, .audioSeconds = 10}), dir / "cut.mkv", 0.5);
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::m4aAAC, TargetFormat::webmFFmpeg,
                                      TargetFormat::mp3FFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path output = dir / "out" / ("cut." + target.fileExtension());
        std::vector<double> reported;
        const quilconvert::ProgressCallback onProgress = [&](double share) { reported.push_back(share); };
        try {
            if (target.requiresFFmpeg()) {
                quilconvert::FFmpegEngineAdapter().convert(dir / "cut.mkv", output, quiltest::quickMediaOptions(target),
                                                           10.0, onProgress);
            } else {
                quilconvert::NativeAVEngine().convert(dir / "cut.mkv", output, quiltest::quickMediaOptions(target),
                                                      onProgress);
            }
            ADD_FAILURE() << "converted";
        } catch (const quilconvert::ConversionError& error) {
            EXPECT_NE(error.text().find("the source is cut short"), std::string::npos) << error.text();
        }
        // Nothing encoded: no share of the work was reported done.
        EXPECT_EQ(reported, std::vector<double>{});
        EXPECT_FALSE(fs::exists(output));
    }
}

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
                EXPECT_NE(failure.find("cut short"), std::string::npos) << failure;
                EXPECT_FALSE(fs::exists(output));
            }
        }
    }
}

// Short Vorbis sounds as libvorbis ends them: the last packet trimmed by more than it holds,
// which libavformat's Ogg reader states as a length of nearly 2^32 ticks.
TEST(StreamLengths, AnOggWhoseLastPacketIsTrimmedWholeConvertsAtItsLength) {
    quiltest::TempDir dir;
    for (const std::string seconds : {"0.3526", "0.9"}) {
        SCOPED_TRACE(seconds);
        const fs::path source = madeByFFmpeg(dir / ("short-" + seconds + ".ogg"),
                                             {"-f", "lavfi", "-i", "sine=f=440:r=22050", "-t", seconds, "-ac", "2",
                                              "-c:a", "libvorbis"});
        const auto lengths = quilconvert::OutputVerifier::sourceLengths(source);
        ASSERT_TRUE(lengths.audio.has_value());
        EXPECT_NEAR(*lengths.audio, std::stod(seconds), 0.05);
        for (const TargetFormat target : {TargetFormat::wav, TargetFormat::m4aAAC, TargetFormat::mp3FFmpeg}) {
            SCOPED_TRACE(target.rawValue());
            const fs::path output = dir / "out" / (source.stem().string() + "." + target.fileExtension());
            EXPECT_EQ(quiltest::convertMedia(source, output, target), "");
            EXPECT_TRUE(fs::exists(output));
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

namespace {

// An EBML element: its ID, its size in eight bytes, its contents.
std::string ebml(std::string_view id, const std::string& contents) {
    std::string element(id);
    element.push_back('\x01');
    for (int shift = 48; shift >= 0; shift -= 8) element.push_back(static_cast<char>(contents.size() >> shift & 0xFF));
    return element + contents;
}

std::string ebmlNumber(std::string_view id, std::uint64_t value) {
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift & 0xFF));
    return ebml(id, bytes);
}

// A Matroska file of 8 kHz 16-bit PCM: two blocks of 10 ms, at `start` and 10 ticks (ms) later,
// each stating it lasts `blockTicks`.
std::string pcmMatroska(std::uint64_t start, std::uint64_t blockTicks) {
    const std::string header =
        ebml("\x1A\x45\xDF\xA3", ebmlNumber("\x42\x86", 1) + ebmlNumber("\x42\xF7", 1) + ebmlNumber("\x42\xF2", 4) +
                                     ebmlNumber("\x42\xF3", 8) + ebml("\x42\x82", "matroska") +
                                     ebmlNumber("\x42\x87", 4) + ebmlNumber("\x42\x85", 2));
    const std::string info = ebml("\x15\x49\xA9\x66", ebmlNumber("\x2A\xD7\xB1", 1000000));
    const std::string audio = ebml("\xE1", ebml("\xB5", std::string("\x45\xFA\x00\x00", 4)) + // 8000.0f
                                               ebmlNumber("\x9F", 1) + ebmlNumber("\x62\x64", 16));
    const std::string track = ebml("\xAE", ebmlNumber("\xD7", 1) + ebmlNumber("\x73\xC5", 1) + ebmlNumber("\x83", 2) +
                                              ebml("\x86", "A_PCM/INT/LIT") + audio);
    std::string blocks;
    for (const char relative : {'\0', '\x0A'}) {
        const std::string block = std::string("\x81\x00", 2) + relative + '\0' + std::string(160, '\0');
        blocks += ebml("\xA0", ebml("\xA1", block) + ebmlNumber("\x9B", blockTicks));
    }
    const std::string cluster = ebml("\x1F\x43\xB6\x75", ebmlNumber("\xE7", start) + blocks);
    return header + ebml("\x18\x53\x80\x67", info + ebml("\x16\x54\xAE\x6B", track) + cluster);
}

} // namespace

// A block may state any length up to 2^63 ticks; added to its time it passes the end of the range.
// The span then reaches the end of the range, instead of wrapping round to before its start.
TEST(StreamLengths, APacketLastingToTheEndOfTimeDoesNotEndItsStreamBeforeItStarts) {
    quiltest::TempDir dir;
    struct Case {
        std::uint64_t start;
        std::uint64_t blockTicks;
        double seconds; // at least
    };
    for (const Case& c : std::vector<Case>{{1000, 10, 0.02},
                                           {1000, std::uint64_t(INT64_MAX) - 500, 9e15},
                                           {1000, std::uint64_t(INT64_MAX), 9e15}}) {
        SCOPED_TRACE(std::to_string(c.blockTicks) + " ticks a block");
        const fs::path file = dir / "pcm.mkv";
        quiltest::writeFile(file, pcmMatroska(c.start, c.blockTicks));
        const auto timeline = quilconvert::OutputVerifier::sourceTimeline(file);
        ASSERT_TRUE(timeline.has_value());
        ASSERT_EQ(timeline->streams.size(), 1u);
        ASSERT_TRUE(timeline->streams[0]);
        EXPECT_NEAR(timeline->streams[0]->start, 1.0, 1e-6);
        EXPECT_GE(timeline->streams[0]->seconds(), c.seconds);
        EXPECT_GE(timeline->longestStep, 0.0);
    }
}
