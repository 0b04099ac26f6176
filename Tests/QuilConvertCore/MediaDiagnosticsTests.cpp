/*
 * Exercises the process-wide diagnostics facility through which libav, libvips, GLib and Exiv2
 * messages are reported. Each report is filtered by a minimum level and a silent flag before
 * reaching a replaceable handler, which by default writes to the "QuilConvert" application log,
 * while warnings also go into a fixed-size ring of recent entries. Because handler, level, silence
 * and ring are shared by the whole process, every test that changes them holds a DiagnosticsReset
 * for its whole body. Library messages only arrive once VipsRuntime and LibavRuntime have been
 * started, so tests that emit through the libraries start both first.
 */
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/StderrCapture.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <unistd.h>
#include <vips/vips8>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

using quilconvert::MediaDiagnostics;
using Level = quilconvert::MediaDiagnostics::Level;

namespace {

// Leaves the process-wide facility as each test found it.
struct DiagnosticsReset {
    // Clears the ring on entry, so warnings left by earlier tests cannot satisfy this test's
    // ringHas checks or size counts.
    DiagnosticsReset() { MediaDiagnostics::clearRecentWarnings(); }
    // Restores the defaults the other tests rely on: the application log handler, not silent, and
    // warning as the lowest level passed on.
    ~DiagnosticsReset() {
        MediaDiagnostics::setHandler(MediaDiagnostics::appLogHandler());
        MediaDiagnostics::setSilent(false);
        MediaDiagnostics::setMinimumLevel(Level::warning);
        MediaDiagnostics::clearRecentWarnings();
    }
};

// Matches a fragment anywhere in a message of the given category, in a snapshot of the ring taken
// once per call.
bool ringHas(std::string_view category, std::string_view fragment) {
    const auto entries = MediaDiagnostics::recentWarnings();
    return std::any_of(entries.begin(), entries.end(), [&](const MediaDiagnostics::Entry& e) {
        return e.category == category && e.message.find(fragment) != std::string::npos;
    });
}

} // namespace

TEST(MediaDiagnostics, KeepsOnlyTheNewestWarningsInTheRing) {
    DiagnosticsReset reset;
    MediaDiagnostics::report(Level::info, "libav", "chatter");
    // One hundred warnings overfill the ring; with the front at "warning 36", the ring holds the
    // last 64 reports.
    for (int i = 0; i < 100; ++i) {
        MediaDiagnostics::report(Level::warning, "vips", "warning " + std::to_string(i) + "\n");
    }
    const auto entries = MediaDiagnostics::recentWarnings();
    ASSERT_EQ(entries.size(), MediaDiagnostics::ringCapacity);
    EXPECT_EQ(entries.front().message, "warning 36");
    // The reported "warning 99\n" is stored without its trailing newline.
    EXPECT_EQ(entries.back(), (MediaDiagnostics::Entry{Level::warning, "vips", "warning 99"}));
}

TEST(MediaDiagnostics, WritesWarningsToTheApplicationLogByDefault) {
    DiagnosticsReset reset;
    // Info is below the default warning minimum, so only the second report reaches the application
    // log.
    MediaDiagnostics::report(Level::info, "vips", "too small to log");
    MediaDiagnostics::report(Level::warning, "libav", "a damaged packet");
    // Asks for entries down to debug level, so a leaked info entry would also be counted here.
    const auto entries = quilkit::QuilAppLogger::shared("QuilConvert").recentEntries(10, quilkit::QuilLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, quilkit::QuilLogLevel::warn);
    EXPECT_EQ(entries[0].category, "libav");
    EXPECT_EQ(entries[0].message, "a damaged packet");
}

TEST(MediaDiagnostics, HandlerSeesMessagesFromTheMinimumLevelUnlessSilent) {
    DiagnosticsReset reset;
    std::mutex lock;
    std::vector<std::string> seen;
    MediaDiagnostics::setHandler([&](Level level, std::string_view category, std::string_view message) {
        std::lock_guard guard(lock);
        seen.push_back(std::string(MediaDiagnostics::levelName(level)) + " " + std::string(category) + " " +
                       std::string(message));
    });
    // At the default minimum, info is dropped and error passes.
    MediaDiagnostics::report(Level::info, "libav", "dropped");
    MediaDiagnostics::report(Level::error, "libav", "kept");
    MediaDiagnostics::setMinimumLevel(Level::info);
    MediaDiagnostics::report(Level::info, "glib", "now kept");
    // Silence is set after the handler has already recorded two messages; the expected list shows
    // the error reported afterwards never reaches it.
    MediaDiagnostics::setSilent(true);
    MediaDiagnostics::report(Level::error, "vips", "silenced");
    EXPECT_EQ(seen, (std::vector<std::string>{"error libav kept", "info glib now kept"}));
    // Silence keeps the handler quiet but the ring still explains failures.
    EXPECT_TRUE(ringHas("vips", "silenced"));
}

