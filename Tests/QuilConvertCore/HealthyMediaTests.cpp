// Healthy files of the less common shapes, made here by ffmpeg, that a player plays whole: each
// must convert through every engine that writes its kind, and the output must last what the
// player shows. scripts/media-sweep.py runs the wider sweep this table came from.

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/MediaConversion.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

using quilconvert::TargetFormat;
namespace fs = std::filesystem;

namespace {

// A small moving picture with a tone, `seconds` long, in the container of `path`'s extension.
void makeSource(const fs::path& path, double seconds, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=s=64x48:r=10", "-f", "lavfi", "-i", "sine=f=440:r=22050",
                                       "-t", std::to_string(seconds), "-pix_fmt", "yuv420p"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(path.string());
    ASSERT_EQ(quiltest::runProgram(arguments), 0) << path;
}

// A 4 s H.264 and AAC clip whose index comes first, so that a stretch lost from its middle leaves
// the index whole and every later sample read from the wrong place.
void makeIndexFirstClip(const fs::path& path) {
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=4",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                    "-shortest", "-movflags", "+faststart", path.string()}),
              0) << path;
}

// A copy of an MP4 whose movie header states `seconds` as the whole file's length; its tracks'
// sample tables still list what the file holds.
void copyWithStatedLength(const fs::path& source, const fs::path& path, std::uint32_t seconds) {
    std::string bytes = quiltest::readFile(source);
    const std::size_t box = bytes.find("mvhd");
    ASSERT_NE(box, std::string::npos);
    ASSERT_EQ(bytes[box + 4], 0) << "a version 0 movie header";
    const auto byteAt = [&](std::size_t at) { return std::uint32_t(std::uint8_t(bytes[at])); };
    const std::uint32_t timescale =
        byteAt(box + 16) << 24 | byteAt(box + 17) << 16 | byteAt(box + 18) << 8 | byteAt(box + 19);
    const std::uint32_t duration = seconds * timescale;
    for (int i = 0; i < 4; ++i) {
        bytes[box + 20 + std::size_t(i)] = char(duration >> (24 - 8 * i) & 0xff);
    }
    quiltest::writeFile(path, bytes);
}

// A copy of an MP4 whose sound track's chunk `chunk` (0: the first; -1: the one in the middle)
// lies, by the track's chunk offsets, past the end of the file: libav reads the rest and passes
// that one over. `handler` "vide" moves the picture track's chunk instead.
void copyWithSoundChunkPastTheEnd(const fs::path& source, const fs::path& path, int chunk,
                                  const std::string& handler = "soun") {
    std::string bytes = quiltest::readFile(source);
    const std::size_t sound = bytes.find(handler);
    ASSERT_NE(sound, std::string::npos);
    const std::size_t table = bytes.find("stco", sound);
    ASSERT_NE(table, std::string::npos);
    const auto numberAt = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8 | std::uint8_t(bytes[at + i]);
        }
        return value;
    };
    const std::uint32_t chunks = numberAt(table + 8);
    ASSERT_GT(chunks, 4u);
    const std::size_t entry = table + 12 + 4 * std::size_t(chunk < 0 ? chunks / 2 : std::uint32_t(chunk));
    const std::uint32_t pastTheEnd = std::uint32_t(bytes.size()) + 100000;
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[entry + i] = char(pastTheEnd >> (24 - 8 * i) & 0xff);
    }
    quiltest::writeFile(path, bytes);
}

