// The built quilconvert program under the conditions a user meets outside the happy path: signals
// in the middle of a conversion, a parent killed outright, sources that are not files, damaged or
// empty sources, a full disk and frames too large to convert. Whatever happens, no hidden file or
// child process may be left behind and an earlier output must stay as it was.

#include "QuilConvertCLI/CLIRun.hpp"
#include "QuilConvertCLI/QuilConvertCLI.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "Support/ChildProcesses.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/StderrCapture.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TimeSlack.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <fstream>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clitest::errObject;
using clitest::errorLine;
using clitest::runCLI;
using quilconvert::QuilConvertCLI;
using quiltest::childrenNamed;
using quiltest::hiddenFiles;
using quiltest::pollUntil;
using quiltest::waitForExit;

namespace {

// A descriptor that becomes readable when the process ends.
int pidDescriptor(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool endsWithin(int pidfd, std::chrono::milliseconds limit) {
    pollfd exited{.fd = pidfd, .events = POLLIN, .revents = 0};
    return poll(&exited, 1, static_cast<int>(limit.count())) == 1;
}

// A 1080p clip long enough that every target is still being written when the signal comes; its
// MPEG-4 video is quick to make.
fs::path makeLongClip(const fs::path& path) {
    return quiltest::makeClip(path, {.seconds = 12, .width = 1920, .height = 1080, .fps = 25, .videoCodec = "mpeg4"});
}

const std::string earlierOutput = "an earlier output\n";

struct SignalCase {
    int signal;
    bool json;
};

// Each signal, in text and JSON mode, to a conversion into `extension`: the run ends with 128 +
// the signal, says so in one line, and leaves the earlier output, no hidden file and no ffmpeg.
void expectInterruptionsLeaveNothing(const std::string& extension) {
    quiltest::TempDir dir;
    const fs::path clip = makeLongClip(dir / "clip.mp4");
    const fs::path output = dir / ("out." + extension);
    for (const SignalCase& c : std::vector<SignalCase>{{SIGINT, false}, {SIGTERM, true}, {SIGHUP, false}}) {
        const std::string name = QuilConvertCLI::interruptedMessage(c.signal);
        SCOPED_TRACE(name + (c.json ? " (json)" : ""));
        quiltest::writeFile(output, earlierOutput);
        std::vector<std::string> arguments{"convert", clip.string(), "--to", extension, "--out", output.string()};
        if (c.json) {
            arguments.push_back("--json");
        }
        const quiltest::Background run = clitest::startCLI({.arguments = arguments, .logs = dir.path()});
        // Under way: the hidden output exists, and for the ffmpeg target so does ffmpeg.
        std::vector<pid_t> ffmpeg;
        ASSERT_TRUE(pollUntil([&] {
            if (hiddenFiles(dir.path()).empty()) {
                return false;
            }
            ffmpeg = childrenNamed(run.pid, "ffmpeg");
            return extension != "webm" || !ffmpeg.empty();
        })) << "the conversion never started";
        const int ffmpegFd = ffmpeg.empty() ? -1 : pidDescriptor(ffmpeg.front());

        kill(run.pid, c.signal);
        EXPECT_EQ(waitForExit(run.pid), 128 + c.signal);
        if (c.json) {
            EXPECT_EQ(quiltest::readFile(run.out), errObject(name));
            EXPECT_EQ(quiltest::readFile(run.err), "");
        } else {
            EXPECT_EQ(quiltest::readFile(run.out), "");
            EXPECT_EQ(quiltest::readFile(run.err), errorLine(name));
        }
        EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(quiltest::readFile(output), earlierOutput);
        if (ffmpegFd >= 0) {
            EXPECT_TRUE(endsWithin(ffmpegFd, 0ms)) << "ffmpeg outlived the interrupted run";
            close(ffmpegFd);
        }
    }
}

// Runs quilconvert and fails the test instead of waiting forever when it hangs.
clitest::CLIRun runBounded(const std::vector<std::string>& arguments) {
    const auto token = std::make_shared<quilkit::QuilProcessCancellation>();
    std::jthread watchdog([token](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + quiltest::hangGuard;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (!stop.stop_requested()) {
            token->cancel();
        }
    });
    try {
        const auto result = quilkit::QuilProcessRunner::run(QUIL_CLI_PATH, arguments, std::nullopt, std::nullopt,
                                                           false, token);
        return clitest::CLIRun{result.exitCode, result.stdoutString(), result.stderrString()};
    } catch (const quilkit::QuilProcessError&) {
        ADD_FAILURE() << "quilconvert did not end";
        return clitest::CLIRun{-1, "", ""};
    }
}

const std::vector<std::string> everyTarget{"jpg", "png",  "heic", "tiff", "gif", "mp4", "hevc",
                                           "mov", "m4a", "wav", "mkv",  "webm", "mp3", "webp"};

// The extension quilconvert gives each target's output.
std::string extensionOf(const std::string& target) {
    if (target == "hevc") return "mp4";
    return target;
}

} // namespace

TEST(QuilConvertSafety, SignalsStopAConversionToWebMWithoutLeavingAnything) { expectInterruptionsLeaveNothing("webm"); }

TEST(QuilConvertSafety, SignalsStopAConversionToMP4WithoutLeavingAnything) { expectInterruptionsLeaveNothing("mp4"); }

TEST(QuilConvertSafety, SignalsStopAConversionToGIFWithoutLeavingAnything) { expectInterruptionsLeaveNothing("gif"); }

TEST(QuilConvertSafety, FFmpegDiesWithAConverterKilledOutright) {
    quiltest::TempDir dir;
    const fs::path clip = makeLongClip(dir / "clip.mp4");
    const quiltest::Background run = clitest::startCLI(
        {.arguments = {"convert", clip.string(), "--to", "webm", "--out", (dir / "out.webm").string()},
         .logs = dir.path()});
    std::vector<pid_t> ffmpeg;
    ASSERT_TRUE(pollUntil([&] {
        ffmpeg = childrenNamed(run.pid, "ffmpeg");
        return !ffmpeg.empty();
    }));
    const int ffmpegFd = pidDescriptor(ffmpeg.front());
    ASSERT_GE(ffmpegFd, 0);
    kill(run.pid, SIGKILL);
    waitForExit(run.pid);
    const bool ended = endsWithin(ffmpegFd, 10s);
    close(ffmpegFd);
    if (!ended) {
        kill(ffmpeg.front(), SIGKILL);
    }
    EXPECT_TRUE(ended) << "ffmpeg kept running after its parent was killed";
}

TEST(QuilConvertSafety, SourcesThatAreNotFilesAreRefusedAtOnceForEveryTarget) {
    quiltest::TempDir dir;
    // Nobody ever writes into the pipes; a reader that opened them would wait forever.
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mov");
    fs::create_symlink("/dev/zero", dir / "zero.mp4");
    fs::create_symlink("/dev/zero", dir / "zero.png");
    for (const std::string source : {"pipe.jpg", "pipe.mp4", "folder.mov", "zero.mp4", "zero.png"}) {
        for (const std::string& target : everyTarget) {
            SCOPED_TRACE(source + " to " + target);
            const fs::path output = dir / ("out." + extensionOf(target));
            const auto run = runBounded({"convert", (dir / source).string(), "--to", target, "--out", output.string()});
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
            EXPECT_NE(run.err.find(source), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

// A sparse file of 100 GB of zeros (a copy preallocated and never filled, a disk image named
// like media) takes no room, but a reader that scans it for a frame or for the end of a line
// would read the 100 GB. Each is refused as no media in seconds, whatever the name's engine.
TEST(QuilConvertSafety, FilesOfZerosClaiming100GBAreRefusedWithoutReadingThemThrough) {
    quiltest::TempDir dir;
    const auto noPicture = [](const std::string& name) {
        return "Could not read image data: " + name +
               " is not a picture file; its content matches no picture format read here.";
    };
    const auto noMedia = [](const std::string& name) {
        return "Could not read media data: " + name +
               " is not a media file; its content matches no audio or video format read here.";
    };
    struct Case {
        std::string source;
        std::string head;
        std::vector<std::string> targets;
        std::string says;
    };
    // Targets of each engine: the in-process audio and video engine, libvips, and ffmpeg. The
    // letter before the zeros of the Targa name keeps its head from being all zeros.
    for (const Case& c : std::vector<Case>{{"zeros.mp3", "", {"wav", "mp3", "mp4"}, noMedia("zeros.mp3")},
                                           {"zeros.flac", "", {"m4a", "webm"}, noMedia("zeros.flac")},
                                           {"zeros.png", "", {"jpg", "webp", "mp3"}, noPicture("zeros.png")},
                                           {"zeros.jpg", "", {"png", "gif"}, noPicture("zeros.jpg")},
                                           {"zeros.gif", "", {"gif", "webm"}, noPicture("zeros.gif")},
                                           {"zeros.webp", "", {"webp", "tiff"}, noPicture("zeros.webp")},
                                           {"letter.tga", "A", {"jpg", "webp"}, "Unsupported media file: letter.tga."}}) {
        quiltest::writeFile(dir / c.source, c.head);
        fs::resize_file(dir / c.source, std::uintmax_t{100} << 30);
        for (const std::string& target : c.targets) {
            SCOPED_TRACE(c.source + " to " + target);
            const fs::path output = dir / ("out." + extensionOf(target));
            const auto start = std::chrono::steady_clock::now();
            const auto run = runBounded({"convert", (dir / c.source).string(), "--to", target, "--out", output.string()});
            // A second or two; ten times that on a loaded machine. Reading the 100 GB would take
            // most of an hour.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 20s * quiltest::timeSlack);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "Error: " + c.says + "\n");
            EXPECT_FALSE(fs::exists(output));
        }
        fs::remove(dir / c.source);
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

TEST(QuilConvertSafety, EmptySourcesFoldersAndHugePicturesAreRefusedSayingWhich) {
    quiltest::TempDir dir;
    fs::create_directory(dir / "folder.jpg");
    for (const std::string empty : {"empty.jpg", "empty.webp", "empty.mp4", "empty.flac", "empty.mkv"}) {
        quiltest::writeFile(dir / empty, "");
    }
    // A PNG whose header states 100000 x 100000 pixels: read no further than that.
    const auto chunk = [](const std::string& type, const std::string& data) {
        const auto bigEndian = [](std::uint32_t value) {
            return std::string{char(value >> 24), char(value >> 16 & 0xff), char(value >> 8 & 0xff), char(value & 0xff)};
        };
        const std::string typed = type + data;
        std::uint32_t crc = 0xffffffff;
        for (const char byte : typed) {
            crc ^= std::uint8_t(byte);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
            }
        }
        return bigEndian(std::uint32_t(data.size())) + typed + bigEndian(~crc);
    };
    const std::string header{"\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x02\x00\x00\x00", 13};
    // Its data: 64 zero bytes in one stored deflate block, with their Adler-32.
    const std::string data = std::string{"\x78\x01\x01\x40\x00\xbf\xff", 7} + std::string(64, '\0') +
                             std::string{"\x00\x40\x00\x01", 4};
    quiltest::writeFile(dir / "huge.png",
                        "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", ""));

    struct Case {
        std::string source;
        std::vector<std::string> targets;
        std::string says;
    };
    // A target of each engine: libvips, the in-process audio and video engine, its GIF painter and
    // the ffmpeg program.
    for (const Case& c : std::vector<Case>{{"folder.jpg", {"jpg", "mp4", "webp"}, "folder.jpg is not a file."},
                                           {"empty.jpg", {"png", "webp"}, "empty.jpg is empty"},
                                           {"empty.webp", {"jpg", "webp"}, "empty.webp is empty"},
                                           {"empty.mp4", {"mp4", "gif", "wav", "webm"}, "empty.mp4 is empty"},
                                           {"empty.flac", {"m4a", "mp3"}, "empty.flac is empty"},
                                           {"empty.mkv", {"mov", "mkv"}, "empty.mkv is empty"},
                                           {"huge.png", {"jpg", "tiff", "webp"}, "huge.png has more than 268 megapixels."}}) {
        for (const std::string& target : c.targets) {
            SCOPED_TRACE(c.source + " to " + target);
            const fs::path output = dir / ("out." + extensionOf(target));
            const auto run = runBounded({"convert", (dir / c.source).string(), "--to", target, "--out", output.string()});
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

TEST(QuilConvertSafety, DamagedAndEmptySourcesFailAndKeepTheEarlierOutput) {
    quiltest::TempDir dir;
    // A JPEG cut off in its picture data: its header reads, ffmpeg decodes half a picture and
    // exits with 0.
    quiltest::makeImage(dir / "full.jpg", {.width = 1280, .height = 960});
    const std::string jpeg = quiltest::readFile(dir / "full.jpg");
    quiltest::writeFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    // A clip cut off in the middle of its media data, its index (written first) still whole.
    quiltest::makeClip(dir / "whole.mkv", {.seconds = 4, .width = 320, .height = 240, .fps = 25});
    const std::string clip = quiltest::readFile(dir / "whole.mkv");
    quiltest::writeFile(dir / "cut.mkv", clip.substr(0, clip.size() / 3));
    quiltest::writeFile(dir / "empty.flac", "");
    quiltest::writeFile(dir / "empty.mp4", "");

    struct Case {
        std::string source;
        std::string target;
    };
    for (const Case& c : std::vector<Case>{{"cut.jpg", "webp"},
                                           {"cut.mkv", "webm"},
                                           {"cut.mkv", "mp4"},
                                           {"cut.mkv", "m4a"},
                                           {"cut.mkv", "mp3"},
                                           {"empty.flac", "m4a"},
                                           {"empty.flac", "mp3"},
                                           {"empty.flac", "wav"},
                                           {"empty.mp4", "webm"},
                                           {"empty.mp4", "mp4"},
                                           {"empty.mp4", "gif"}}) {
        SCOPED_TRACE(c.source + " to " + c.target);
        const fs::path output = dir / ("out." + extensionOf(c.target));
        quiltest::writeFile(output, earlierOutput);
        const auto run = runBounded({"convert", (dir / c.source).string(), "--to", c.target, "--out", output.string()});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
        EXPECT_EQ(quiltest::readFile(output), earlierOutput);
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

// Damage found while opening a sound or clip, on each path a sound or clip takes: the person
// converting reads that the file is damaged, never the libraries' words for it.
TEST(QuilConvertSafety, SoundsAndClipsThatDoNotOpenAreNamedDamaged) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 1, .width = 64, .height = 48, .fps = 10});
    quiltest::makeClip(dir / "song.flac", {.width = 0, .audioCodec = "flac"});
    const std::string clip = quiltest::readFile(dir / "clip.mp4");
    const std::string song = quiltest::readFile(dir / "song.flac");
    // Its index comes last: the front alone holds no playable clip.
    quiltest::writeFile(dir / "front.mp4", clip.substr(0, 3000));
    quiltest::writeFile(dir / "front.flac", song.substr(0, 100));
    // A header stating two billion sample sizes: libav gives up for want of memory.
    std::string huge = clip;
    const std::size_t table = huge.find("stsz");
    ASSERT_NE(table, std::string::npos);
    huge.replace(table + 16, 4, std::string("\x80\0\0\0", 4));
    quiltest::writeFile(dir / "huge-table.mp4", huge);
    // Stream information whose sample rate and sizes are all zero.
    std::string zeroed = song;
    zeroed.replace(8, 4, std::string(4, '\0'));
    quiltest::writeFile(dir / "zeroed.flac", zeroed);
    // Stream information stating a rate of 0 Hz over frames that state their own: libav decodes
    // them as sound of no rate, which ffmpeg's filters refuse and the in-process path measured
    // as lasting longer than its source.
    std::string rateless = song;
    rateless.replace(18, 3, std::string{'\0', '\0', static_cast<char>(song[20] & 0x0F)});
    quiltest::writeFile(dir / "rateless.flac", rateless);

    for (const std::string source : {"front.mp4", "huge-table.mp4", "front.flac", "zeroed.flac", "rateless.flac"}) {
        for (const std::string target : {"wav", "m4a", "mkv", "mp3"}) {
            SCOPED_TRACE(source + " to " + target);
            const fs::path output = dir / ("out." + extensionOf(target));
            const auto run = runBounded({"convert", (dir / source).string(), "--to", target, "--out", output.string()});
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_EQ(run.err, "Error: Could not read media data: " + source +
                                   " is damaged or incomplete and cannot be decoded.\n");
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

// A whole WAV of a kind libav does not read: samples of a width no decoder takes, and the
// big-endian form with a format block of the extended size. ffmpeg refuses them too ("codec
// none", "not yet implemented"); the person converting reads that the kind is not supported,
// not that the file is damaged. The same builder's 16-bit files convert, in either byte order.
TEST(QuilConvertSafety, WholeWavesOfUnreadSampleKindsAreNamedUnsupported) {
    quiltest::TempDir dir;
    struct Wave {
        std::string name;
        bool bigEndian;
        std::uint16_t tag; // 1: integer samples, 3: float samples
        std::uint16_t channels;
        std::uint16_t bits;
        bool extendedFormat; // a format block of 18 bytes, with its extension's size
        bool converts;
    };
    auto bytes = [](std::uint32_t value, int count, bool bigEndian) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            const int shift = 8 * (bigEndian ? count - 1 - i : i);
            out += static_cast<char>((value >> shift) & 0xFF);
        }
        return out;
    };
    for (const Wave& w : std::vector<Wave>{{"deep.wav", false, 1, 3, 36, false, false},
                                           {"wide-float.wav", false, 3, 1, 40, false, false},
                                           {"big-float.wav", true, 3, 2, 32, true, false},
                                           {"plain.wav", false, 1, 2, 16, true, true},
                                           {"big-plain.wav", true, 1, 2, 16, false, true}}) {
        const std::uint32_t rate = 8000;
        const std::uint16_t align = w.channels * ((w.bits + 7) / 8);
        std::string format = bytes(w.tag, 2, w.bigEndian) + bytes(w.channels, 2, w.bigEndian) +
                             bytes(rate, 4, w.bigEndian) + bytes(rate * align, 4, w.bigEndian) +
                             bytes(align, 2, w.bigEndian) + bytes(w.bits, 2, w.bigEndian);
        if (w.extendedFormat) {
            format += bytes(0, 2, w.bigEndian);
        }
        // Half a second of a square wave, so that a converted file is not silence.
        std::string samples;
        for (std::uint32_t frame = 0; frame < rate / 2; ++frame) {
            samples += std::string(align, (frame / 20) % 2 ? '\x40' : '\x10');
        }
        const std::string body = "WAVEfmt " + bytes(static_cast<std::uint32_t>(format.size()), 4, w.bigEndian) +
                                 format + "data" + bytes(static_cast<std::uint32_t>(samples.size()), 4, w.bigEndian) +
                                 samples;
        quiltest::writeFile(dir / w.name, std::string(w.bigEndian ? "RIFX" : "RIFF") +
                                              bytes(static_cast<std::uint32_t>(body.size()), 4, w.bigEndian) + body);
        for (const std::string target : {"wav", "m4a", "mkv", "mp3"}) {
            SCOPED_TRACE(w.name + " to " + target);
            const fs::path output = dir / ("out." + extensionOf(target));
            fs::remove(output);
            const auto run = runBounded({"convert", (dir / w.name).string(), "--to", target, "--out", output.string()});
            if (w.converts) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(fs::exists(output));
                continue;
            }
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_EQ(run.err, "Error: Unsupported media file: " + w.name + ".\n");
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

// A clip whose picture track lost a sample table lists no picture at all, and one whose only key
// frame was emptied lists pictures of which none decodes, while its sound plays: the paths a
// picture goes by name the file damaged (ffmpeg's own words are "missing mandatory atoms, broken
// header" for the first, and for the second it writes a file without a picture and exits with 0).
TEST(QuilConvertSafety, AClipWhosePicturesCannotBeReadIsNamedDamaged) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 0.4, .width = 64, .height = 48, .fps = 10});
    // One key frame and nine pictures that refer to it: emptied, nothing of the picture decodes
    // (of a clip with pictures in both directions, what is left is already refused as too short).
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1",
                                    "-f", "lavfi", "-i", "sine=r=22050:d=1", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                    (dir / "forward.mp4").string()}),
              0);
    struct Case {
        std::string name;
        std::string source;
        std::string box;
        std::size_t offset; // from the box's type: its entry count, or the first sample's size
        std::vector<std::string> targets;
    };
    // In-process (H.264, GIF) and through ffmpeg (MKV, WebP).
    for (const Case& c : std::vector<Case>{{"no-stts.mp4", "clip.mp4", "stts", 8, {"h264", "gif", "mkv", "webp"}},
                                           {"no-stco.mp4", "clip.mp4", "stco", 8, {"h264", "gif", "mkv", "webp"}},
                                           {"empty-key-frame.mp4", "forward.mp4", "stsz", 16, {"h264", "mkv", "webp"}}}) {
        // The picture track comes first: the first table of each kind is its.
        std::string damaged = quiltest::readFile(dir / c.source);
        const std::size_t at = damaged.find(c.box);
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at + c.offset, 4, std::string(4, '\0'));
        quiltest::writeFile(dir / c.name, damaged);
        for (const std::string& target : c.targets) {
            SCOPED_TRACE(c.name + " to " + target);
            const fs::path output = dir / ("out." + extensionOf(target));
            const auto run = runBounded({"convert", (dir / c.name).string(), "--to", target, "--out", output.string()});
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_EQ(run.err, "Error: Could not read media data: " + c.name +
                                   " is damaged or incomplete and cannot be decoded.\n");
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

// One damaged packet time puts a clip's sound days past its picture. The paths that keep sound
// beside the picture fill such a gap with silence: ffmpeg encoded it for minutes (hours for a
// damaged AVI) before the output check refused the file. It is named damaged before any of it.
TEST(QuilConvertSafety, ASoundWhosePacketTimeJumpsDaysIsNamedDamagedAtOnce) {
    quiltest::TempDir dir;
    // Matroska counts milliseconds: from its sixth packet on, the sound lies 60000 s further.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2",
                                    "-f", "lavfi", "-i", "sine=r=22050:d=2", "-c:v", "mpeg4", "-c:a", "libmp3lame",
                                    "-bsf:a", "setts=ts=if(gte(N\\,5)\\,TS+60000000\\,TS)", "-shortest",
                                    (dir / "jump.mkv").string()}),
              0);
    for (const std::string target : {"mkv", "webm", "mp4"}) {
        SCOPED_TRACE(target);
        const fs::path output = dir / ("out." + extensionOf(target));
        const auto started = std::chrono::steady_clock::now();
        const auto run = runBounded({"convert", (dir / "jump.mkv").string(), "--to", target, "--out", output.string()});
        // About a second on a loaded machine; the silence took half a minute on an idle one.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.err, "Error: Could not read media data: jump.mkv is damaged or incomplete and cannot be decoded.\n");
        EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

// A file named like a clip, a sound or a photo whose content is none (notes, an archive, a
// program) is said to be no such file; one that starts as a kind read here and breaks off is
// still damaged, however little of it is left.
TEST(QuilConvertSafety, FilesThatAreNoMediaAtAllAreSaidToBeNone) {
    quiltest::TempDir dir;
    const std::string text = "Shopping list\nmilk\nbread\n";
    // An empty zip archive: its end record alone.
    const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // Documents a printer or a viewer draws: a page of PostScript and a one-page PDF.
    const std::string postScript = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto 10 10 lineto stroke\n"
                                   "showpage\n";
    const std::string pdf = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n"
                            "trailer<</Root 1 0 R>>\n%%EOF\n";
    // A program: the start of this test's own.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string program(8192, '\0');
    ASSERT_TRUE(self.read(program.data(), static_cast<std::streamsize>(program.size())));
    ASSERT_TRUE(program.starts_with("\x7F" "ELF"));
    quiltest::makeClip(dir / "clip.mkv", {.seconds = 1});
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 1});
    quiltest::makeClip(dir / "song.wav", {.width = 0, .audioCodec = "pcm_s16le"});
    quiltest::makeClip(dir / "song.mp3", {.width = 0, .audioCodec = "libmp3lame"});
    quiltest::makeClip(dir / "song.ogg", {.width = 0, .audioCodec = "libvorbis"});

    struct Case {
        std::string source;
        std::string content;
        std::vector<std::string> targets;
        std::string says;
    };
    const std::string noMedia = " is not a media file; its content matches no audio or video format read here.";
    const std::string noPicture = " is not a picture file; its content matches no picture format read here.";
    const std::string damaged = " is damaged or incomplete and cannot be decoded.";
    const auto head = [&](const std::string& name) { return quiltest::readFile(dir / name).substr(0, 16); };
    // A target of each engine: the in-process audio and video engine, its GIF painter, the
    // ffmpeg program and libvips.
    for (const Case& c : std::vector<Case>{
             {"notes.mp4", text, {"mp4", "gif", "mkv", "wav"}, "media data: notes.mp4" + noMedia},
             {"notes.wav", text, {"m4a", "mp3"}, "media data: notes.wav" + noMedia},
             {"archive.mkv", zip, {"mov", "webm"}, "media data: archive.mkv" + noMedia},
             {"program.mp3", program, {"wav", "mp3"}, "media data: program.mp3" + noMedia},
             {"notes.bmp", text, {"jpg", "png", "webp"}, "image data: notes.bmp" + noPicture},
             {"drawing.bmp", postScript, {"jpg", "png", "webp", "gif"}, "image data: drawing.bmp" + noPicture},
             {"letter.bmp", pdf, {"jpg", "webp"}, "image data: letter.bmp" + noPicture},
             {"archive.jpg", zip, {"png", "gif"}, "image data: archive.jpg" + noPicture},
             {"program.png", program, {"jpg", "webp"}, "image data: program.png" + noPicture},
             {"cut.mkv", head("clip.mkv"), {"mp4", "mkv"}, "media data: cut.mkv" + damaged},
             {"cut.mp4", head("clip.mp4"), {"mp4", "webm"}, "media data: cut.mp4" + damaged},
             {"cut.wav", head("song.wav"), {"m4a", "mp3"}, "media data: cut.wav" + damaged},
             {"cut.mp3", head("song.mp3"), {"wav", "mp3"}, "media data: cut.mp3" + damaged},
             {"cut.ogg", head("song.ogg"), {"wav", "mkv"}, "media data: cut.ogg" + damaged}}) {
        quiltest::writeFile(dir / c.source, c.content);
        for (const std::string& target : c.targets) {
            SCOPED_TRACE(c.source + " to " + target);
            const fs::path output = dir / ("out." + extensionOf(target));
            const auto run = runBounded({"convert", (dir / c.source).string(), "--to", target, "--out", output.string()});
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_EQ(run.err, "Error: Could not read " + c.says + "\n");
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

TEST(QuilConvertSafety, AFullDiskFailsWithItsReasonAndKeepsTheEarlierOutput) {
    quiltest::TempDir dir;
    const fs::path full = dir / "full";
    fs::create_directory(full);
    const quiltest::SmallFileSystem small(full, "64k");
    if (!small.failure().empty()) {
        GTEST_SKIP() << "cannot mount a small file system here: " << small.failure();
    }

    // Noise does not compress: every output of it outgrows the file system within its first
    // frames, so even the slower encoders reach the full disk at once.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                    "nullsrc=s=640x480:r=10:d=1,geq=random(1)*255:128:128", "-c:v", "mpeg4",
                                    "-q:v", "2", (dir / "clip.mp4").string()}),
              0);
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "nullsrc=s=1600x1200,geq=random(1)*255:128:128",
                                    "-frames:v", "1", (dir / "noise.png").string()}),
              0);
    struct Case {
        std::string source;
        std::string target;
    };
    for (const Case& c : std::vector<Case>{{"clip.mp4", "webm"},
                                           {"clip.mp4", "mkv"},
                                           {"clip.mp4", "mp4"},
                                           {"clip.mp4", "mov"},
                                           {"clip.mp4", "gif"},
                                           {"noise.png", "webp"},
                                           {"noise.png", "png"},
                                           {"noise.png", "jpg"},
                                           {"noise.png", "tiff"},
                                           {"noise.png", "heic"}}) {
        SCOPED_TRACE(c.source + " to " + c.target);
        const fs::path output = full / ("out." + extensionOf(c.target));
        quiltest::writeFile(output, earlierOutput);
        const auto run = runBounded({"convert", (dir / c.source).string(), "--to", c.target, "--out", output.string()});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(quiltest::readFile(output), earlierOutput);
        EXPECT_EQ(hiddenFiles(full), std::vector<std::string>{});
        fs::remove(output);
    }
}

