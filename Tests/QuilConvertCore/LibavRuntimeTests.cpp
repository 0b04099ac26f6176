#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/AddressSpaceCap.hpp"
#include "Support/ChildProcesses.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <stop_token>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using quilconvert::LibavError;
using quilconvert::LibavRuntime;

TEST(LibavRuntime, OpensALocalClipAndItsDecoderWithThePixelBudget) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mp4");
    auto input = LibavRuntime::openLocalInput(dir / "clip.mp4");
    ASSERT_EQ(input->nb_streams, 2u);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    auto decoder = LibavRuntime::openDecoder(*input->streams[video]);
    EXPECT_EQ(decoder->max_pixels, quilconvert::MediaLimits::maxVideoFramePixels);
    EXPECT_EQ(decoder->codec_id, AV_CODEC_ID_H264);
}

// Reading a large video's stream information decodes frames for a second and more on a busy
// machine; a stop ends it. Once open, the file reads to its end whatever the token says: the
// callers look for the stop themselves, and a read broken off would look to them like the end.
TEST(LibavRuntime, AStopEndsTheOpenButNotTheReadsAfterIt) {
    quiltest::TempDir dir;
    // Larger than libav reads ahead while it opens, so the reads after the open reach the file.
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 4, .width = 320, .height = 240, .fps = 25});
    {
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(LibavRuntime::openLocalInput(dir / "clip.mp4", stop.get_token()), quilkit::CancellationError);
    }
    std::stop_source stop;
    auto input = LibavRuntime::openLocalInput(dir / "clip.mp4", stop.get_token());
    stop.request_stop();
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    int read = 0;
    while ((read = av_read_frame(input.get(), packet)) >= 0) {
        ++packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_EQ(read, AVERROR_EOF);
    EXPECT_GT(packets, 10);
}

// Reading the stream information decodes frames, each in one call that no stop reaches: a frame
// of noise stored without loss takes a good part of a second on a busy machine. The stop comes an
// eighth of the way into an unstopped open of the same file, with its one frame decoding; before,
// it waited for the rest of the frame. The reading left behind ends on its own.
TEST(LibavRuntime, AStopWhileAFrameDecodesIsAnsweredAtOnce) {
    using Clock = std::chrono::steady_clock;
    quiltest::TempDir dir;
    const std::filesystem::path clip = dir / "noise.mp4";
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "color=gray:s=2560x1440,noise=alls=100:allf=t", "-frames:v", "1", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p",
                                    clip.string()}),
              0);
    // The quicker of two, so that a first read from the disk does not set the stop too late.
    Clock::duration whole = Clock::duration::max();
    for (int i = 0; i < 2; ++i) {
        const std::stop_source unstopped;
        const auto started = Clock::now();
        LibavRuntime::openLocalInput(clip, unstopped.get_token());
        whole = std::min(whole, Clock::now() - started);
    }
    std::stop_source stop;
    std::atomic<Clock::rep> stoppedAt = 0;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(whole / 8);
        stoppedAt = Clock::now().time_since_epoch().count();
        stop.request_stop();
    });
    EXPECT_THROW(LibavRuntime::openLocalInput(clip, stop.get_token()), quilkit::CancellationError)
        << "opened before the stop";
    const Clock::duration answered = Clock::now() - Clock::time_point(Clock::duration(stoppedAt.load()));
    stopper = {};
    EXPECT_LT(answered, whole / 4) << "the stop took "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
                                   << " ms of a "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()
                                   << " ms open";
    EXPECT_TRUE(quilconvert::UnstoppableCall::waitUntilNoneRuns(std::chrono::seconds(60)));
}