// Ogg's page checksum: CRC-32 of polynomial 0x04c11db7, unreflected, over the page with its
// checksum field zeroed.
std::uint32_t oggChecksum(const std::string& page) {
    std::uint32_t crc = 0;
    for (const char byte : page) {
        crc ^= std::uint32_t(std::uint8_t(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
    }
    return crc;
}

// A copy of an Ogg Theora file whose last `frames` frames repeat the one before as empty packets,
// as a screen recorder's encoder writes a still screen: the last page's granule position counts
// them, so the file states a length its packets do not reach.
void copyWithRepeatedLastFrames(const fs::path& source, const fs::path& path, unsigned frames) {
    std::string bytes = quiltest::readFile(source);
    const auto segmentsOf = [&](std::size_t page) { return std::size_t(std::uint8_t(bytes[page + 26])); };
    const auto pageLength = [&](std::size_t page) {
        std::size_t length = 27 + segmentsOf(page);
        for (std::size_t i = 0; i < segmentsOf(page); ++i) {
            length += std::uint8_t(bytes[page + 27 + i]);
        }
        return length;
    };
    std::string theoraSerial;
    std::size_t last = std::string::npos;
    for (std::size_t page = bytes.find("OggS"); page != std::string::npos && page < bytes.size();
         page += pageLength(page)) {
        if (bytes.compare(page + 27 + segmentsOf(page), 7, "\x80theora") == 0) {
            theoraSerial = bytes.substr(page + 14, 4);
        }
        if (!theoraSerial.empty() && bytes.compare(page + 14, 4, theoraSerial) == 0) {
            last = page;
        }
    }
    ASSERT_NE(last, std::string::npos);
    ASSERT_LE(segmentsOf(last) + frames, 255u);
    std::string page = bytes.substr(last, pageLength(last));
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) {
        granule = granule << 8 | std::uint8_t(page[6 + std::size_t(i)]);
    }
    // a frame's granule position counts frames since the key frame in its low bits
    granule += frames;
    for (std::size_t i = 0; i < 8; ++i) {
        page[6 + i] = char(granule >> (8 * i) & 0xff);
    }
    page.insert(27 + segmentsOf(last), std::string(frames, '\0'));
    page[26] = char(segmentsOf(last) + frames);
    page.replace(22, 4, 4, '\0');
    const std::uint32_t checksum = oggChecksum(page);
    for (std::size_t i = 0; i < 4; ++i) {
        page[22 + i] = char(checksum >> (8 * i) & 0xff);
    }
    bytes.replace(last, pageLength(last), page);
    quiltest::writeFile(path, bytes);
}

// A copy of an Ogg file with `count` empty Vorbis packets before each packet its sound pages
// start, as some muxers leave them: libavformat dates a page's packets back from the page's end
// position, counting each empty one as long as a block, so the sound seems to start seconds
// before zero and to step back at every page, and libav's decoder refuses each empty packet.
void copyWithEmptySoundPackets(const fs::path& source, const fs::path& path, unsigned count) {
    const std::string bytes = quiltest::readFile(source);
    std::string copy;
    std::string vorbisSerial;
    int edited = 0;
    for (std::size_t page = 0; page + 27 <= bytes.size();) {
        ASSERT_EQ(bytes.compare(page, 4, "OggS"), 0) << "a page at " << page;
        const std::size_t segments = std::uint8_t(bytes[page + 26]);
        std::string lacing = bytes.substr(page + 27, segments);
        std::size_t bodyLength = 0;
        for (const char value : lacing) {
            bodyLength += std::uint8_t(value);
        }
        const std::string body = bytes.substr(page + 27 + segments, bodyLength);
        std::string header = bytes.substr(page, 27);
        if (body.compare(0, 7, "\x01vorbis") == 0) {
            vorbisSerial = header.substr(14, 4);
        }
        // sound pages: their end position (bytes 6-13) is past the headers' zero
        const bool sound = !vorbisSerial.empty() && header.compare(14, 4, vorbisSerial) == 0 &&
                           header.find_first_not_of('\0', 6) < 14;
        if (sound) {
            std::string withEmpty;
            bool starts = !(std::uint8_t(header[5]) & 1); // not continuing the last page's packet
            for (const char value : lacing) {
                if (starts) {
                    withEmpty.append(count, '\0');
                }
                withEmpty.push_back(value);
                starts = std::uint8_t(value) < 255;
            }
            if (withEmpty.size() <= 255) {
                lacing = withEmpty;
                ++edited;
            }
        }
        header[26] = char(lacing.size());
        header.replace(22, 4, 4, '\0');
        std::string rewritten = header + lacing + body;
        const std::uint32_t checksum = oggChecksum(rewritten);
        for (std::size_t i = 0; i < 4; ++i) {
            rewritten[22 + i] = char(checksum >> (8 * i) & 0xff);
        }
        copy += rewritten;
        page += 27 + segments + bodyLength;
    }
    ASSERT_GT(edited, 2) << "pages small enough to take the empty packets";
    quiltest::writeFile(path, copy);
}

// A copy of an MPEG-2 program stream whose video packets carry no time stamps, as some old
// encoders wrote them: each PES header's flags say none, and the bytes that held them become
// stuffing.
void copyWithoutTimeStamps(const fs::path& source, const fs::path& path) {
    std::string bytes = quiltest::readFile(source);
    int stripped = 0;
    for (std::size_t at = bytes.find(std::string("\0\0\1\xE0", 4)); at != std::string::npos && at + 9 < bytes.size();
         at = bytes.find(std::string("\0\0\1\xE0", 4), at + 4)) {
        if ((std::uint8_t(bytes[at + 6]) & 0xC0) != 0x80) {
            continue;
        }
        const std::size_t headerLength = std::uint8_t(bytes[at + 8]);
        ASSERT_LE(at + 9 + headerLength, bytes.size());
        bytes[at + 7] = char(std::uint8_t(bytes[at + 7]) & 0x3F);
        bytes.replace(at + 9, headerLength, headerLength, '\xFF');
        ++stripped;
    }
    ASSERT_GT(stripped, 0);
    quiltest::writeFile(path, bytes);
}

// Converts `source` to `target`, into out/ beside it under both their names, and expects the
// output to last `seconds`, near enough for a frame or a sound packet more or less.
void expectConvertsLasting(const fs::path& source, TargetFormat target, double seconds) {
    const fs::path output = source.parent_path() / "out" /
                            (source.stem().string() + "-" + target.rawValue() + "." + target.fileExtension());
    ASSERT_EQ(quiltest::convertMedia(source, output, target), "");
    if (target == TargetFormat::webpFFmpeg) {
        // libav reads no animated WebP: its frames' delays, as libvips reads them, say how long.
        quilconvert::VipsRuntime::ensureStarted();
        const std::vector<int> delays =
            vips::VImage::new_from_file(output.c_str(), vips::VImage::option()->set("n", -1)).get_array_int("delay");
        EXPECT_NEAR(std::accumulate(delays.begin(), delays.end(), 0) / 1000.0, seconds, 0.25);
        return;
    }
    EXPECT_NEAR(quiltest::probeMedia(output).durationSeconds, seconds, 0.25);
}

} // namespace

