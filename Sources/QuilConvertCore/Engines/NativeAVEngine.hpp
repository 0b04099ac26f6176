#pragma once

#include "QuilConvertCore/Engines/AVTranscodePump.hpp"
#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"
#include "QuilConvertCore/Engines/ProgressCallback.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Models/TargetFormat.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

struct AVCodecParameters;

namespace quilconvert {

// Converts video and audio files in-process with libavformat/libavcodec into MP4 H.264, MP4
// HEVC, MOV ProRes 422, M4A AAC and WAV, and hands GIF targets to its GIF exporter. It decides
// the output (container, codec, size, bitrates, audio format, metadata) and lets an
// AVTranscodePump copy the samples. Stateless: one engine may serve any number of conversions
// at once, from any thread.
//
// Video targets keep the stored picture size (scaled to fit options.maxDimension, even sides)
// and the source's display matrix, so rotated recordings keep playing upright. Audio is written
// at the source's sample rate with one or two channels (more are mixed down to stereo). Unless
// options.stripMetadata is set, the source's common tags (title, artist, album, comment, date
// and the like) are copied.
class NativeAVEngine {
public:
    // Sample rate in hertz and channel count (1 or 2) of the written audio.
    struct AudioSpec {
        double sampleRate;
        int channels;
        friend bool operator==(const AudioSpec&, const AudioSpec&) = default;
    };

    struct Size {
        int width;
        int height;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // Bits per second; audio is 0 when the output has none.
    struct Bitrates {
        std::int64_t videoBitrateBps;
        std::int64_t audioBitrateBps;
        friend bool operator==(const Bitrates&, const Bitrates&) = default;
    };

    NativeGIFExporter gifExporter{};

    // Writes `output` and returns it. mp4H264, mp4HEVC and movProRes take the first video stream
    // (and the first audio stream, if any); m4aAAC and wav take the first audio stream and ignore
    // any picture; gif goes to gifExporter.exportGIF. The file is written through a hidden
    // temporary file renamed onto `output` on success, replacing a file already there only then;
    // on failure or cancellation nothing is left behind. The output's folder is created.
    //
    // Progress (video and audio targets): 0.02 when writing starts, sample-time values within
    // 0.02...0.96 at least 0.02 apart, 1.0 on success; nothing while preparing. onProgress runs
    // on the calling thread. `stop` is checked first; a stop request while copying fails the
    // conversion with ConversionError::cancelled.
    //
    // Throws quilkit::CancellationError (stop requested before the start); SourceFile's
    // exportFailed / invalidImageSource for a source that is a named pipe, a device or a folder;
    // ConversionError::incompatibleFormat (input video, the target) for any other target;
    // ConversionError::outputWriteFailed (the output's file name) when the output is the source
    // itself; noVideoTrack / noAudioTrack; the pump's exportFailed or cancelled;
    // LibavError when the source cannot be opened or read (a missing or damaged file);
    // ConversionError::outputFolderFailed when the output's folder cannot be created.
    std::filesystem::path convert(const std::filesystem::path& source, const std::filesystem::path& output,
                                  const ConversionOptions& options, const ProgressCallback& onProgress = {},
                                  std::stop_token stop = {}) const;

    // Sides raised to 16; scaled to fit `maxDimension` (when present, at least 16 and smaller
    // than the longer side) with rounding half away from zero and sides kept at 16 or more;
    // then each side rounded down to an even number. 1920 x 1080 at 1280 gives 1280 x 720. Pure.
    static Size scaledEvenDimensions(int width, int height, std::optional<int> maxDimension);

    // The written audio's format for a source audio stream (null: none): 44100 Hz stereo when
    // there is no stream; the stream's rate when at least 8000 Hz, else 44100; one channel for
    // mono (or an unknown count), two for anything more. Pure.
    static AudioSpec resolvedAudioSpec(const AVCodecParameters* track);

    // The bitrates of a video conversion to `options.targetFormat` written at width x height.
    // Without options.targetSize: video from TargetBitrateCalculator::qualityBasedVideoBitrate
    // (frame rate = `nominalFrameRate` when above 1, else 30; HEVC's own factor for mp4HEVC),
    // audio = options.audioBitrateKbps x 1000 when `hasAudio`. With it: the calculator's plan for
    // the size over `durationSeconds`. Pure.
    static Bitrates plannedBitrates(const ConversionOptions& options, int width, int height, double nominalFrameRate,
                                    double durationSeconds, bool hasAudio);

    // The encoder settings of each target: HEVC for mp4HEVC, ProRes 422 without a bitrate for
    // movProRes, H.264 High for anything else; AAC with the bitrate clamped into
    // 32000...320000; 16-bit little-endian PCM. Pure.
    static AVTranscodePump::VideoSettings buildVideoWriterSettings(TargetFormat format, int width, int height,
                                                                   std::int64_t videoBitrateBps);
    static AVTranscodePump::AudioSettings aacAudioSettings(double sampleRate, int channels, std::int64_t bitrateBps);
    static AVTranscodePump::AudioSettings pcmAudioSettings(double sampleRate, int channels);

    // What converting to `format` maps at most beside the program itself, for MemoryRoom::reserve:
    // the frames the decoder and the encoder hold in flight and their threads' stacks, with
    // `cores` the processors libav and the encoders start threads for. `sourcePicture` is the
    // video stream read (null for sound alone), `outputPixels` one written picture (0 for sound
    // alone). Pure.
    static std::uint64_t memoryNeeded(TargetFormat format, const AVCodecParameters* sourcePicture,
                                      std::uint64_t outputPixels, unsigned cores);

    friend bool operator==(const NativeAVEngine&, const NativeAVEngine&) = default;

private:
    std::filesystem::path transcodeVideo(const std::filesystem::path& source, const std::filesystem::path& output,
                                         const ConversionOptions& options, const ProgressCallback& onProgress,
                                         std::stop_token stop) const;
    std::filesystem::path extractOrTranscodeAudio(const std::filesystem::path& source,
                                                  const std::filesystem::path& output,
                                                  const ConversionOptions& options,
                                                  const ProgressCallback& onProgress, std::stop_token stop) const;
};

} // namespace quilconvert