TEST(MediaDiagnostics, RoutesEachLibraryIntoItsCategory) {
    DiagnosticsReset reset;
    quilconvert::VipsRuntime::ensureStarted();
    quilconvert::LibavRuntime::ensureStarted();
    quiltest::StderrCapture capture;
    // The two av_log calls form one line: the text is held until the newline and stored as a
    // single message.
    av_log(nullptr, AV_LOG_WARNING, "libav says %d", 42);
    av_log(nullptr, AV_LOG_WARNING, " in two parts\n");
    g_log("VIPS", G_LOG_LEVEL_WARNING, "vips says hello");
    // A GLib critical from another domain lands in the glib category, with its domain prefixed to
    // the message.
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "gobject complains");
    Exiv2::LogMsg(Exiv2::LogMsg::warn).os() << "exiv2 says hello\n";
    // Every message above went to the ring and none was printed to standard error.
    EXPECT_EQ(capture.finish(), "");
    EXPECT_TRUE(ringHas("libav", "libav says 42 in two parts"));
    EXPECT_TRUE(ringHas("vips", "vips says hello"));
    EXPECT_TRUE(ringHas("glib", "GLib-GObject: gobject complains"));
    EXPECT_TRUE(ringHas("exiv2", "exiv2 says hello"));
}

// After a damaged picture libvips logs "read gave N warnings" and then its error buffer, which
// is empty when the warnings went out one by one: the log must keep the first, never an entry
// without words.
TEST(MediaDiagnostics, BlankMessagesLeaveNoEntry) {
    DiagnosticsReset reset;
    quilconvert::VipsRuntime::ensureStarted();
    quilconvert::LibavRuntime::ensureStarted();
    std::vector<std::string> handled;
    std::mutex lock;
    MediaDiagnostics::setHandler([&](Level, std::string_view, std::string_view message) {
        std::lock_guard guard(lock);
        handled.emplace_back(message);
    });
    // Only the first warning has words; the empty one, the whitespace-only one and the bare libav
    // newline must reach neither the handler nor the ring.
    g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", "jpegload_buffer: read gave 2 warnings");
    g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", "");
    g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", " \n");
    av_log(nullptr, AV_LOG_WARNING, "\n");

    // The handler may run on the libraries' threads, so the vector is read under the same lock the
    // handler takes.
    std::lock_guard guard(lock);
    EXPECT_EQ(handled, (std::vector<std::string>{"jpegload_buffer: read gave 2 warnings"}));
    const auto entries = MediaDiagnostics::recentWarnings();
    EXPECT_EQ(entries.size(), 1u);
    for (const MediaDiagnostics::Entry& entry : entries) {
        EXPECT_FALSE(entry.message.empty()) << entry.category;
    }
}

TEST(MediaDiagnostics, CaptureOfStandardErrorWorks) {
    // Guards the tests below: if the capture saw nothing, an empty result would prove nothing.
    quiltest::StderrCapture capture;
    const char text[] = "direct write\n";
    // Writes straight to descriptor 2, below stdio buffering, so the capture is shown to see raw
    // output too.
    ASSERT_EQ(write(2, text, sizeof text - 1), ssize_t(sizeof text - 1));
    EXPECT_EQ(capture.finish(), "direct write\n");
}