TEST(HealthyMedia, WhatAPlayerPlaysWholeConvertsAndLastsWhatItShows) {
    quiltest::TempDir dir;
    // Cut without re-encoding: the file keeps the frames back to the key frame before the cut and
    // an edit list that leaves them out, so its packets span 3 s and it plays for 1.95 s.
    makeSource(dir / "long.mp4", 3, {"-g", "100"});
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-ss", "1.05", "-i", (dir / "long.mp4").string(),
                                    "-c", "copy", (dir / "cut.mp4").string()}),
              0);
    makeSource(dir / "two-seconds.mp4", 2);
    copyWithStatedLength(dir / "two-seconds.mp4", dir / "header-says-a-day.mp4", 86400);
    makeSource(dir / "theora.ogv", 2, {"-c:v", "libtheora", "-g", "10", "-c:a", "libvorbis"});
    // a recording whose clock started ten hours before it did, as a capture card's or a cut
    // from a long broadcast keeps it
    makeSource(dir / "two-seconds.mkv", 2);
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", (dir / "two-seconds.mkv").string(), "-c", "copy",
                                    "-output_ts_offset", "36000", (dir / "ten-hours-in.mkv").string()}),
              0);
    copyWithRepeatedLastFrames(dir / "theora.ogv", dir / "still-screen-at-the-end.ogv", 10);

    struct Case {
        std::string source;
        double plays; // seconds
    };
    // ffmpeg's reader drops the empty packets: what it decodes lasts 2 s, though the file says 3
    const std::vector<Case> cases{{"cut.mp4", 1.95}, {"header-says-a-day.mp4", 2}, {"still-screen-at-the-end.ogv", 2},
                                  {"ten-hours-in.mkv", 2}};
    const std::vector<TargetFormat> targets{TargetFormat::mp4H264, TargetFormat::movProRes, TargetFormat::m4aAAC,
                                            TargetFormat::wav,     TargetFormat::mkvFFmpeg, TargetFormat::mp3FFmpeg};
    for (const Case& c : cases) {
        for (const TargetFormat target : targets) {
            SCOPED_TRACE(c.source + " to " + target.rawValue());
            expectConvertsLasting(dir / c.source, target, c.plays);
        }
    }
    // a GIF covers what the picture covers, wherever its clock starts
    for (const std::string source : {"ten-hours-in.mkv", "still-screen-at-the-end.ogv"}) {
        SCOPED_TRACE(source + " to a GIF");
        expectConvertsLasting(dir / source, TargetFormat::gif, 2);
    }
}