// A run that cannot have the memory it asks for ends at once with its own error line and nothing
// after it, in either mode, whatever threads the libraries had started and finished meanwhile: the
// thread sanitizer's build took those for leaked and ended such a run with its report instead.
TEST(QuilConvertSafety, ARunOutOfMemoryEndsWithItsErrorLineAlone) {
    const std::string message = quilconvert::ConversionError::notEnoughMemory(
                                    "the conversion needs more memory than this program can still have.")
                                    .errorDescription();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        quiltest::TempDir dir;
        const fs::path out = dir / "out.txt";
        quiltest::StderrCapture captured;
        const int status = quiltest::inChild([&] {
            const int quiet = open("/dev/null", O_WRONLY);
            const int saved = dup(STDOUT_FILENO);
            dup2(quiet, STDOUT_FILENO);
            // Every command answers a failed allocation from the start; the version asks for none.
            std::vector<std::string> arguments{"--version"};
            if (json) arguments.push_back("--json");
            QuilConvertCLI::main(arguments);
            const int kept = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(json ? kept : saved, STDOUT_FILENO);
            std::atomic<bool> done = false;
            std::thread ended([&done] { done = true; });
            while (!done) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(100ms); // past the end of the thread's function
            quilimage::VipsRuntime::ensureStarted();
            volatile gsize huge = G_MAXSSIZE;
            g_free(g_malloc(huge));
            ended.join();
            return 0;
        });
        EXPECT_EQ(status, 1);
        // The address sanitizer's allocator says so when it gives null for a size past its
        // largest; a build without it says nothing.
        const std::string err =
            std::regex_replace(captured.finish(), std::regex("==[0-9]+==WARNING: AddressSanitizer failed to allocate "
                                                             "0x[0-9a-f]+ bytes\n"),
                               "");
        if (json) {
            EXPECT_EQ(quiltest::readFile(out), errObject(message));
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, errorLine(message));
        }
    }
}

