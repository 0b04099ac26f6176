/*
 * Drives AVTranscodePump directly on clips made by the test fixtures, opened through LibavRuntime
 * with their best video and audio streams picked by libav. The helpers build an MP4 pump with
 * fixed H.264 and AAC settings and turn a failed run into its ConversionError kind. The tests
 * check that a cancel before or during a run ends it as cancelled and leaves only the source in
 * the folder, and that a cancel after the finish keeps the file. They also check that a pump runs
 * once, that an audio-only WAV pump resamples and ends its progress at 1.0, and that undecodable
 * streams are refused when the pump is built.
 */
#include "QuilConvertCore/Engines/AVTranscodePump.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <thread>

using quilconvert::AVTranscodePump;
using quilconvert::ConversionError;
using quilconvert::LibavRuntime;

namespace {

// The indexes come from av_find_best_stream, which gives a negative value when the file has no
// stream of that kind.
struct PumpInput {
    quilconvert::FormatInputPtr input;
    int video = -1;
    int audio = -1;
};

PumpInput open(const std::filesystem::path& path) {
    // Only the input is set here; the two indexes are read from it below, before the input is
    // moved into a pump.
    PumpInput result{LibavRuntime::openLocalInput(path)};
    result.video = av_find_best_stream(result.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    result.audio = av_find_best_stream(result.input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return result;
}

std::unique_ptr<AVTranscodePump> videoPump(const std::filesystem::path& source, const std::filesystem::path& output,
                                           quilconvert::ProgressCallback onProgress = {}) {
    PumpInput in = open(source);
    // Every pump from this helper gets the same stream settings, so the tests differ only in
    // source, output and progress callback.
    AVTranscodePump::VideoPart video{in.video, {AVTranscodePump::VideoCodec::h264, 64, 48, 500'000}};
    AVTranscodePump::AudioPart audio{in.audio, {AVTranscodePump::AudioCodec::aac, 48000, 2, 128'000}};
    return std::make_unique<AVTranscodePump>(std::move(in.input), output, AVTranscodePump::Container::mp4, true,
                                             std::vector<std::pair<std::string, std::string>>{}, 0.4,
                                             std::move(onProgress), video, audio);
}

// Returns the kind of the ConversionError that run throws; any other exception escapes to the test
// framework.
ConversionError::Kind runKind(AVTranscodePump& pump) {
    try {
        pump.run();
    } catch (const ConversionError& error) {
        return error.kind();
    }
    // ADD_FAILURE does not leave the function, so a kind is still returned and the caller's
    // comparison fails as well.
    ADD_FAILURE() << "the pump did not fail";
    return ConversionError::Kind::unsupportedInput;
}

} // namespace

TEST(AVTranscodePump, CancelBeforeRunWritesNothing) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "clip.mp4");
    auto pump = videoPump(source, dir / "out.mp4");
    // From another thread, as the engine's stop callback may do.
    std::thread([&] { pump->cancel(); }).join();
    // Nothing is written for a pump cancelled before it starts: the run fails as cancelled and the
    // folder holds only the source.
    EXPECT_EQ(runKind(*pump), ConversionError::Kind::cancelled);
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4"}));
}

TEST(AVTranscodePump, CancelAfterTheFinishKeepsTheFile) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "clip.mp4");
    auto pump = videoPump(source, dir / "out.mp4");
    EXPECT_EQ(pump->run(), dir / "out.mp4");
    // A cancel after run has returned must not remove the finished output, which still probes as
    // having a video track.
    pump->cancel();
    EXPECT_TRUE(quiltest::probeMedia(dir / "out.mp4").video);
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4", "out.mp4"}));
}

TEST(AVTranscodePump, CancelWhileCopyingRemovesThePartialFile) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "clip.mp4", {.seconds = 1.0});
    // The callback is made before the pump exists, so it reaches the pump through this pointer,
    // set once the pump is built and before it runs.
    AVTranscodePump* self = nullptr;
    int reports = 0;
    auto pump = videoPump(source, dir / "out.mp4", [&](double) {
        // Called on the copying thread; the third report comes from a sample time mid-way.
        if (++reports == 3) self->cancel();
    });
    self = pump.get();
    EXPECT_EQ(runKind(*pump), ConversionError::Kind::cancelled);
    // Exactly three reports show that none came after the cancel, and the folder shows the partial
    // output was removed.
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4"}));
}

TEST(AVTranscodePump, RunsOnlyOnce) {
    quiltest::TempDir dir;
    auto pump = videoPump(quiltest::makeClip(dir / "clip.mp4"), dir / "out.mp4");
    pump->run();
    // A second run on the same pump throws std::logic_error instead of converting again.
    EXPECT_THROW(pump->run(), std::logic_error);
}

TEST(AVTranscodePump, AnAudioOnlyPumpFinishesWhenTheSoundEnds) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "clip.mp4", {.seconds = 0.6});
    PumpInput in = open(source);
    // No bit rate is given for linear PCM, and the pump below gets no video part.
    AVTranscodePump::AudioPart audio{in.audio, {AVTranscodePump::AudioCodec::linearPCM, 22050, 1, std::nullopt}};
    std::vector<double> values;
    AVTranscodePump pump(std::move(in.input), dir / "sound.wav", AVTranscodePump::Container::wav, false, {}, 0.6,
                         [&](double value) { values.push_back(value); }, std::nullopt, audio);
    pump.run();
    const auto probe = quiltest::probeMedia(dir / "sound.wav");
    ASSERT_TRUE(probe.audio);
    EXPECT_EQ(probe.audio->sampleRate, 22050); // resampled to what the settings ask
    EXPECT_EQ(probe.audio->channels, 1);
    EXPECT_NEAR(probe.durationSeconds, 0.6, 0.05);
    ASSERT_FALSE(values.empty());
    // The last report is exactly 1.0 once the sound has ended.
    EXPECT_EQ(values.back(), 1.0);
}

TEST(AVTranscodePump, RefusesStreamsItCannotDecode) {
    quiltest::TempDir dir;
    const auto source = quiltest::makeClip(dir / "clip.mp4");
    // A codec no decoder here reads is a kind of file not converted here; a stream naming no
    // codec at all is the file's damage.
    for (const auto& [codec, expected] : std::vector<std::pair<AVCodecID, ConversionError>>{
             {AV_CODEC_ID_SMPTE_KLV, ConversionError::unsupportedInput("clip.mp4")},
             {AV_CODEC_ID_NONE, ConversionError::damagedMedia("clip.mp4")}}) {
        SCOPED_TRACE(avcodec_get_name(codec));
        PumpInput in = open(source);
        // The opened input's stream parameters are changed before the pump is built, so the pump
        // sees a codec the clip does not really hold.
        in.input->streams[in.video]->codecpar->codec_id = codec;
        if (codec == AV_CODEC_ID_NONE) {
            in.input->streams[in.video]->codecpar->codec_tag = 0; // nor a tag of the container's
        }
        AVTranscodePump::VideoPart video{in.video, {AVTranscodePump::VideoCodec::h264, 64, 48, 500'000}};
        try {
            AVTranscodePump pump(std::move(in.input), dir / "out.mp4", AVTranscodePump::Container::mp4, true, {},
                                 0.4, {}, video, std::nullopt);
            // The constructor must throw; reaching this line means it accepted the stream.
            ADD_FAILURE() << "built a pump for an undecodable stream";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    }
    // Neither refused pump wrote anything next to the source.
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clip.mp4"}));
}