// An MP4 whose sound track places one chunk past the end of the file, the first (the encoder's
// priming packet) or one in the middle: that chunk's bytes are not in the file. ffmpeg reports the
// one in the middle ("partial file") and decodes a packet or two less of the sound, and of the
// picture beside it; it passes over the first without a word but one packet short all the same.
// Every path that takes the sound names the clip damaged, before anything is encoded, and leaves
// nothing behind; the picture is whole, and a GIF or WebP of it converts at its length.
TEST(HealthyMedia, ASoundChunkPlacedPastTheEndIsDamagedOnEveryPathThatTakesTheSound) {
    quiltest::TempDir dir;
    makeSource(dir / "clip.mp4", 3);
    const std::vector<TargetFormat> withSound{TargetFormat::mp4H264,   TargetFormat::movProRes,
                                              TargetFormat::m4aAAC,    TargetFormat::wav,
                                              TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg,
                                              TargetFormat::mp3FFmpeg};
    for (const auto& [name, chunk] :
         std::vector<std::pair<std::string, int>>{{"first-chunk-lost.mp4", 0}, {"middle-chunk-lost.mp4", -1}}) {
        copyWithSoundChunkPastTheEnd(dir / "clip.mp4", dir / name, chunk);
        for (const TargetFormat target : withSound) {
            SCOPED_TRACE(name + " to " + target.rawValue());
            const fs::path output = dir / "refused" / (fs::path(name).stem().string() + "." + target.fileExtension());
            EXPECT_EQ(quiltest::convertMedia(dir / name, output, target),
                      quilconvert::ConversionError::damagedMedia(name).text());
            EXPECT_TRUE(!fs::exists(dir / "refused") || quiltest::folderEntries(dir / "refused").empty());
        }
        for (const TargetFormat target : {TargetFormat::gif, TargetFormat::webpFFmpeg}) {
            SCOPED_TRACE(name + " to " + target.rawValue());
            expectConvertsLasting(dir / name, target, 3);
        }
    }
}

// The same chunk lost in the middle of the index-first clip, of its sound or of its picture:
// ffmpeg, reading that stream alone, stops there and writes what came before (an MP3 that falls
// short, a WebP animation of the frames before the chunk that reads back whole); reading both, it
// reports the loss. Each target that takes the stream that lost a chunk names the source damaged,
// in plain words, never converting it cut short nor saying it in libav's ("partial file"); the
// other stream is whole, and its targets convert it at its length.
TEST(HealthyMedia, AChunkLostInTheMiddleIsNamedDamagedWhereverItsStreamIsTaken) {
    quiltest::TempDir dir;
    makeIndexFirstClip(dir / "clip.mp4");
    copyWithSoundChunkPastTheEnd(dir / "clip.mp4", dir / "sound-chunk-lost.mp4", -1);
    copyWithSoundChunkPastTheEnd(dir / "clip.mp4", dir / "picture-chunk-lost.mp4", -1, "vide");
    struct Case {
        std::string source;
        TargetFormat target;
        bool damaged;
    };
    for (const Case& c : {Case{"sound-chunk-lost.mp4", TargetFormat::mp3FFmpeg, true},
                          Case{"sound-chunk-lost.mp4", TargetFormat::m4aAAC, true},
                          Case{"sound-chunk-lost.mp4", TargetFormat::mkvFFmpeg, true},
                          Case{"sound-chunk-lost.mp4", TargetFormat::webpFFmpeg, false},
                          Case{"sound-chunk-lost.mp4", TargetFormat::gif, false},
                          Case{"picture-chunk-lost.mp4", TargetFormat::webpFFmpeg, true},
                          Case{"picture-chunk-lost.mp4", TargetFormat::gif, true},
                          Case{"picture-chunk-lost.mp4", TargetFormat::mp4H264, true},
                          Case{"picture-chunk-lost.mp4", TargetFormat::webmFFmpeg, true},
                          Case{"picture-chunk-lost.mp4", TargetFormat::mp3FFmpeg, false},
                          Case{"picture-chunk-lost.mp4", TargetFormat::wav, false}}) {
        SCOPED_TRACE(c.source + " to " + c.target.rawValue());
        if (!c.damaged) {
            expectConvertsLasting(dir / c.source, c.target, 4);
            continue;
        }
        const fs::path output = dir / "refused" / ("clip." + c.target.fileExtension());
        EXPECT_EQ(quiltest::convertMedia(dir / c.source, output, c.target),
                  quilconvert::ConversionError::damagedMedia(c.source).text());
        EXPECT_TRUE(!fs::exists(dir / "refused") || quiltest::folderEntries(dir / "refused").empty());
    }
}