// A name the file system holds is written, whatever its length and however many bytes its
// letters take; a byte more is refused with the reason, before any work, leaving nothing. The
// hidden file a writer fills first gives way to fit, so without the early check every writer ran
// to its end and failed only at the rename, some in words that named no reason.
TEST(QuilConvertSafety, AnOutputNameAtTheFileSystemsLimitIsWrittenAndALongerOneRefusedWithItsReason) {
    quiltest::TempDir dir;
    const fs::path photo = quiltest::makeImage(dir / "photo.jpg", {.width = 64, .height = 48});
    const fs::path clip = quiltest::makeClip(dir / "clip.mp4", {.seconds = 0.5});
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const long nameMax = pathconf(out.c_str(), _PC_NAME_MAX);
    ASSERT_EQ(nameMax, 255) << "the names below are sized for a limit of 255 bytes";
    // `bytes` long in all, made of two-byte letters where `twoByte`, topped up with plain ones.
    const auto nameOf = [](std::size_t bytes, const std::string& extension, bool twoByte) {
        std::string stem;
        while (twoByte && stem.size() + 2 + extension.size() <= bytes) {
            stem += "\xC3\xA9";
        }
        stem.append(bytes - extension.size() - stem.size(), 'a');
        return stem + extension;
    };
    const std::set<std::string> pictureTargets{"jpg", "png", "heic", "tiff", "webp"};
    for (const std::string& target : everyTarget) {
        const fs::path source = pictureTargets.contains(target) ? photo : clip;
        const std::string extension = "." + extensionOf(target);
        for (const auto& [bytes, twoByte] : std::vector<std::pair<std::size_t, bool>>{{255, true}, {256, false}, {257, true}}) {
            SCOPED_TRACE(target + ", " + std::to_string(bytes) + " bytes" + (twoByte ? " of two-byte letters" : ""));
            const fs::path output = out / nameOf(bytes, extension, twoByte);
            ASSERT_EQ(output.filename().string().size(), bytes);
            const auto run = runBounded({"convert", source.string(), "--to", target, "--out", output.string()});
            if (bytes <= 255) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(fs::exists(output) && fs::file_size(output) > 0);
                fs::remove(output);
            } else {
                EXPECT_EQ(run.status, 1) << run.out;
                EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
            }
            EXPECT_EQ(quiltest::folderEntries(out), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4", "out", "photo.jpg"}));
}

// A folder that takes no file (a read-only file system refuses root too, as permissions do not)
// fails each writer in words that say why, before anything is written, the source untouched.
TEST(QuilConvertSafety, AReadOnlyFolderFailsEveryWriterWithItsReason) {
    quiltest::TempDir dir;
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    const quiltest::SmallFileSystem readOnly(locked, "64k", true);
    if (!readOnly.failure().empty()) {
        GTEST_SKIP() << "cannot mount a read-only file system here: " << readOnly.failure();
    }
    const fs::path photo = quiltest::makeImage(dir / "photo.jpg", {.width = 64, .height = 48});
    const fs::path clip = quiltest::makeClip(dir / "clip.mp4", {.seconds = 0.5});
    const std::string photoBytes = quiltest::readFile(photo);
    const std::string clipBytes = quiltest::readFile(clip);
    const std::set<std::string> pictureTargets{"jpg", "png", "heic", "tiff", "webp"};
    for (const std::string& target : everyTarget) {
        SCOPED_TRACE(target);
        const fs::path source = pictureTargets.contains(target) ? photo : clip;
        const auto run = runBounded(
            {"convert", source.string(), "--to", target, "--out", (locked / ("out." + extensionOf(target))).string()});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;
    }
    EXPECT_EQ(quiltest::folderEntries(locked), std::vector<std::string>{});
    EXPECT_EQ(quiltest::readFile(photo), photoBytes);
    EXPECT_EQ(quiltest::readFile(clip), clipBytes);
}

TEST(QuilConvertSafety, WhatAnOutputCannotHoldIsRefusedInWordsThatSayWhyAndTheRestConverts) {
    quiltest::TempDir dir;
    // Sizes on both sides of each encoder's limit: JPEG 65500 px a side, GIF 65535, WebP 16383,
    // HEIC 16384 and, past 4216 px, at least 32 px on the other side.
    for (const auto& [name, width, height] : std::vector<std::tuple<std::string, int, int>>{
             {"65536x2.png", 65536, 2}, {"65500x2.png", 65500, 2}, {"17000x2.png", 17000, 2},
             {"16383x2.png", 16383, 2}, {"8191x3.png", 8191, 3}, {"8191x32.png", 8191, 32},
             {"4216x3.png", 4216, 3}}) {
        quiltest::makeImage(dir / name, {.width = width, .height = height});
    }
    quiltest::makeClip(dir / "8191x4.mkv", {.seconds = 0.3, .width = 8191, .height = 4, .fps = 10,
                                             .videoCodec = "ffv1", .audioChannels = 0});
    quiltest::makeClip(dir / "song.wav", {.width = 0, .audioCodec = "pcm_s16le"});
    quiltest::makeClip(dir / "sound-only.mp4", {.width = 0});
    // Ogg takes a sound's name, and older films in it keep that name.
    quiltest::makeClip(dir / "film.ogg", {.seconds = 0.5, .videoCodec = "libtheora", .audioCodec = "libvorbis"});

    struct Case {
        std::string source;
        std::string target;
        std::string says; // empty: converts, and what it wrote reads back whole
    };
    for (const Case& c : std::vector<Case>{
             {"65536x2.png", "jpg",
              "The picture does not fit the target format: JPEG holds pictures of at most 65500 px a side; this one is "
              "65536 x 2 px."},
             {"65500x2.png", "jpg", ""},
             {"65536x2.png", "gif",
              "The picture does not fit the target format: GIF holds pictures of at most 65535 px a side"},
             {"17000x2.png", "webp",
              "The picture does not fit the target format: WebP holds pictures of at most 16383 px a side; this one is "
              "17000 x 2 px."},
             {"16383x2.png", "webp", ""},
             {"17000x2.png", "heic",
              "The picture does not fit the target format: HEIC holds pictures of at most 16384 px a side"},
             {"8191x3.png", "heic",
              "The picture does not fit the target format: HEIC cannot hold a picture this long and thin (8191 x 3 "
              "px)"},
             {"8191x32.png", "heic", ""},
             {"4216x3.png", "heic", ""},
             {"8191x4.mkv", "hevc", ""},
             {"song.wav", "webp", "Cannot convert Audio to WebP"},
             {"song.wav", "jpg", "Cannot convert Audio to JPEG"},
             {"song.wav", "gif", "Cannot convert Audio to Animated GIF"},
             {"film.ogg", "gif", ""},
             {"film.ogg", "webp", ""},
             {"film.ogg", "jpg", "Cannot convert Video to JPEG"},
             {"sound-only.mp4", "webp", "The source file does not contain a video track."},
             // a clip holding only sound goes into MKV and WebM as a WAV does
             {"sound-only.mp4", "mkv", ""},
             {"sound-only.mp4", "webm", ""}}) {
        SCOPED_TRACE(c.source + " to " + c.target);
        const fs::path output = dir / ("out-" + c.source + "." + extensionOf(c.target));
        const auto run = runBounded({"convert", (dir / c.source).string(), "--to", c.target, "--out", output.string()});
        if (c.says.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            const bool picture = c.target != "hevc" && c.target != "mkv" && c.target != "webm";
            EXPECT_EQ(picture ? quiltest::runProgram({"vips", "avg", output.string() + "[fail]"})
                              : quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i",
                                                      output.string(), "-f", "null", "-"}),
                      0);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

// A still picture holds no film and no sound: the app refuses it for MKV, WebM and MP3 by its
// kind, and so does the command line, in the same words, rather than hand the file to ffmpeg,
// whose probe took a TIFF of floating-point samples for a tracker module ("the written file has
// no audio stream"). A picture target still takes it, and an animated GIF is a film ffmpeg reads.
TEST(QuilConvertSafety, AStillPictureForAFilmOrSoundTargetIsRefusedInTheAppsWords) {
    quilimage::VipsRuntime::ensureStarted();
    quiltest::TempDir dir;
    (vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_FLOAT) + 0.5)
        .tiffsave((dir / "float.tif").c_str());
    quiltest::makeImage(dir / "photo.png", {.width = 64, .height = 48});
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=32x24:r=10",
                                    "-frames:v", "5", (dir / "animation.gif").string()}),
              0);
    struct Case {
        std::string source;
        std::string target;
        std::string says; // empty: converts
    };
    for (const Case& c : std::vector<Case>{{"float.tif", "mkv", "Error: Cannot convert Image to MKV Video (.mkv)."},
                                           {"float.tif", "webm", "Error: Cannot convert Image to WebM VP9 (.webm)."},
                                           {"float.tif", "mp3", "Error: Cannot convert Image to MP3 Audio (.mp3)."},
                                           {"photo.png", "mkv", "Error: Cannot convert Image to MKV Video (.mkv)."},
                                           {"photo.png", "mp3", "Error: Cannot convert Image to MP3 Audio (.mp3)."},
                                           {"float.tif", "webp", ""},
                                           {"float.tif", "png", ""},
                                           {"animation.gif", "webm", ""},
                                           {"animation.gif", "mkv", ""}}) {
        SCOPED_TRACE(c.source + " to " + c.target);
        const fs::path output = dir / ("out-" + c.source + "." + extensionOf(c.target));
        const auto run = runBounded({"convert", (dir / c.source).string(), "--to", c.target, "--out", output.string()});
        if (c.says.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(fs::exists(output));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, c.says + "\n");
            EXPECT_FALSE(fs::exists(output));
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

TEST(QuilConvertSafety, HealthySoundAndVideoUnderNamesOutsideTheMainListsConvertToEveryTarget) {
    quiltest::TempDir dir;
    // Names the file-type database takes for sound or video; each file holds what its name says.
    const std::vector<std::string> tone{"-f", "lavfi", "-i", "sine=f=440:r=48000"};
    struct Source {
        std::string name;
        std::vector<std::string> codec;
        bool video;
        bool silent = false;
        std::string channels = "2";
    };
    const std::vector<std::string> picture{"-f", "lavfi", "-i", "testsrc=s=64x48:r=10", "-map", "1:v"};
    const auto with = [](std::vector<std::string> first, const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const std::vector<Source> sources{
        {"tone.ac3", {"-c:a", "ac3"}, false},
        {"tone.wv", {"-c:a", "wavpack"}, false},
        {"tone.au", {"-c:a", "pcm_s16be"}, false},
        {"tone.tta", {"-c:a", "tta"}, false},
        // a telephone's sound: GSM 06.10 takes only 8 kHz mono
        {"tone.gsm", {"-c:a", "gsm", "-ar", "8000"}, false, false, "1"},
        {"tone.voc", {"-c:a", "pcm_u8"}, false},
        {"tone.ra", {"-c:a", "ac3", "-f", "rm"}, false},
        // DV takes only its own frame sizes and rates, and stereo sound
        {"clip.dv", {"-f", "lavfi", "-i", "testsrc=s=720x576:r=25", "-map", "1:v", "-map", "0:a", "-c:v", "dvvideo",
                     "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}, true},
        {"clip.rv", with(picture, {"-map", "0:a", "-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}), true},
        {"clip.mjpeg", with(picture, {"-c:v", "mjpeg"}), true, true},
    };
    for (const Source& source : sources) {
        std::vector<std::string> make{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        make.insert(make.end(), tone.begin(), tone.end());
        make.insert(make.end(), source.codec.begin(), source.codec.end());
        make.insert(make.end(), {"-ac", source.channels, "-t", "0.5", (dir / source.name).string()});
        ASSERT_EQ(quiltest::runProgram(make), 0) << source.name;
        const std::vector<std::string> targets =
            source.silent  ? std::vector<std::string>{"mp4", "gif", "mkv"}
            : source.video ? std::vector<std::string>{"mp4", "wav", "gif", "mkv"}
                           : std::vector<std::string>{"wav", "m4a", "mp3"};
        for (const std::string& target : targets) {
            SCOPED_TRACE(source.name + " to " + target);
            const fs::path output = dir / ("out-" + source.name + "." + target);
            const auto run = runBounded({"convert", (dir / source.name).string(), "--to", target, "--out", output.string()});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", output.string(), "-f",
                                            "null", "-"}),
                      0);
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

TEST(QuilConvertSafety, ClipsShorterThanTheEncodersFrameDelayConvertWhateverTheMemoryHeld) {
    quiltest::TempDir dir;
    // HEVC holds frames back to reorder them; a clip of fewer frames than that once took a
    // decode time made up from memory never written, and what a conversion before it had left
    // there decided whether it failed. glibc's fill of fresh memory makes that leftover certain.
    const std::map<std::string, std::string> leftover{{"MALLOC_PERTURB_", "165"}};
    for (const int frames : {1, 2}) {
        const std::string name = std::to_string(frames) + "-frames.mp4";
        quiltest::makeClip(dir / name, {.seconds = frames / 10.0, .width = 64, .height = 48, .fps = 10,
                                        .audioChannels = 0});
        for (const std::string target : {"hevc", "mp4", "mov"}) {
            SCOPED_TRACE(name + " to " + target);
            const fs::path output = dir / ("out-" + std::to_string(frames) + "." + extensionOf(target));
            const auto result = quilkit::QuilProcessRunner::run(
                QUIL_CLI_PATH, {"convert", (dir / name).string(), "--to", target, "--out", output.string()},
                std::nullopt, leftover);
            EXPECT_EQ(result.exitCode, 0) << result.stderrString();
            EXPECT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", output.string(), "-f",
                                            "null", "-"}),
                      0);
        }
    }
}

TEST(QuilConvertSafety, ClipsOfAnyWidthConvertToGIFWithoutWritingPastTheirPictures) {
    quiltest::TempDir dir;
    // The scaler writes blocks of 16 pixels: a row of a width it does not divide once overran
    // the picture's buffer, and the next allocation found the heap corrupted (an abort).
    for (const int width : {8, 12, 24, 40, 568}) {
        const std::string name = std::to_string(width) + "-wide.mp4";
        quiltest::makeClip(dir / name, {.seconds = 0.5, .width = width, .height = 16, .fps = 10, .audioChannels = 0});
        SCOPED_TRACE(name);
        const fs::path output = dir / (std::to_string(width) + ".gif");
        const auto result = quilkit::QuilProcessRunner::run(
            QUIL_CLI_PATH, {"convert", (dir / name).string(), "--to", "gif", "--out", output.string()});
        EXPECT_EQ(result.exitCode, 0) << result.stderrString();
        const auto pictures = quiltest::decodePictures(output);
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(pictures.back().width, width);
    }
}

TEST(QuilConvertSafety, OversizedFramesAreRefusedBeforeTheyAreDecoded) {
    quiltest::TempDir dir;
    // Motion JPEG in AVI states its frame size in the stream header and in every frame: both are
    // rewritten to 16000 x 16000 while the file stays a few kilobytes.
    quiltest::makeClip(dir / "small.avi", {.seconds = 1, .width = 64, .height = 48, .fps = 10, .videoCodec = "mjpeg",
                                           .audioChannels = 0});
    std::string avi = quiltest::readFile(dir / "small.avi");
    const auto putLE32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            avi[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    const std::size_t mainHeader = avi.find("avih");
    ASSERT_NE(mainHeader, std::string::npos);
    putLE32(mainHeader + 8 + 32, 16000);
    putLE32(mainHeader + 8 + 36, 16000);
    const std::size_t format = avi.find("strf");
    ASSERT_NE(format, std::string::npos);
    putLE32(format + 8 + 4, 16000);
    putLE32(format + 8 + 8, 16000);
    for (std::size_t frame = avi.find("\xff\xc0"); frame != std::string::npos; frame = avi.find("\xff\xc0", frame + 2)) {
        avi.replace(frame + 5, 4, "\x3e\x80\x3e\x80");
    }
    quiltest::writeFile(dir / "huge.avi", avi);
    // An animated GIF whose screen claims 16000 x 16000.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                    (dir / "small.gif").string()}),
              0);
    std::string gif = quiltest::readFile(dir / "small.gif");
    gif.replace(6, 4, "\x80\x3e\x80\x3e");
    quiltest::writeFile(dir / "huge.gif", gif);

    struct Case {
        std::string source;
        std::string target;
    };
    for (const Case& c : std::vector<Case>{{"huge.avi", "mp4"}, {"huge.avi", "gif"}, {"huge.avi", "webm"},
                                           {"huge.avi", "mkv"}}) {
        SCOPED_TRACE(c.source + " to " + c.target);
        const fs::path output = dir / ("out." + extensionOf(c.target));
        quiltest::writeFile(output, earlierOutput);
        const auto started = std::chrono::steady_clock::now();
        const auto run = runBounded({"convert", (dir / c.source).string(), "--to", c.target, "--out", output.string()});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
        EXPECT_EQ(quiltest::readFile(output), earlierOutput);
        // Refused up front, not after gigabytes of decoding (10x slack for a loaded machine).
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
    // A GIF's screen stated far beyond its frames is a mistake its decoder sees through: the
    // frames are converted at their own size, as libvips decodes them.
    const auto gifRun = runBounded({"convert", (dir / "huge.gif").string(), "--to", "webp", "--out",
                                    (dir / "gif.webp").string()});
    EXPECT_EQ(gifRun.status, 0) << gifRun.err;
    fs::remove(dir / "gif.webp");
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

TEST(QuilConvertSafety, CutOffAndCorruptPicturesAreRefusedOnEveryStillTargetAndByStripExif) {
    quiltest::TempDir dir;
    struct Source {
        std::string name;
        std::string says;
    };
    std::vector<Source> sources;
    for (const std::string extension : {"jpg", "png", "tif", "heic"}) {
        quiltest::makeDamagedImage(dir / ("cut." + extension), quiltest::Damage::cutOff);
        quiltest::makeDamagedImage(dir / ("corrupt." + extension), quiltest::Damage::corrupt);
        sources.push_back({"cut." + extension, " is cut off and ends before its last row."});
        sources.push_back({"corrupt." + extension, " is damaged; its picture data does not decode."});
    }
    // A PNG whose header's and end's checksums are wrong: whole, but libpng refuses its header.
    std::string png = quiltest::readFile(quiltest::makeImage(dir / "whole.png"));
    png.at(29) = char(png.at(29) ^ 1);
    png.back() = char(png.back() ^ 1);
    quiltest::writeFile(dir / "wrong-checksums.png", png);
    sources.push_back({"wrong-checksums.png", " is damaged; its picture data does not decode."});
    bool shrink = false;
    for (const Source& source : sources) {
        for (const std::string target : {"jpg", "png", "heic", "tiff", "gif", "webp", "strip-exif"}) {
            // Every other run shrinks on load, where libvips can lose a decoder's error.
            shrink = !shrink;
            SCOPED_TRACE(source.name + " to " + target + (shrink ? " at 64" : ""));
            const fs::path output = dir / ("out." + (target == "strip-exif" ? std::string("jpg") : target));
            quiltest::writeFile(output, earlierOutput);
            std::vector<std::string> arguments =
                target == "strip-exif"
                    ? std::vector<std::string>{"strip-exif", (dir / source.name).string(), "--out", output.string()}
                    : std::vector<std::string>{"convert", (dir / source.name).string(), "--to", target, "--out",
                                               output.string()};
            if (shrink && target != "strip-exif") {
                arguments.insert(arguments.end(), {"--max-dim", "64"});
            }
            const auto run = runBounded(arguments);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, errorLine("Could not read image data: " + source.name + source.says));
            EXPECT_EQ(quiltest::readFile(output), earlierOutput);
        }
    }
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

namespace {

// quilconvert started in a process group of its own, as a shell starts a job; its pid is the
// group's number.
pid_t startJob(const std::vector<std::string>& arguments, const fs::path& logs) {
    return clitest::startCLI({.arguments = arguments, .logs = logs, .ownProcessGroup = true}).pid;
}

// The threads of process `pid`; 0 once it has ended.
int threadCount(pid_t pid) {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator entry(fs::path("/proc") / std::to_string(pid) / "task", error), end;
         !error && entry != end; entry.increment(error)) {
        ++count;
    }
    return count;
}

// Whether any process of `group` still runs (zombies waiting for a reaper do not).
bool groupRuns(pid_t group) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0, processGroup = 0;
        fields >> state >> parent >> processGroup;
        if (processGroup == group && state != 'Z') {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(QuilConvertSafety, ASignalToItsGroupInItsFirstTenthOfASecondIsNeverLost) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 20, .width = 640, .height = 360, .fps = 25});
    quiltest::makeImage(dir / "photo.jpg", {.width = 6000, .height = 4000});
    struct Job {
        std::string source;
        std::string target;
    };
    // ffmpeg, the audio/video engine, the image engine and the still rendering for ffmpeg.
    const std::vector<Job> jobs{{"clip.mp4", "webm"}, {"clip.mp4", "mp4"}, {"photo.jpg", "png"}, {"photo.jpg", "webp"}};
    const fs::path logs = dir / "logs";
    fs::create_directory(logs);
    for (const Job& job : jobs) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            // -1: the moment its watch runs (its second thread exists), before any work began.
            for (const int delayMs : {0, 10, 30, 100, -1}) {
                SCOPED_TRACE(job.source + " to " + job.target + ", " + QuilConvertCLI::interruptedMessage(signal) +
                             " after " + (delayMs < 0 ? std::string("its watch started") : std::to_string(delayMs) + " ms"));
                const fs::path output = dir / ("out." + job.target);
                const pid_t group = startJob({"convert", (dir / job.source).string(), "--to", job.target, "--out",
                                              output.string()},
                                             logs);
                if (delayMs >= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                } else {
                    ASSERT_TRUE(pollUntil([&] { return threadCount(group) >= 2; }));
                }
                const auto sent = std::chrono::steady_clock::now();
                ASSERT_EQ(kill(-group, signal), 0);
                EXPECT_EQ(waitForExit(group), 128 + signal);
                // Within a second; ten times that on a loaded machine.
                EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
                // Died of the signal before it could watch (nothing had started then), or said so.
                const std::string said = quiltest::readFile(logs / "stderr.txt");
                EXPECT_TRUE(said.empty() || said == errorLine(QuilConvertCLI::interruptedMessage(signal))) << said;
                EXPECT_FALSE(fs::exists(output));
                EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
                EXPECT_TRUE(pollUntil([&] { return !groupRuns(group); })) << "a child of it still runs";
            }
        }
    }
}
