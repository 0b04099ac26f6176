#pragma once

#include "QuilConvertCore/Engines/ProgressCallback.hpp"
#include "QuilConvertCore/Utilities/LibavHandles.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quilconvert {

// The worker behind NativeAVEngine: copies up to one video and one audio stream of an opened
// source into a new file (demux -> decode -> scale or resample -> encode -> mux), reports
// progress from the sample times, finishes the file and turns all of it into one result.
// One pump per conversion; it is built, run and dropped by the engine.
//
// The output is written into a hidden temporary file next to `output` (TemporaryOutputFile) and
// renamed onto `output` only when the file is complete, so a failed or cancelled run leaves
// nothing behind and a file already at `output` stays untouched until then.
//
// Threads: run() does all the work on the thread that calls it; that thread is the conversion's
// own serial worker (elsewhere called the "com.lumigrove.quilconvert.avpump" queue), so the two
// streams interleave on it and the pump's state needs no lock. onProgress runs on that thread.
// cancel() may be called from any thread at any time; everything else belongs to the one thread
// that built and runs the pump.
class AVTranscodePump {
public:
    // The file types the pump writes.
    enum class Container { mp4, mov, m4a, wav };
    enum class VideoCodec { h264, hevc, proRes422 };
    enum class AudioCodec { aac, linearPCM };

    // What the video encoder is asked to make. H.264 is High profile at an automatic level and
    // HEVC is tagged hvc1; both are 8-bit 4:2:0, except HEVC from an HDR source (PQ or HLG),
    // which is Main 10 and keeps the source's colour tags. H.264 from an HDR source is tone-mapped
    // to BT.709 SDR (HDRToneMapper) and tagged BT.709. ProRes 422 is 10-bit 4:2:2, keeps the
    // source's tags and takes no bitrate.
    // The picture is fitted into width x height with its aspect ratio kept (centred on black).
    struct VideoSettings {
        VideoCodec codec = VideoCodec::h264;
        int width = 0;
        int height = 0;
        // Average bitrate in bits per second; absent: the encoder's own choice (ProRes).
        std::optional<std::int64_t> averageBitRate{};
        friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
    };

    // What the audio encoder is asked to make: interleaved little-endian 16-bit PCM, or AAC.
    struct AudioSettings {
        AudioCodec codec = AudioCodec::aac;
        double sampleRate = 44100;
        int channels = 2; // 1 or 2
        // AAC only, bits per second.
        std::optional<std::int64_t> bitRate{};
        friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
    };

    // The source's display matrix (libav's 3x3 fixed-point layout), written unchanged onto the
    // output's video stream so a rotated recording keeps its rotation; the pixels are not turned.
    using DisplayMatrix = std::array<std::int32_t, 9>;

    struct VideoPart {
        int streamIndex = -1; // in the source
        VideoSettings settings;
        std::optional<DisplayMatrix> transform{};
    };
    struct AudioPart {
        int streamIndex = -1; // in the source
        AudioSettings settings;
    };

    // Builds the whole chain: the output container (moov atom first when `optimizeForNetworkUse`),
    // `metadata` as its tags, a decoder and an encoder for each part given. Nothing is written
    // yet. Throws ConversionError::exportFailed: with libav's description when the output cannot
    // be set up, "Cannot attach video reader output." / "Cannot attach audio reader output." when
    // a stream cannot be decoded, "Cannot attach video writer input." / "Cannot attach audio
    // writer input." when its encoder cannot be opened or its stream added; notEnoughMemory instead
    // where the process's memory bound is why (LibavRuntime::refuseForMemory). At least one part
    // must be given. `durationSeconds` is the denominator of progress (at least 0.1).
    AVTranscodePump(FormatInputPtr source, std::filesystem::path output, Container container,
                    bool optimizeForNetworkUse, std::vector<std::pair<std::string, std::string>> metadata,
                    double durationSeconds, ProgressCallback onProgress, std::optional<VideoPart> video,
                    std::optional<AudioPart> audio);
    ~AVTranscodePump();
    AVTranscodePump(const AVTranscodePump&) = delete;
    AVTranscodePump& operator=(const AVTranscodePump&) = delete;

    // Copies everything and returns the output path once the file is complete under its final
    // name. Reports 0.02 when writing starts, then values from the sample times within
    // 0.02...0.96, each at least 0.02 above the previous sample-based one, then 1.0 on success.
    // A stop request on `stop` acts like cancel(). Throws ConversionError::cancelled (also when
    // cancel() came before run()), or ConversionError::exportFailed with libav's description or
    // "libavformat muxer failed to start.", "Failed to append sample buffer.", "Media reader
    // failed." or "Media writer failed to finalize.". On any failure nothing is left on disk.
    // After a stop the codecs close on a thread of their own (see UnstoppableCall) rather than
    // keep the pump's owner waiting for the frames they have in flight. May be called once.
    std::filesystem::path run(std::stop_token stop = {});

    // Asks a running pump to stop and fail with ConversionError::cancelled, or a pump not yet
    // run to fail at once when it is run. Does nothing after the pump has finished (the written
    // file stays). Returns at once; any thread.
    void cancel() noexcept;

private:
    struct State;
    std::atomic<bool> cancelRequested_{false};
    std::unique_ptr<State> state_;
};

} // namespace quilconvert