// A clip from which a few hundred bytes of the middle were lost, every later sample's data then
// read from the wrong place: ffmpeg cannot decode its picture past there. The GIF writer held the
// last picture it decoded to the clip's end and wrote a GIF frozen for most of its length, while
// every other path refused the clip; now it is named damaged there as well. (The file keeps its
// length, as a stretch rewritten with later bytes leaves it: shorter, its last samples would lie
// past its end, which names it cut short before anything is decoded.)
TEST(HealthyMedia, AStretchLostInTheMiddleIsRefusedAsAGIFAsOnTheOtherPaths) {
    quiltest::TempDir dir;
    makeIndexFirstClip(dir / "clip.mp4");
    const std::string whole = quiltest::readFile(dir / "clip.mp4");
    const std::size_t at = whole.size() * 3 / 10;
    quiltest::writeFile(dir / "stretch-lost.mp4",
                        whole.substr(0, at) + whole.substr(at + 512) + std::string(512, '\0'));
    for (const TargetFormat target : {TargetFormat::gif, TargetFormat::mp4H264, TargetFormat::webpFFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path output = dir / "out" / ("clip." + target.fileExtension());
        EXPECT_EQ(quiltest::convertMedia(dir / "stretch-lost.mp4", output, target),
                  quilconvert::ConversionError::damagedMedia("stretch-lost.mp4").text());
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
    }
    // The whole clip still makes a GIF.
    expectConvertsLasting(dir / "clip.mp4", TargetFormat::gif, 4);
}

// Ogg files whose Vorbis pages hold empty packets (a forensics suite's test movie has thousands):
// ffmpeg decodes their sound whole, from zero, though libav refuses every empty packet and dates
// the others back before the stream starts. They convert to every target their kind feeds.
TEST(HealthyMedia, EmptySoundPacketsInOggConvertToEveryTargetTheirKindFeeds) {
    quiltest::TempDir dir;
    const std::vector<std::string> smallPages{"-c:v", "libtheora", "-c:a", "libvorbis", "-page_duration", "200000"};
    makeSource(dir / "clip.ogv", 2, smallPages);
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "2",
                                    "-c:a", "libvorbis", "-page_duration", "200000", (dir / "sound.ogg").string()}),
              0);
    copyWithEmptySoundPackets(dir / "clip.ogv", dir / "empty-packets.ogv", 15);
    copyWithEmptySoundPackets(dir / "sound.ogg", dir / "empty-packets.ogg", 15);
    for (const TargetFormat target :
         {TargetFormat::mp4H264, TargetFormat::mp4HEVC, TargetFormat::movProRes, TargetFormat::gif, TargetFormat::mkvFFmpeg,
          TargetFormat::webmFFmpeg, TargetFormat::m4aAAC, TargetFormat::wav, TargetFormat::mp3FFmpeg}) {
        SCOPED_TRACE("empty-packets.ogv to " + target.rawValue());
        expectConvertsLasting(dir / "empty-packets.ogv", target, 2);
    }
    for (const TargetFormat target :
         {TargetFormat::m4aAAC, TargetFormat::wav, TargetFormat::mp3FFmpeg, TargetFormat::mkvFFmpeg}) {
        SCOPED_TRACE("empty-packets.ogg to " + target.rawValue());
        expectConvertsLasting(dir / "empty-packets.ogg", target, 2);
    }
    // a clip named as sound, as the forensics movie is: its streams decide
    fs::copy_file(dir / "empty-packets.ogv", dir / "clip-named-as-sound.ogg");
    for (const TargetFormat target : {TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg, TargetFormat::mp4H264}) {
        SCOPED_TRACE("clip-named-as-sound.ogg to " + target.rawValue());
        expectConvertsLasting(dir / "clip-named-as-sound.ogg", target, 2);
    }
}

// A sound with its cover copied by ffmpeg into Matroska, where the cover becomes a picture track
// of one frame: a player shows the picture as long as the sound plays, and so does a GIF of it.
TEST(HealthyMedia, ACoverAsAPictureTrackOfOneFrameIsShownAsLongAsTheSound) {
    quiltest::TempDir dir;
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=r=22050:d=1.5", "-f",
                                    "lavfi", "-i", "color=c=red:s=32x32:d=0.04:r=25", "-map", "0", "-map", "1", "-c:a",
                                    "aac", "-c:v", "png", (dir / "cover.mkv").string()}),
              0);
    for (const TargetFormat target : {TargetFormat::gif, TargetFormat::mp4H264, TargetFormat::mkvFFmpeg}) {
        SCOPED_TRACE("cover.mkv to " + target.rawValue());
        expectConvertsLasting(dir / "cover.mkv", target, 1.5);
    }
}