TEST(MediaDiagnostics, DamagedFilesAndEncodersLeaveStandardErrorEmpty) {
    DiagnosticsReset reset;
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg", {.width = 256, .height = 192});
    quiltest::makeClip(dir / "clip.mp4");
    std::string jpeg = quiltest::readFile(dir / "photo.jpg");
    // Half a JPEG and a third of an MP4 give decoders damage to warn about in the steps below.
    quiltest::writeFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    std::string clip = quiltest::readFile(dir / "clip.mp4");
    quiltest::writeFile(dir / "cut.mp4", clip.substr(0, clip.size() / 3));

    quiltest::StderrCapture capture;
    try {
        // Loading is lazy; avg() forces the truncated pixels to be decoded, which is what provokes
        // the warnings.
        vips::VImage image = vips::VImage::new_from_file((dir / "cut.jpg").c_str());
        (void)image.avg();
    } catch (const vips::VError&) {
    }
    try {
        auto input = quilconvert::LibavRuntime::openLocalInput(dir / "cut.mp4");
        const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            auto decoder = quilconvert::LibavRuntime::openDecoder(*input->streams[video]);
            auto packet = quilconvert::makePacket();
            auto frame = quilconvert::makeFrame();
            // Errors from send and receive are ignored: the loop only drives the decoder through
            // the damaged data so that it reports.
            while (av_read_frame(input.get(), packet.get()) >= 0) {
                if (packet->stream_index == video) {
                    avcodec_send_packet(decoder.get(), packet.get());
                    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                    }
                }
                av_packet_unref(packet.get());
            }
        }
    } catch (const std::exception&) {
    }
    // HEVC through libheif, then through libavcodec: x265 prints through stdio unless told not to.
    vips::VImage::new_from_file((dir / "photo.jpg").c_str()).heifsave((dir / "photo.heic").c_str());
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
        ASSERT_NE(codec, nullptr);
        quilconvert::CodecContextPtr encoder(avcodec_alloc_context3(codec));
        encoder->width = 64;
        encoder->height = 48;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = AVRational{1, 10};
        quilconvert::LibavDictionary options;
        // Without these options x265 would print its banner and statistics straight to standard
        // error.
        quilconvert::LibavRuntime::addQuietEncoderOptions(*codec, options);
        ASSERT_GE(avcodec_open2(encoder.get(), codec, options.address()), 0);
        auto frame = quilconvert::makeFrame();
        frame->format = encoder->pix_fmt;
        frame->width = encoder->width;
        frame->height = encoder->height;
        ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
        auto packet = quilconvert::makePacket();
        // Three frames are sent for i from 0 to 2; at i equal to 3 a null frame flushes the
        // encoder so every packet is drained.
        for (int i = 0; i <= 3; ++i) {
            av_frame_make_writable(frame.get());
            for (int plane = 0; plane < 3; ++plane) {
                // In YUV420P the two chroma planes have half the rows of the luma plane.
                const int rows = plane == 0 ? frame->height : frame->height / 2;
                for (int y = 0; y < rows; ++y) {
                    // Fills whole linesize rows, padding included; the value 40 times i plus the
                    // plane index peaks at 82, well inside a byte.
                    std::fill_n(frame->data[plane] + y * frame->linesize[plane], frame->linesize[plane],
                                static_cast<std::uint8_t>(40 * i + plane));
                }
            }
            frame->pts = i;
            avcodec_send_frame(encoder.get(), i < 3 ? frame.get() : nullptr);
            while (avcodec_receive_packet(encoder.get(), packet.get()) >= 0) {
                av_packet_unref(packet.get());
            }
        }
    }
    // Nothing from the damaged decodes or either x265 path reached standard error.
    EXPECT_EQ(capture.finish(), "");
    // The damaged inputs did raise warnings, so the empty capture means they were routed, not that
    // none occurred.
    EXPECT_FALSE(MediaDiagnostics::recentWarnings().empty());
}

// libvips and libav workers can still report while the process runs its static destructors:
// every report goes through the diagnostics' state, the log's redaction and the bundle's name.
TEST(MediaDiagnostics, AWorkerStillReportingWhileTheProcessExitsLeavesItCleanly) {
    // The threadsafe style re-runs the test binary for the death test, so the child starts from a
    // clean single thread rather than a fork of a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Five rounds give the exit more chances to meet a report halfway through.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EXIT(
            {
                for (int worker = 0; worker < 4; ++worker) {
                    // Detached workers keep reporting with no pause while std::exit runs the
                    // static destructors.
                    std::thread([] {
                        for (int i = 0;; ++i) {
                            MediaDiagnostics::report(Level::warning, "vips", "late warning " + std::to_string(i));
                        }
                    }).detach();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