TEST(LibavRuntime, RefusesWhatIsNotAPlainLocalMediaFile) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mp4");
    quiltest::writeFile(dir / "notes.mp4", "just some text, no media here\n");
    // Playlists and concat lists would make libav open other files on the file's say-so.
    quiltest::writeFile(dir / "list.mp4", "ffconcat version 1.0\nfile 'clip.mp4'\n");
    quiltest::writeFile(dir / "play.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.mp4\n#EXT-X-ENDLIST\n");
    // Nobody writes into this pipe: opening it must not wait for a writer.
    ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.mp4");
    for (const char* name : {"missing.mp4", "pipe.mp4", "folder.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(LibavRuntime::openLocalInput(dir / name), LibavError);
    }
    // Text that no demuxer here reads, whatever it lists, is named as no media file at all.
    for (const char* name : {"notes.mp4", "list.mp4", "play.mp4"}) {
        SCOPED_TRACE(name);
        try {
            LibavRuntime::openLocalInput(dir / name);
            ADD_FAILURE() << "opened";
        } catch (const quilconvert::ConversionError& error) {
            EXPECT_EQ(error, quilconvert::ConversionError::notMediaFile(name));
        }
    }
    try {
        LibavRuntime::openLocalInput(dir / "missing.mp4");
    } catch (const LibavError& error) {
        EXPECT_EQ(error.code(), AVERROR(ENOENT));
        EXPECT_EQ(std::string(error.what()), "open input: No such file or directory");
    }
}

TEST(LibavRuntime, FileNamesThatLookLikeProtocolsStayFileNames) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "pipe:0.mp4");
    auto input = LibavRuntime::openLocalInput(dir / "pipe:0.mp4");
    EXPECT_EQ(input->nb_streams, 2u);
}

TEST(LibavRuntime, QuietsOnlyX265) {
    struct Case {
        const char* encoder;
        const char* existing;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"libx265", nullptr, "log-level=none"},
             {"libx265", "crf=28", "crf=28:log-level=none"},
             {"libx264", nullptr, nullptr},
         }) {
        SCOPED_TRACE(c.encoder);
        const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
        ASSERT_NE(codec, nullptr);
        quilconvert::LibavDictionary options;
        if (c.existing) {
            options.set("x265-params", c.existing);
        }
        LibavRuntime::addQuietEncoderOptions(*codec, options);
        const char* params = options.get("x265-params");
        EXPECT_EQ(params ? std::string(params) : std::string("<none>"),
                  c.expected ? std::string(c.expected) : std::string("<none>"));
    }
}

// libav's "Cannot allocate memory" in a process short of memory is that, not damage; with room
// to spare it is a header asking for more than libav hands any file. Each case in a child, whose
// address space is bounded or not.
TEST(LibavRuntime, AnAllocationFailureUnderAMemoryBoundIsNotEnoughMemory) {
    struct Case {
        int code;
        bool bounded;
        bool notEnoughMemory;
    };
    for (const Case& c : std::vector<Case>{{AVERROR(ENOMEM), true, true},
                                           {AVERROR(ENOMEM), false, false},
                                           {AVERROR(EAGAIN), true, true},
                                           {AVERROR_INVALIDDATA, true, false},
                                           {AVERROR_EOF, true, false}}) {
        SCOPED_TRACE(LibavError::message(c.code) + (c.bounded ? ", bounded" : ", unbounded"));
        const int status = quiltest::inChild([&] {
            if (const std::optional<int> cannot = quiltest::boundForAllocationFailure(c.bounded)) {
                return *cannot;
            }
            try {
                LibavRuntime::refuseForMemory(c.code, "clip.mp4");
            } catch (const quilconvert::ConversionError& error) {
                const bool words = std::string(error.what()).rfind("Not enough memory: clip.mp4: ", 0) == 0;
                return error.kind() == quilconvert::ConversionError::Kind::notEnoughMemory && words ? 1 : 2;
            }
            return 0;
        });
        if (status == quiltest::strictlyCommitting) {
            continue;
        }
        EXPECT_EQ(status, c.notEnoughMemory ? 1 : 0);
    }
}

TEST(LibavError, CheckPassesResultsThroughAndNamesTheFailure) {
    EXPECT_EQ(LibavError::check(7, "read"), 7);
    try {
        LibavError::check(AVERROR_INVALIDDATA, "read packet");
        FAIL() << "no exception";
    } catch (const LibavError& error) {
        EXPECT_EQ(error.code(), AVERROR_INVALIDDATA);
        EXPECT_EQ(error.operation(), "read packet");
        EXPECT_EQ(std::string(error.what()), "read packet: Invalid data found when processing input");
    }
}