// A clip whose last picture stays on screen two seconds, as a slide show or a screen capture ends:
// a player shows it to the end, and so must the converted clip, not for one frame.
TEST(HealthyMedia, ALastPictureHeldToTheEndIsShownAsLongInTheOutput) {
    quiltest::TempDir dir;
    // Eleven frames, the last two seconds after the tenth; cut before the last without
    // re-encoding, the tenth keeps the length the MP4's sample table gave it.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10",
                                    "-frames:v", "11", "-vf", "setpts='if(eq(N,10),PTS+2/TB,PTS)'", "-fps_mode",
                                    "passthrough", "-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p",
                                    (dir / "eleven.mp4").string()}),
              0);
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", (dir / "eleven.mp4").string(), "-c", "copy",
                                    "-frames:v", "10", (dir / "held.mp4").string()}),
              0);
    ASSERT_NEAR(quiltest::probeMedia(dir / "held.mp4").durationSeconds, 3, 0.05);
    // Copied into Matroska, the last block carries only the track's frame length; the header
    // states the held end.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", (dir / "held.mp4").string(), "-c", "copy",
                                    (dir / "held.mkv").string()}),
              0);
    ASSERT_NEAR(quiltest::probeMedia(dir / "held.mkv").durationSeconds, 3, 0.05);
    // ffmpeg writes MKV and WebM: without a hold of its own it gives the last frame one frame.
    for (const std::string source : {"held.mp4", "held.mkv"}) {
        for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::mp4HEVC, TargetFormat::movProRes,
                                          TargetFormat::gif, TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg}) {
            SCOPED_TRACE(source + " to " + target.rawValue());
            expectConvertsLasting(dir / source, target, 3);
        }
    }
    // The same file cut off after its last frame, before the tables that end it, states the
    // same length and is cut short all the same.
    const std::string whole = quiltest::readFile(dir / "held.mkv");
    const std::size_t cues = whole.rfind("\x1C\x53\xBB\x6B");
    ASSERT_NE(cues, std::string::npos);
    quiltest::writeFile(dir / "held-cut.mkv", whole.substr(0, cues));
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::gif, TargetFormat::mkvFFmpeg}) {
        SCOPED_TRACE("held-cut.mkv to " + target.rawValue());
        const fs::path output = dir / "out" / ("held-cut." + target.fileExtension());
        EXPECT_NE(quiltest::convertMedia(dir / "held-cut.mkv", output, target).find("the source is cut short"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(output));
    }
}

// A WMV's packets state no length: a clip of a picture a second shows its last one until the
// end its header states, and so must the converted clip. A copy cut off states no end its bytes
// hold, and is shown as far as its packets go.
TEST(HealthyMedia, TheLastPictureOfAWMVLastsToTheEndItsHeaderStates) {
    quiltest::TempDir dir;
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=1:d=2",
                                    "-c:v", "msmpeg4", (dir / "slides.wmv").string()}),
              0);
    ASSERT_NEAR(quiltest::probeMedia(dir / "slides.wmv").durationSeconds, 2, 0.05);
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::mp4HEVC, TargetFormat::movProRes,
                                      TargetFormat::gif, TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg}) {
        SCOPED_TRACE("slides.wmv to " + target.rawValue());
        expectConvertsLasting(dir / "slides.wmv", target, 2);
    }
    const std::string whole = quiltest::readFile(dir / "slides.wmv");
    quiltest::writeFile(dir / "slides-cut.wmv", whole.substr(0, whole.size() - 200));
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::gif}) {
        SCOPED_TRACE("slides-cut.wmv to " + target.rawValue());
        expectConvertsLasting(dir / "slides-cut.wmv", target, 1);
    }
}

// Slides: a picture every second or two, in the containers cameras and old editors write them
// in. H.264 reorders from three frames on, and readers then take a frame's length from the
// rate its stream states; a WMV states no rate, and libav guesses one a second for a picture
// every two. Each clip converts and shows its last picture as long as the source does.
TEST(HealthyMedia, SlidesOfAPictureEveryOneOrTwoSecondsKeepTheirLastPictureToTheEnd) {
    quiltest::TempDir dir;
    struct Case {
        std::string rate;
        double seconds;
        int frames;
        std::vector<TargetFormat> targets;
    };
    const std::vector<Case> cases{
        {"1", 1, 3, {TargetFormat::mp4H264}},
        {"1", 1, 5, {TargetFormat::mp4H264}},
        {"1/2", 2, 3, {TargetFormat::mp4H264, TargetFormat::movProRes, TargetFormat::mkvFFmpeg}},
        {"1/2", 2, 4, {TargetFormat::mp4H264}},
        // two frames reorder nothing; more than one a second lose less than the check allows
        {"1", 1, 2, {TargetFormat::mp4H264}},
        {"2", 0.5, 6, {TargetFormat::mp4H264}},
    };
    for (const Case& c : cases) {
        for (const std::string container : {"mkv", "avi", "wmv"}) {
            const std::string name = fmt::format("slides-{}-{}.{}", c.frames, c.seconds, container);
            ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=s=64x48:r=" + c.rate, "-frames:v", std::to_string(c.frames),
                                            (dir / name).string()}),
                      0);
            for (const TargetFormat target : c.targets) {
                SCOPED_TRACE(name + " to " + target.rawValue());
                expectConvertsLasting(dir / name, target, c.frames * c.seconds);
            }
        }
    }
}

// A Matroska clock whose tick is no whole fraction of a second, as mkvmerge sets it to a sound's
// samples: every frame converts, and each is shown after the one before.
TEST(HealthyMedia, AClockOfOddTicksConvertsEveryFrameInItsOrder) {
    quiltest::TempDir dir;
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10", "-t",
                                    "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", (dir / "ms.mkv").string()}),
              0);
    // TimestampScale, 1000000 ns, made 999999: the stream's clock ticks 999999/10^9 s
    std::string bytes = quiltest::readFile(dir / "ms.mkv");
    const std::size_t scale = bytes.find("\x2A\xD7\xB1\x83\x0F\x42\x40");
    ASSERT_NE(scale, std::string::npos);
    bytes[scale + 6] = '\x3F';
    quiltest::writeFile(dir / "odd-ticks.mkv", bytes);
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::mp4HEVC, TargetFormat::movProRes}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path output = dir / "out" / ("odd-ticks-" + target.rawValue() + "." + target.fileExtension());
        ASSERT_EQ(quiltest::convertMedia(dir / "odd-ticks.mkv", output, target), "");
        const std::vector<quiltest::DecodedPicture> pictures = quiltest::decodePictures(output);
        EXPECT_EQ(pictures.size(), 10u);
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            EXPECT_GT(pictures[i].time, pictures[i - 1].time) << "frame " << i;
        }
    }
}

// Players take the frames of a stream without time stamps one after another at its rate; so
// must every engine, the GIF exporter included, which measures the picture before it starts.
TEST(HealthyMedia, AProgramStreamWithoutTimeStampsConvertsAtItsFramesLength) {
    quiltest::TempDir dir;
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-t",
                                    "0.8", "-c:v", "mpeg2video", "-f", "vob", (dir / "timed.mpg").string()}),
              0);
    copyWithoutTimeStamps(dir / "timed.mpg", dir / "untimed.mpg");
    for (const TargetFormat target : {TargetFormat::gif, TargetFormat::mp4H264, TargetFormat::mkvFFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        expectConvertsLasting(dir / "untimed.mpg", target, 0.8);
    }
}

// A sound of a few samples, as a sound effect's click or a test suite's file: the length it
// plays is kept to the sample, not rounded into nothing.
TEST(HealthyMedia, ASoundOfAFewSamplesConvertsToM4AAndLastsThem) {
    quiltest::TempDir dir;
    struct Case {
        int samples;
        int rate;
        int channels;
    };
    for (const Case& c : std::vector<Case>{{5, 44100, 2}, {5, 48000, 1}, {5, 8000, 1}, {40, 96000, 2}}) {
        const std::string name = fmt::format("{}-at-{}-{}ch", c.samples, c.rate, c.channels);
        SCOPED_TRACE(name);
        const fs::path source = dir / (name + ".wav");
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        fmt::format("sine=frequency=440:sample_rate={}", c.rate), "-af",
                                        fmt::format("atrim=end_sample={}", c.samples), "-ac",
                                        std::to_string(c.channels), source.string()}),
                  0);
        const fs::path output = dir / "out" / (name + ".m4a");
        ASSERT_EQ(quiltest::convertMedia(source, output, TargetFormat::m4aAAC), "");
        EXPECT_NEAR(quiltest::probeMedia(output).durationSeconds, double(c.samples) / c.rate, 1e-5);
    }
}

// A sound of a few samples at a rate the encoder does not take is resampled first, and
// ffmpeg's own resampler gave nothing for one shorter than its filter: the WebM, MKV and MP3
// ffmpeg then wrote held no packet and did not read back.
TEST(HealthyMedia, ASoundOfAFewSamplesAtAnyRateConvertsToEverySoundTarget) {
    quiltest::TempDir dir;
    struct Case {
        int samples;
        int rate;
    };
    for (const Case& c : std::vector<Case>{{1, 44100}, {2, 22050}, {20, 44100}, {100, 96000}, {1, 192000}, {1000, 11025}}) {
        const std::string name = fmt::format("{}-at-{}", c.samples, c.rate);
        const fs::path source = dir / (name + ".wav");
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        fmt::format("sine=frequency=440:sample_rate={}", c.rate), "-af",
                                        fmt::format("atrim=end_sample={}", c.samples), source.string()}),
                  0);
        for (const TargetFormat target : {TargetFormat::webmFFmpeg, TargetFormat::mkvFFmpeg, TargetFormat::mp3FFmpeg,
                                          TargetFormat::m4aAAC, TargetFormat::wav}) {
            SCOPED_TRACE(name + " to " + target.rawValue());
            const fs::path output = dir / "out" / (name + "." + target.fileExtension());
            ASSERT_EQ(quiltest::convertMedia(source, output, target), "");
            const quiltest::MediaProbe written = quiltest::probeMedia(output);
            ASSERT_TRUE(written.audio.has_value());
            // no longer than a few of the encoder's frames beyond the source
            EXPECT_LT(written.durationSeconds, double(c.samples) / c.rate + 0.25);
        }
    }
}

// Two stereo samples make an MP3 of three frames of near silence at 160 kbit/s and more, which
// libav's probe cannot tell from H.263 by its bytes alone; ffmpeg decodes it whole as the MP3 it is.
TEST(HealthyMedia, ASoundOfTwoStereoSamplesConvertsToMP3AtEveryBitrate) {
    quiltest::TempDir dir;
    const fs::path source = dir / "two-stereo-samples.wav";
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=22050", "-af", "atrim=end_sample=2", "-ac", "2",
                                    source.string()}),
              0);
    for (const int kbps : {128, 160, 192, 320}) {
        SCOPED_TRACE(kbps);
        quilconvert::ConversionOptions options = quiltest::quickMediaOptions(TargetFormat::mp3FFmpeg);
        options.audioBitrateKbps = kbps;
        const fs::path output = dir / "out" / fmt::format("at-{}.mp3", kbps);
        EXPECT_NO_THROW(quilconvert::FFmpegEngineAdapter().convert(source, output, options, std::nullopt));
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-f", "mp3", "-i", output.string(), "-f", "null", "-"}),
                  0);
    }
}

// A recording stopped before its first sample is whole, and holds nothing to convert: every
// engine refuses it in the same words, rather than blaming the file or its own output.
TEST(HealthyMedia, ARecordingWithoutASampleIsRefusedAlikeByEveryEngine) {
    quiltest::TempDir dir;
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "0",
                                    (dir / "nothing.wav").string()}),
              0);
    ASSERT_GT(fs::file_size(dir / "nothing.wav"), 0u);
    for (const TargetFormat target : {TargetFormat::m4aAAC, TargetFormat::wav, TargetFormat::mp3FFmpeg,
                                      TargetFormat::mkvFFmpeg, TargetFormat::webmFFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path output = dir / "out" / ("nothing." + target.fileExtension());
        EXPECT_EQ(quiltest::convertMedia(dir / "nothing.wav", output, target),
                  "the source holds no sound and no picture: its tracks are empty");
        EXPECT_FALSE(fs::exists(output));
    }
}

namespace {

// A ProTracker module of one pattern playing one note of a square wave: the kind of music games
// ship, which ffmpeg plays through libopenmpt and the file-type database names sound by its
// extension (.mod, .s3m, .xm, .it).
std::string trackerModule() {
    std::string bytes = "tone";
    bytes.resize(20, '\0');
    const auto putBE16 = [&](unsigned value) {
        bytes.push_back(char(value >> 8 & 0xff));
        bytes.push_back(char(value & 0xff));
    };
    constexpr unsigned sampleWords = 32;
    for (int sample = 0; sample < 31; ++sample) {
        bytes.append(22, '\0'); // name
        putBE16(sample == 0 ? sampleWords : 0);
        bytes.push_back('\0');                         // finetune
        bytes.push_back(char(sample == 0 ? 64 : 0));   // volume
        putBE16(0);                                    // loop start
        putBE16(sample == 0 ? sampleWords : 1);        // loop length
    }
    bytes.push_back('\1'); // orders played
    bytes.push_back('\x7f');
    bytes.append(128, '\0'); // the order: pattern 0
    bytes += "M.K.";
    std::string pattern(1024, '\0');
    constexpr unsigned period = 428; // middle C
    pattern[0] = char(period >> 8);
    pattern[1] = char(period & 0xff);
    pattern[2] = char(1 << 4 | 0xf); // sample 1, and a speed of
    pattern[3] = char(1);            // one tick a row
    bytes += pattern;
    bytes.append(sampleWords, char(100));
    bytes.append(sampleWords, char(-100));
    return bytes;
}

} // namespace

TEST(HealthyMedia, TrackerModulesThatFFmpegPlaysConvertThroughEveryEngine) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "tune.mod", trackerModule());
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-xerror", "-i", (dir / "tune.mod").string(), "-f", "null",
                                    "-"}),
              0)
        << "this ffmpeg plays no modules";
    // one pattern of 64 rows of one tick of 20 ms
    constexpr double plays = 1.28;
    for (const TargetFormat target :
         {TargetFormat::wav, TargetFormat::m4aAAC, TargetFormat::mp3FFmpeg, TargetFormat::mkvFFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path output = dir / "out" / ("tune-" + target.rawValue() + "." + target.fileExtension());
        ASSERT_EQ(quiltest::convertMedia(dir / "tune.mod", output, target), "");
        const quiltest::MediaProbe written = quiltest::probeMedia(output);
        ASSERT_TRUE(written.audio);
        EXPECT_NEAR(written.durationSeconds, plays, 0.25);
    }
}
