#include "QuilConvertCore/Engines/AVTranscodePump.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/HDRToneMapper.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilConvertCore/Utilities/PacketReader.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace quilconvert {
namespace {

// Whether the top-level boxes of the ISO media file behind `file` hold no movie fragment (nor
// the index of one); false too where they cannot be walked. Moves the file's position.
bool topLevelHoldsNoFragment(AVIOContext* file) {
    const std::int64_t size = avio_size(file);
    if (size <= 0) {
        return false;
    }
    std::int64_t offset = 0;
    for (int boxes = 0; offset < size; ++boxes) {
        unsigned char header[16];
        if (boxes >= 4096 || avio_seek(file, offset, SEEK_SET) != offset || avio_read(file, header, 8) != 8) {
            return false;
        }
        std::uint64_t length = (std::uint64_t(header[0]) << 24) | (std::uint64_t(header[1]) << 16) |
                               (std::uint64_t(header[2]) << 8) | std::uint64_t(header[3]);
        const std::string_view type(reinterpret_cast<const char*>(header) + 4, 4);
        if (type == "moof" || type == "mfra" || type == "sidx") {
            return false;
        }
        if (length == 0) {
            return true; // the last box, to the end of the file
        }
        if (length == 1) {
            if (avio_read(file, header + 8, 8) != 8) {
                return false;
            }
            length = 0;
            for (int i = 8; i < 16; ++i) {
                length = (length << 8) | header[i];
            }
            if (length < 16) {
                return false;
            }
        } else if (length < 8) {
            return false;
        }
        if (length >= std::uint64_t(size - offset)) {
            return true; // the last box, or one cut short: nothing follows it
        }
        offset += std::int64_t(length);
    }
    return true;
}

// Whether the MOV/MP4 reader of `input` indexed the whole file when it was opened, so that
// putting it back at its first samples starts it as a fresh opening does. Movie fragments are
// indexed only as the reader meets them; a top level that cannot be walked counts as fragmented.
// The walk reads through the reader's own file handle (opening the file again is what this
// saves) and leaves it where it was.
bool isIndexedWholeMovie(AVFormatContext& input) {
    AVIOContext* file = input.pb;
    if (!LibavRuntime::readsAsMovie(input) || !file || (file->seekable & AVIO_SEEKABLE_NORMAL) == 0) {
        return false;
    }
    const std::int64_t position = avio_tell(file);
    const bool whole = topLevelHoldsNoFragment(file);
    return avio_seek(file, position, SEEK_SET) == position && whole;
}

// Puts the MOV/MP4 reader of `input` back at the first sample of every stream, as it stood when
// opened. The stream whose first sample comes first is sought to it; the reader then seeks every
// other stream to that moment, which no first sample precedes, so each starts at its own first
// sample too (with the priming it skips, as on opening). False where that cannot be done.
bool rewindMovie(AVFormatContext& input) {
    int earliest = -1;
    double earliestSeconds = 0;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream* stream = input.streams[i];
        const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(stream), 0);
        if (!first) {
            continue;
        }
        const double seconds = double(first->timestamp) * av_q2d(stream->time_base);
        if (earliest < 0 || seconds < earliestSeconds) {
            earliest = int(i);
            earliestSeconds = seconds;
        }
    }
    if (earliest < 0) {
        return false;
    }
    const AVIndexEntry* first = avformat_index_get_entry(input.streams[earliest], 0);
    return av_seek_frame(&input, earliest, first->timestamp, AVSEEK_FLAG_ANY) >= 0;
}

// Speed presets. People converting a batch expect it to finish quickly; at a fixed average
// bitrate a faster preset costs a little compression efficiency, not the size of the file, and
// x264 "faster" / x265 "fast" sit where further speed starts to cost visible quality.
constexpr const char* x264Preset = "faster";
constexpr const char* x265Preset = "fast";

// PCM has no natural frame size; this many samples per packet keeps the muxer's work small.
constexpr int pcmSamplesPerPacket = 4096;

// The fallback details of the failures that carry no description of their own.
constexpr const char* appendFailedText = "Failed to append sample buffer.";
constexpr const char* readerFailedText = "Media reader failed.";
// The most samples a channel resampled at once: 64 Ki, a second and a half at 44.1 kHz.
constexpr int resampledSlice = 1 << 16;
constexpr const char* writerStartFailedText = "libavformat muxer failed to start.";

struct AudioFifoCloser {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoCloser>;

// Thrown inside the pump for "appending a sample failed"; becomes exportFailed with its text.
struct AppendFailure {
    std::string detail;
};

const char* muxerName(AVTranscodePump::Container container) {
    switch (container) {
    case AVTranscodePump::Container::mp4: return "mp4";
    case AVTranscodePump::Container::mov: return "mov";
    case AVTranscodePump::Container::m4a: return "ipod";
    case AVTranscodePump::Container::wav: return "wav";
    }
    return "mp4";
}

// The libav URL of a local path; the explicit protocol keeps names like "pipe:1" plain files.
std::string fileURL(const std::filesystem::path& path) { return "file:" + path.string(); }

bool isFinite(double value) { return std::isfinite(value); }

// A supported sample rate of `codec` nearest to `wanted` (AAC knows only the MPEG-4 rates).
int nearestSampleRate(const AVCodec& codec, int wanted) {
    if (!codec.supported_samplerates) {
        return wanted;
    }
    int best = codec.supported_samplerates[0];
    for (const int* rate = codec.supported_samplerates; *rate != 0; ++rate) {
        if (std::abs(*rate - wanted) < std::abs(best - wanted)) {
            best = *rate;
        }
    }
    return best;
}

AVChannelLayout usableLayout(const AVChannelLayout& layout) {
    AVChannelLayout result{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels <= 0) {
        av_channel_layout_default(&result, std::max(1, layout.nb_channels));
    } else if (av_channel_layout_copy(&result, &layout) < 0) {
        throw std::bad_alloc();
    }
    return result;
}

// One stream's way through the pump. Outside State so that State's optionals of them see them
// complete with their member initializers (clang checks them while State is still being defined).
struct VideoLane {
    AVStream* source = nullptr;
    AVStream* output = nullptr;
    CodecContextPtr decoder;
    CodecContextPtr encoder;
    SwsContext* scaler = nullptr; // owned; sws_getCachedContext replaces it in place
    FramePtr decoded = makeFrame();
    FramePtr converted;           // the encoder-sized picture when the source must be scaled
    int fitX = 0, fitY = 0, fitWidth = 0, fitHeight = 0;
    int lastSourceWidth = 0, lastSourceHeight = 0;
    // HDR light for an encoder that carries 8 bits: made SDR (built with the first frame,
    // which carries the source's light levels).
    std::optional<HDRTransfer> toneMapped;
    std::unique_ptr<HDRFrameConverter> hdrConverter;
    std::int64_t sourceOffset = 0; // the file's start time in the source stream's time base
    std::int64_t frameTicks = 1;   // one frame at the nominal rate, encoder time base
    std::int64_t lastPts = AV_NOPTS_VALUE;
    // The last picture handed to the encoder, as decoded, and where the source stops showing it
    // (source time base; none where its frame states no length).
    FramePtr last = makeFrame();
    std::int64_t lastShownUntil = AV_NOPTS_VALUE;
    std::int64_t packets = 0;
    std::int64_t frames = 0;
    std::string lastDecodeError;

    // libavcodec's x265 wrapper frees its 8-byte block per frame only when x265 hands the frame
    // back, so frames still inside x265 when an encode ends early keep theirs. Drawing them out
    // first would encode them: 25-40 s more before a 4K encode's full disk is said.
    ~VideoLane() { sws_freeContext(scaler); }
};

struct AudioLane {
    AVStream* source = nullptr;
    AVStream* output = nullptr;
    CodecContextPtr decoder;
    CodecContextPtr encoder;
    SwrContextPtr resampler;
    AVChannelLayout resamplerLayout{};
    int resamplerRate = 0;
    int resamplerFormat = -1;
    AudioFifoPtr fifo;
    FramePtr decoded = makeFrame();
    FramePtr converted = makeFrame(); // resampler output before it enters the FIFO
    FramePtr chunk = makeFrame();     // one encoder frame
    int chunkSamples = 0;
    std::int64_t sourceOffset = 0;
    std::int64_t nextPts = AV_NOPTS_VALUE;
    bool resampledAny = false; // a sample came out of the resampler
    std::int64_t packets = 0;
    std::int64_t frames = 0;
    std::string lastDecodeError;

    ~AudioLane() { av_channel_layout_uninit(&resamplerLayout); }
};

} // namespace

struct AVTranscodePump::State {
    FormatInputPtr input;
    std::filesystem::path output;
    bool optimizeForNetworkUse = false;
    Container container = Container::mp4;
    double durationSeconds = 1.0;
    ProgressCallback onProgress;
    FormatOutputPtr muxer;
    std::unique_ptr<TemporaryOutputFile> temporary;
    std::optional<VideoLane> video;
    std::optional<AudioLane> audio;
    PacketPtr packet = makePacket();
    PacketPtr encoded = makePacket();
    double lastReportedProgress = 0;
    bool ran = false;
    // The pump's cancel flag, looked at inside work that one packet can make long.
    const std::atomic<bool>* cancelRequested = nullptr;
    std::string readerError;

    void report(double value) {
        if (onProgress) {
            onProgress(value);
        }
    }

    // After a stop nobody wants the frames the codecs still have in flight, yet closing x265
    // waits until it has encoded them: a second and more for 4K on a busy machine, seven once.
    // So they close on a thread of their own while the stop is answered. x265 copies every
    // picture it is given, but a decoder's threads may still be decoding against the pictures
    // the lanes hold and the packet last read: those, and the file the packets came from, go
    // with the codecs and are let go only once the codecs have closed.
    void closeCodecsInBackground() noexcept {
        struct InFlight {
            // Destroyed from the last member up: the codecs first.
            FormatInputPtr input;
            std::vector<PacketPtr> packets;
            std::vector<FramePtr> frames;
            std::vector<CodecContextPtr> codecs;
        };
        std::shared_ptr<InFlight> inFlight;
        try {
            inFlight = std::make_shared<InFlight>();
            inFlight->codecs.reserve(4);
            inFlight->frames.reserve(3);
            inFlight->packets.reserve(1);
        } catch (const std::bad_alloc&) {
            return; // the codecs close with the pump, as before a stop
        }
        const auto take = [](auto& from, auto& into) {
            if (from) {
                into.push_back(std::move(from));
            }
        };
        if (video) {
            take(video->encoder, inFlight->codecs);
            take(video->decoder, inFlight->codecs);
            take(video->decoded, inFlight->frames);
            take(video->last, inFlight->frames);
        }
        if (audio) {
            take(audio->encoder, inFlight->codecs);
            take(audio->decoder, inFlight->codecs);
            take(audio->decoded, inFlight->frames);
        }
        take(packet, inFlight->packets);
        inFlight->input = std::move(input);
        UnstoppableCall::finishInBackground([inFlight = std::move(inFlight)]() mutable { inFlight.reset(); });
    }

    // Times come as the file states them, anywhere in 64 bits: their differences and sums here
    // stop at the limits (av_sat_add64, av_sat_sub64) instead of overflowing.

    // Progress from a sample time: throttled to steps of 0.02 shared by both streams.
    void reportSampleTime(std::int64_t timestamp, std::int64_t offset, AVRational timeBase) {
        if (timestamp == AV_NOPTS_VALUE) {
            return;
        }
        const double seconds = double(av_sat_sub64(timestamp, offset)) * av_q2d(timeBase);
        if (!isFinite(seconds)) {
            return;
        }
        const double progress = std::min(std::max(seconds / durationSeconds, 0.02), 0.96);
        if (progress - lastReportedProgress >= 0.02) {
            lastReportedProgress = progress;
            report(progress);
        }
    }

    // ---- set-up --------------------------------------------------------------------------

    // A lane reads its source stream through its own decoder and writes through an encoder
    // `openEncoder` sets up; a libav failure on either side is logged and reported as the
    // lane's reader or writer failure.
    template <typename Lane, typename OpenEncoder>
    void attachLane(Lane& lane, int streamIndex, const char* readerFailure, const char* writerFailure,
                    OpenEncoder&& openEncoder) {
        lane.source = input->streams[streamIndex];
        try {
            lane.decoder = LibavRuntime::openDecoder(*lane.source, 0);
        } catch (const LibavError& error) {
            MediaDiagnostics::report(MediaDiagnostics::Level::warning, "libav", error.what());
            LibavRuntime::refuseForMemory(error.code(), *input);
            if (const auto source = LibavRuntime::openedFile(*input)) {
                LibavRuntime::refuseForDecoderFailure(error.code(), *lane.source, source->filename().string());
            }
            throw ConversionError::exportFailed(readerFailure);
        }
        lane.sourceOffset = input->start_time == AV_NOPTS_VALUE
                                ? 0
                                : av_rescale_q(input->start_time, AV_TIME_BASE_Q, lane.source->time_base);
        try {
            openEncoder();
        } catch (const LibavError& error) {
            MediaDiagnostics::report(MediaDiagnostics::Level::warning, "libav", error.what());
            LibavRuntime::refuseForMemory(error.code(), *input);
            throw ConversionError::exportFailed(writerFailure);
        }
    }

    // libav's encoder `name`, with a fresh context for it in `encoder`. Throws LibavError
    // (AVERROR_ENCODER_NOT_FOUND) where this libav was built without it.
    static const AVCodec& newEncoder(CodecContextPtr& encoder, const char* name) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) {
            throw LibavError(AVERROR_ENCODER_NOT_FOUND, std::string("find encoder ") + name);
        }
        encoder.reset(avcodec_alloc_context3(codec));
        if (!encoder) {
            throw std::bad_alloc();
        }
        return *codec;
    }

    void buildVideo(const VideoPart& part) {
        VideoLane& lane = video.emplace();
        attachLane(lane, part.streamIndex, "Cannot attach video reader output.", "Cannot attach video writer input.",
                   [&] { openVideoEncoder(lane, part); });
    }

    void openVideoEncoder(VideoLane& lane, const VideoPart& part) {
        const VideoSettings& settings = part.settings;
        const char* name = settings.codec == VideoCodec::hevc        ? "libx265"
                           : settings.codec == VideoCodec::proRes422 ? "prores_ks"
                                                                     : "libx264";
        const AVCodec* codec = &newEncoder(lane.encoder, name);
        AVCodecContext& encoder = *lane.encoder;
        encoder.width = settings.width;
        encoder.height = settings.height;
        encoder.sample_aspect_ratio = AVRational{1, 1};
        // An HDR source keeps its light where the output has the bits for it (ProRes, HEVC Main 10);
        // H.264 is 8-bit, so its picture is tone-mapped to SDR and tagged as such.
        const std::optional<HDRTransfer> hdr = hdrTransferOf(lane.decoder->color_trc);
        encoder.pix_fmt = settings.codec == VideoCodec::proRes422 ? AV_PIX_FMT_YUV422P10LE
                          : hdr && settings.codec == VideoCodec::hevc ? AV_PIX_FMT_YUV420P10LE
                                                                      : AV_PIX_FMT_YUV420P;
        if (hdr && settings.codec == VideoCodec::h264) {
            lane.toneMapped = hdr;
        }
        // The source's own clock keeps variable frame rates exact; a coarse one (some raw
        // streams count whole frames) would leave no room between frames.
        // x264 and x265 work their decode times out wrong on a clock whose tick is not a whole
        // fraction of a second (a Matroska clock set to a sound's samples, 11337/500000000):
        // every packet then says it is decoded when shown, and the reordered frames are lost.
        AVRational timeBase = lane.source->time_base;
        if (timeBase.num != 1 || timeBase.den <= 0 || av_q2d(timeBase) > 1.0 / 1000) {
            timeBase = AVRational{1, 90000};
        }
        encoder.time_base = timeBase;
        AVRational rate = av_guess_frame_rate(input.get(), lane.source, nullptr);
        if (rate.num <= 0 || rate.den <= 0) {
            rate = AVRational{30, 1};
        }
        encoder.framerate = rate;
        // libav's two measures of the rate agree, or only one is known (an ASF file states none).
        const bool steadyRate = av_cmp_q(lane.source->r_frame_rate, rate) == 0 &&
                                (lane.source->avg_frame_rate.num <= 0 || av_cmp_q(lane.source->avg_frame_rate, rate) == 0);
        lane.frameTicks = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase));
        encoder.thread_count = 0;
        encoder.color_range = AVCOL_RANGE_MPEG;
        if (lane.toneMapped) {
            encoder.color_primaries = AVCOL_PRI_BT709;
            encoder.color_trc = AVCOL_TRC_BT709;
            encoder.colorspace = AVCOL_SPC_BT709;
        } else {
            encoder.color_primaries = lane.decoder->color_primaries;
            encoder.color_trc = lane.decoder->color_trc;
            encoder.colorspace = lane.decoder->colorspace;
        }
        if (encoder.pix_fmt != AV_PIX_FMT_YUV422P10LE) {
            // Where the source sits its chroma samples; players shift colour edges by half a
            // pixel when the tag is wrong.
            encoder.chroma_sample_location = lane.decoder->chroma_sample_location;
        }
        if (settings.averageBitRate) {
            encoder.bit_rate = *settings.averageBitRate;
        }
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        LibavDictionary options;
        switch (settings.codec) {
        case VideoCodec::h264:
            options.set("preset", x264Preset);
            options.set("profile", "high");
            if (steadyRate) {
                // x264 states its clock's tick as the stream's frame rate (a thousand frames a
                // second on a millisecond clock), and readers take that for each frame's length
                // where the frames are reordered: the last picture of a clip lasted a millisecond
                // and a clip of a picture a second read back a second short. A source at a steady
                // rate gets its own rate stated; the times stay exact on the fine clock.
                options.set("x264-params", "force-cfr=1");
            }
            break;
        case VideoCodec::hevc:
            options.set("preset", x265Preset);
            break;
        case VideoCodec::proRes422:
            options.set("profile", "standard");
            break;
        }
        LibavRuntime::addQuietEncoderOptions(*codec, options);
        // As in sendFrame: ENOMEM left behind is an allocation the encoder could not have.
        errno = 0;
        const int opened = avcodec_open2(&encoder, codec, options.address());
        if (opened < 0) {
            throw LibavError(errno == ENOMEM ? AVERROR(ENOMEM) : opened, "open video encoder");
        }

        lane.output = avformat_new_stream(muxer.get(), nullptr);
        if (!lane.output) {
            throw std::bad_alloc();
        }
        LibavError::check(avcodec_parameters_from_context(lane.output->codecpar, &encoder),
                          "copy video encoder parameters");
        lane.output->time_base = encoder.time_base;
        lane.output->avg_frame_rate = rate;
        if (settings.codec == VideoCodec::hevc) {
            // Players on phones and in browsers open HEVC in MP4 only with the hvc1 sample entry.
            lane.output->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        }
        if (part.transform) {
            auto* matrix = av_stream_new_side_data(lane.output, AV_PKT_DATA_DISPLAYMATRIX, sizeof(DisplayMatrix));
            if (!matrix) {
                throw std::bad_alloc();
            }
            std::memcpy(matrix, part.transform->data(), sizeof(DisplayMatrix));
        }
    }

    void buildAudio(const AudioPart& part) {
        AudioLane& lane = audio.emplace();
        attachLane(lane, part.streamIndex, "Cannot attach audio reader output.", "Cannot attach audio writer input.",
                   [&] { openAudioEncoder(lane, part.settings); });
    }

    void openAudioEncoder(AudioLane& lane, const AudioSettings& settings) {
        const char* name = settings.codec == AudioCodec::aac ? "aac" : "pcm_s16le";
        const AVCodec* codec = &newEncoder(lane.encoder, name);
        AVCodecContext& encoder = *lane.encoder;
        const int wantedRate = std::clamp(static_cast<int>(std::lround(settings.sampleRate)), 8000, 384000);
        encoder.sample_rate = nearestSampleRate(*codec, wantedRate);
        encoder.sample_fmt = settings.codec == AudioCodec::aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&encoder.ch_layout, settings.channels < 2 ? 1 : 2);
        encoder.time_base = AVRational{1, encoder.sample_rate};
        encoder.thread_count = 0;
        if (settings.bitRate) {
            encoder.bit_rate = *settings.bitRate;
        }
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        LibavError::check(avcodec_open2(&encoder, codec, nullptr), "open audio encoder");

        lane.output = avformat_new_stream(muxer.get(), nullptr);
        if (!lane.output) {
            throw std::bad_alloc();
        }
        LibavError::check(avcodec_parameters_from_context(lane.output->codecpar, &encoder),
                          "copy audio encoder parameters");
        lane.output->time_base = encoder.time_base;

        lane.chunkSamples = encoder.frame_size > 0 ? encoder.frame_size : pcmSamplesPerPacket;
        lane.fifo.reset(av_audio_fifo_alloc(encoder.sample_fmt, encoder.ch_layout.nb_channels, lane.chunkSamples * 4));
        if (!lane.fifo) {
            throw std::bad_alloc();
        }
    }

    // ---- video ---------------------------------------------------------------------------

    // Feeds one packet (nullptr: the end of the stream) to a lane's decoder and hands every frame
    // it gives back to `onFrame`. One damaged packet is skipped as players do; a stream that
    // never decodes fails when the pump finishes.
    // A decoder short of memory ends the conversion: skipping on would only lose frames.
    template <typename Lane, typename OnFrame>
    void decode(Lane& lane, const AVPacket* packet, const char* operation, OnFrame&& onFrame) {
        // An empty packet holds nothing to decode (an Ogg page may list Vorbis packets of no
        // bytes); libav refuses it as a bad argument, which is no damage of the file.
        if (packet && packet->size == 0) {
            return;
        }
        if (packet) {
            ++lane.packets;
        }
        const int sent = avcodec_send_packet(lane.decoder.get(), packet);
        if (sent < 0 && sent != AVERROR_EOF) {
            LibavRuntime::refuseForMemory(sent, *input);
            if (packet) {
                lane.lastDecodeError = LibavError(sent, operation).what();
            }
            return;
        }
        while (true) {
            const int received = avcodec_receive_frame(lane.decoder.get(), lane.decoded.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            if (received < 0) {
                LibavRuntime::refuseForMemory(received, *input);
                lane.lastDecodeError = LibavError(received, operation).what();
                return;
            }
            ++lane.frames;
            onFrame(lane.decoded.get());
            av_frame_unref(lane.decoded.get());
        }
    }

    void decodeVideo(const AVPacket* packet) {
        decode(*video, packet, "decode video", [this](AVFrame* frame) { encodeVideoFrame(*frame); });
    }


    void encodeVideoFrame(AVFrame& frame) {
        VideoLane& lane = *video;
        AVCodecContext& encoder = *lane.encoder;
        const std::int64_t timestamp = frame.best_effort_timestamp;
        reportSampleTime(timestamp, lane.sourceOffset, lane.source->time_base);
        // Handing x265 a frame may wait for one it encodes: not after a stop.
        if (cancelRequested && cancelRequested->load()) {
            throw ConversionError::cancelled();
        }

        std::int64_t pts;
        if (timestamp != AV_NOPTS_VALUE) {
            pts = std::max<std::int64_t>(
                0, av_rescale_q(av_sat_sub64(timestamp, lane.sourceOffset), lane.source->time_base, encoder.time_base));
        } else {
            // A stream without time stamps plays at its nominal rate.
            pts = lane.lastPts == AV_NOPTS_VALUE ? 0 : av_sat_add64(lane.lastPts, lane.frameTicks);
        }
        if (lane.lastPts != AV_NOPTS_VALUE && pts <= lane.lastPts) {
            // A time that repeats or steps back is a damaged stamp; encoders need strictly increasing
            // times, and a tick later would leave the frame too short for any reader's clock. As
            // players do, a frame less than one frame behind takes the next frame's place; one
            // further back belongs to a picture already shown and is left out.
            if (lane.lastPts - pts >= lane.frameTicks) {
                return;
            }
            pts = av_sat_add64(lane.lastPts, lane.frameTicks);
        }
        lane.lastPts = pts;
        if (&frame != lane.last.get()) {
            lane.lastShownUntil = timestamp != AV_NOPTS_VALUE && frame.pkt_duration > 0
                                      ? av_sat_add64(timestamp, frame.pkt_duration)
                                      : AV_NOPTS_VALUE;
            av_frame_unref(lane.last.get());
            LibavError::check(av_frame_ref(lane.last.get(), &frame), "keep the last video frame");
        }

        const bool direct = !lane.toneMapped && frame.format == encoder.pix_fmt && frame.width == encoder.width &&
                            frame.height == encoder.height && frame.color_range != AVCOL_RANGE_JPEG &&
                            (frame.sample_aspect_ratio.num == 0 ||
                             frame.sample_aspect_ratio.num == frame.sample_aspect_ratio.den);
        AVFrame* toEncode = &frame;
        if (!direct) {
            toEncode = scaleVideoFrame(frame);
        }
        toEncode->pts = pts;
        // The source's frame types are no orders for the encoder.
        toEncode->pict_type = AV_PICTURE_TYPE_NONE;
        toEncode->sample_aspect_ratio = AVRational{1, 1};
        sendFrame(*lane.encoder, toEncode, lane.output, "encode video");
    }

    // A clip's last picture may be shown far longer than a frame (a slide held to the end): the
    // encoder and the muxer give the last frame one frame's length, so the same picture goes in
    // again a frame before the source stops showing it, and the stream lasts as long as it is seen.
    void holdLastPicture() {
        VideoLane& lane = *video;
        // A Matroska block states only the track's frame length; the file's header, how long
        // the last picture stays past it. An ASF packet states no length at all: the header's
        // end is all there is, past where the picture starts.
        const double pastPackets = timeline ? timeline->heldPastPacketsSeconds : 0;
        const std::int64_t shownFrom = lane.lastShownUntil != AV_NOPTS_VALUE ? lane.lastShownUntil
                                       : pastPackets > 0                     ? lane.last->best_effort_timestamp
                                                                             : AV_NOPTS_VALUE;
        if (shownFrom == AV_NOPTS_VALUE || lane.lastPts == AV_NOPTS_VALUE) {
            return;
        }
        const std::int64_t sourceShownUntil =
            av_sat_add64(shownFrom, std::int64_t(std::llround(pastPackets / av_q2d(lane.source->time_base))));
        const AVRational encoderBase = lane.encoder->time_base;
        const std::int64_t shownUntil =
            av_rescale_q(av_sat_sub64(sourceShownUntil, lane.sourceOffset), lane.source->time_base, encoderBase);
        if (2 * av_sat_sub64(shownUntil, lane.lastPts) <= 3 * lane.frameTicks) {
            return;
        }
        AVFrame& again = *lane.last;
        const std::int64_t oneFrame = std::max<std::int64_t>(1, av_rescale_q(lane.frameTicks, encoderBase,
                                                                              lane.source->time_base));
        again.best_effort_timestamp = av_sat_sub64(sourceShownUntil, oneFrame);
        encodeVideoFrame(again);
    }

    // Fits the decoded picture into the encoder's size with its display aspect kept, centred on
    // black, in the encoder's pixel format.
    AVFrame* scaleVideoFrame(const AVFrame& frame) {
        VideoLane& lane = *video;
        AVCodecContext& encoder = *lane.encoder;
        bool fresh = false;
        if (!lane.converted) {
            lane.converted = makeFrame();
            lane.converted->format = encoder.pix_fmt;
            lane.converted->width = encoder.width;
            lane.converted->height = encoder.height;
            // ProRes writes each frame's own colour tags into its header, not the stream's.
            lane.converted->color_primaries = encoder.color_primaries;
            lane.converted->color_trc = encoder.color_trc;
            lane.converted->colorspace = encoder.colorspace;
            lane.converted->color_range = encoder.color_range;
            LibavError::check(av_frame_get_buffer(lane.converted.get(), 0), "allocate video frame");
            fresh = true;
        }
        AVFrame& target = *lane.converted;
        uint8_t* before = target.data[0];
        LibavError::check(av_frame_make_writable(&target), "allocate video frame");
        fresh = fresh || target.data[0] != before;

        if (frame.width != lane.lastSourceWidth || frame.height != lane.lastSourceHeight) {
            lane.lastSourceWidth = frame.width;
            lane.lastSourceHeight = frame.height;
            computeFit(lane, frame);
            fresh = true;
        }
        if (fresh) {
            const ptrdiff_t linesizes[4] = {target.linesize[0], target.linesize[1], target.linesize[2],
                                            target.linesize[3]};
            av_image_fill_black(target.data, linesizes, static_cast<AVPixelFormat>(target.format),
                                AVCOL_RANGE_MPEG, target.width, target.height);
        }

        if (lane.toneMapped) {
            return toneMapVideoFrame(frame, target);
        }
        lane.scaler = sws_getCachedContext(lane.scaler, frame.width, frame.height,
                                           static_cast<AVPixelFormat>(frame.format), lane.fitWidth, lane.fitHeight,
                                           encoder.pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!lane.scaler) {
            throw AppendFailure{"Cannot convert the video frames for the encoder."};
        }
        if (frame.color_range == AVCOL_RANGE_JPEG) {
            int* inverseTable = nullptr;
            int* table = nullptr;
            int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;
            if (sws_getColorspaceDetails(lane.scaler, &inverseTable, &sourceRange, &table, &destinationRange,
                                         &brightness, &contrast, &saturation) >= 0) {
                sws_setColorspaceDetails(lane.scaler, inverseTable, 1, table, 0, brightness, contrast, saturation);
            }
        }

        uint8_t* planes[4] = {};
        int linesizes[4] = {};
        fitPlanes(lane, target, planes, linesizes);
        sws_scale(lane.scaler, frame.data, frame.linesize, 0, frame.height, planes, linesizes);
        return &target;
    }

    AVFrame* toneMapVideoFrame(const AVFrame& frame, AVFrame& target) {
        VideoLane& lane = *video;
        if (!lane.hdrConverter) {
            lane.hdrConverter = std::make_unique<HDRFrameConverter>(
                *lane.toneMapped, HDRToneMapper::peakNitsOf(frame, *lane.toneMapped));
        }
        uint8_t* planes[4] = {};
        int linesizes[4] = {};
        fitPlanes(lane, target, planes, linesizes);
        if (!lane.hdrConverter->toPlanes(frame, lane.fitWidth, lane.fitHeight, lane.encoder->pix_fmt, planes,
                                         linesizes)) {
            throw AppendFailure{"Cannot convert the video frames for the encoder."};
        }
        return &target;
    }

    // The planes of `target` where the fitted picture starts.
    static void fitPlanes(const VideoLane& lane, AVFrame& target, uint8_t* planes[4], int linesizes[4]) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(target.format));
        for (int plane = 0; plane < 3; ++plane) {
            const int shiftX = plane == 0 ? 0 : descriptor->log2_chroma_w;
            const int shiftY = plane == 0 ? 0 : descriptor->log2_chroma_h;
            planes[plane] = target.data[plane] + std::ptrdiff_t(lane.fitY >> shiftY) * target.linesize[plane] +
                            std::ptrdiff_t(lane.fitX >> shiftX) * descriptor->comp[plane].step;
            linesizes[plane] = target.linesize[plane];
        }
    }

    static void computeFit(VideoLane& lane, const AVFrame& frame) {
        const int width = lane.encoder->width;
        const int height = lane.encoder->height;
        double displayWidth = frame.width;
        if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0) {
            displayWidth *= av_q2d(frame.sample_aspect_ratio);
        }
        const double displayHeight = std::max(1, frame.height);
        const double scale = std::min(width / std::max(1.0, displayWidth), height / displayHeight);
        int fitWidth = static_cast<int>(std::lround(displayWidth * scale));
        int fitHeight = static_cast<int>(std::lround(displayHeight * scale));
        // Rounding the output to even sides changes the aspect by a pixel or two; filling the
        // whole picture then looks better than a hairline of black.
        if (std::abs(fitWidth - width) <= 2) fitWidth = width;
        if (std::abs(fitHeight - height) <= 2) fitHeight = height;
        lane.fitWidth = std::max(2, fitWidth & ~1);
        lane.fitHeight = std::max(2, fitHeight & ~1);
        lane.fitX = ((width - lane.fitWidth) / 2) & ~1;
        lane.fitY = ((height - lane.fitHeight) / 2) & ~1;
    }

    // ---- audio ---------------------------------------------------------------------------

    void decodeAudio(const AVPacket* packet) {
        decode(*audio, packet, "decode audio", [this](AVFrame* frame) { resampleAudioFrame(frame); });
    }

    void ensureResampler(const AVFrame& frame) {
        AudioLane& lane = *audio;
        AVChannelLayout layout = usableLayout(frame.ch_layout);
        const bool same = lane.resampler && frame.sample_rate == lane.resamplerRate &&
                          frame.format == lane.resamplerFormat &&
                          av_channel_layout_compare(&layout, &lane.resamplerLayout) == 0;
        if (same) {
            av_channel_layout_uninit(&layout);
            return;
        }
        AVCodecContext& encoder = *lane.encoder;
        SwrContext* raw = nullptr;
        const int made = swr_alloc_set_opts2(&raw, &encoder.ch_layout, encoder.sample_fmt, encoder.sample_rate,
                                             &layout, static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                             0, nullptr);
        SwrContextPtr resampler(raw);
        if (made < 0 || swr_init(resampler.get()) < 0) {
            av_channel_layout_uninit(&layout);
            throw AppendFailure{"Cannot convert the audio samples for the encoder."};
        }
        lane.resampler = std::move(resampler);
        av_channel_layout_uninit(&lane.resamplerLayout);
        lane.resamplerLayout = layout;
        lane.resamplerRate = frame.sample_rate;
        lane.resamplerFormat = frame.format;
    }

    // Resamples `frame` (null: drains the resampler) into the FIFO and encodes whole chunks.
    void resampleAudioFrame(const AVFrame* frame) {
        AudioLane& lane = *audio;
        const AVCodecContext& encoder = *lane.encoder;
        if (frame) {
            reportSampleTime(frame->best_effort_timestamp, lane.sourceOffset, lane.source->time_base);
            if (lane.nextPts == AV_NOPTS_VALUE) {
                double start = 0;
                if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                    start = double(av_sat_sub64(frame->best_effort_timestamp, lane.sourceOffset)) *
                            av_q2d(lane.source->time_base);
                }
                lane.nextPts = isFinite(start) ? std::max<std::int64_t>(0, std::llround(start * encoder.sample_rate)) : 0;
            }
            ensureResampler(*frame);
        } else if (!lane.resampler) {
            return;
        }
        // Converted and encoded a slice at a time: a sound of a few samples a second, brought to
        // the encoder's rate, makes each decoded frame hours long, which whole would take
        // gigabytes. What the resampler cannot hand over yet it keeps, and gives on being asked
        // again with no new input (a null input instead would end the stream).
        static const std::uint8_t* const nothing[AV_NUM_DATA_POINTERS] = {};
        const std::uint8_t* const* input =
            frame ? const_cast<const std::uint8_t* const*>(frame->extended_data) : nullptr;
        int inputSamples = frame ? frame->nb_samples : 0;
        AVFrame& converted = *lane.converted;
        while (true) {
            const int capacity = std::min(swr_get_out_samples(lane.resampler.get(), inputSamples), resampledSlice);
            if (capacity <= 0) {
                return;
            }
            if (converted.nb_samples < capacity || !converted.data[0]) {
                av_frame_unref(&converted);
                converted.format = encoder.sample_fmt;
                converted.nb_samples = capacity;
                LibavError::check(av_channel_layout_copy(&converted.ch_layout, &encoder.ch_layout), "copy layout");
                LibavError::check(av_frame_get_buffer(&converted, 0), "allocate audio frame");
            }
            const int produced = swr_convert(lane.resampler.get(), converted.data, capacity,
                                             const_cast<const std::uint8_t**>(input), inputSamples);
            if (produced < 0) {
                throw AppendFailure{LibavError(produced, "resample audio").what()};
            }
            if (produced > 0 &&
                av_audio_fifo_write(lane.fifo.get(), reinterpret_cast<void**>(converted.data), produced) < produced) {
                throw std::bad_alloc();
            }
            lane.resampledAny = lane.resampledAny || produced > 0;
            encodeAudioChunks(false);
            if (produced == 0) {
                return;
            }
            if (cancelRequested && cancelRequested->load()) {
                throw ConversionError::cancelled();
            }
            input = nothing;
            inputSamples = 0;
        }
    }

    // A sound shorter than one sample at the encoder's rate (a sample or two at 192 kHz, for
    // AAC's 96 kHz) gives the encoder nothing once resampled, and the file would hold no sound
    // at all: it gets that one sample, in silence. Called after the resampler is drained.
    void keepOneSample() {
        AudioLane& lane = *audio;
        if (lane.resampledAny || !lane.resampler) {
            return;
        }
        const AVCodecContext& encoder = *lane.encoder;
        const FramePtr silence = makeFrame();
        silence->format = encoder.sample_fmt;
        silence->nb_samples = 1;
        LibavError::check(av_channel_layout_copy(&silence->ch_layout, &encoder.ch_layout), "copy layout");
        LibavError::check(av_frame_get_buffer(silence.get(), 0), "allocate audio frame");
        av_samples_set_silence(silence->data, 0, 1, encoder.ch_layout.nb_channels, encoder.sample_fmt);
        if (av_audio_fifo_write(lane.fifo.get(), reinterpret_cast<void**>(silence->data), 1) < 1) {
            throw std::bad_alloc();
        }
        lane.resampledAny = true;
    }

    // Encodes what the FIFO holds in encoder-sized chunks; with `final` the short rest too.
    void encodeAudioChunks(bool final) {
        AudioLane& lane = *audio;
        AVCodecContext& encoder = *lane.encoder;
        while (true) {
            const int available = av_audio_fifo_size(lane.fifo.get());
            if (available == 0 || (available < lane.chunkSamples && !final)) {
                return;
            }
            const int count = std::min(available, lane.chunkSamples);
            AVFrame& chunk = *lane.chunk;
            if (!chunk.data[0]) {
                chunk.format = encoder.sample_fmt;
                chunk.nb_samples = lane.chunkSamples;
                chunk.sample_rate = encoder.sample_rate;
                LibavError::check(av_channel_layout_copy(&chunk.ch_layout, &encoder.ch_layout), "copy layout");
                LibavError::check(av_frame_get_buffer(&chunk, 0), "allocate audio frame");
            }
            LibavError::check(av_frame_make_writable(&chunk), "allocate audio frame");
            chunk.nb_samples = count;
            if (av_audio_fifo_read(lane.fifo.get(), reinterpret_cast<void**>(chunk.data), count) < count) {
                throw AppendFailure{appendFailedText};
            }
            chunk.pts = lane.nextPts == AV_NOPTS_VALUE ? 0 : lane.nextPts;
            lane.nextPts = av_sat_add64(chunk.pts, count);
            sendFrame(encoder, &chunk, lane.output, "encode audio");
            chunk.nb_samples = lane.chunkSamples;
        }
    }

    // ---- encoders and muxer --------------------------------------------------------------

    // Sends one frame (null: end of stream) and writes every packet the encoder has ready.
    // x264 and x265 fail with an error of their own (external, invalid data) whatever went wrong;
    // an allocation or a thread's stack they could not have leaves ENOMEM behind.
    void sendFrame(AVCodecContext& encoder, const AVFrame* frame, AVStream* stream, const char* operation) {
        errno = 0;
        const int sent = avcodec_send_frame(&encoder, frame);
        if (sent < 0 && !(frame == nullptr && sent == AVERROR_EOF)) {
            LibavRuntime::refuseForMemory(errno == ENOMEM ? AVERROR(ENOMEM) : sent, *input);
            throw AppendFailure{LibavError(sent, operation).what()};
        }
        while (true) {
            errno = 0;
            const int received = avcodec_receive_packet(&encoder, encoded.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            if (received < 0) {
                LibavRuntime::refuseForMemory(errno == ENOMEM ? AVERROR(ENOMEM) : received, *input);
                throw AppendFailure{LibavError(received, operation).what()};
            }
            encoded->stream_index = stream->index;
            av_packet_rescale_ts(encoded.get(), encoder.time_base, stream->time_base);
            // libx265 makes up the decode time of a clip shorter than its B-frame delay from
            // frames that never came, so it is whatever the memory held; no frame is decoded
            // after it is shown, nor that long before.
            if (encoded->pts != AV_NOPTS_VALUE && encoded->dts != AV_NOPTS_VALUE &&
                (encoded->dts > encoded->pts || av_sat_sub64(encoded->pts, encoded->dts) > INT32_MAX)) {
                encoded->dts = encoded->pts;
            }
            // A packet without a length of its own is given one frame at the stream's rate.
            const std::int64_t ticks =
                encoded->duration > 0 || stream->avg_frame_rate.num <= 0
                    ? encoded->duration
                    : av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
            const int written = av_interleaved_write_frame(muxer.get(), encoded.get());
            if (written < 0) {
                // A damaged header's time scale can make one frame last years; the container has
                // no room to state that, and ffmpeg fails on it alike. The file is at fault.
                const std::optional<std::filesystem::path> source = LibavRuntime::openedFile(*input);
                if (written == AVERROR(EINVAL) && ticks > INT32_MAX && source) {
                    throw ConversionError::damagedMedia(source->filename().string());
                }
                throw AppendFailure{LibavError(written, "write packet").what()};
            }
        }
    }

    void startWriting() {
        try {
            temporary = std::make_unique<TemporaryOutputFile>(output);
        } catch (const std::system_error& error) {
            throw ConversionError::exportFailed(error.what());
        }
        const std::string url = fileURL(temporary->path());
        av_freep(&muxer->url);
        muxer->url = av_strdup(url.c_str());
        muxer->protocol_whitelist = av_strdup("file");
        if (!muxer->url || !muxer->protocol_whitelist) {
            throw std::bad_alloc();
        }
        try {
            LibavDictionary ioOptions;
            ioOptions.set("protocol_whitelist", "file");
            // libav opens the file by its name and would create it again after an interruption's
            // clean-up had removed it.
            int opened = 0;
            ExitCleanup::whileListed(
                [&] { opened = avio_open2(&muxer->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, ioOptions.address()); });
            LibavError::check(opened, "open output");
            LibavDictionary options;
            if (optimizeForNetworkUse) {
                // The moov atom first, so a player can start before the whole file has arrived.
                options.set("movflags", "+faststart");
            }
            if (container == Container::m4a && audio) {
                // The edit list that cuts the encoder's priming and padding away states the
                // sound's length in the movie's clock, a millisecond by default: a sound shorter
                // than half of one was stated as lasting nothing, and no player decoded a sample
                // of it. In the sound's own clock the length is exact, to the sample.
                options.set("movie_timescale", std::to_string(audio->encoder->sample_rate).c_str());
            }
            if (container == Container::wav) {
                // Past 4 GiB a plain RIFF header would wrap its sizes; RF64 keeps such a file whole.
                options.set("rf64", "auto");
            }
            LibavError::check(avformat_write_header(muxer.get(), options.address()), "write header");
        } catch (const LibavError& error) {
            throw ConversionError::exportFailed(*error.what() ? error.what() : writerStartFailedText);
        }
    }

    void flushAndFinish(const std::atomic<bool>& cancelRequested, const std::stop_token& stop) {
        auto checkCancelled = [&] {
            if (cancelRequested.load() || stop.stop_requested()) {
                throw ConversionError::cancelled();
            }
        };
        if (video) {
            decodeVideo(nullptr);
            holdLastPicture();
            checkCancelled();
        }
        if (audio) {
            decodeAudio(nullptr);
            resampleAudioFrame(nullptr);
            keepOneSample();
            encodeAudioChunks(true);
            checkCancelled();
        }
        failIfReaderFailed();
        if (video) {
            sendFrame(*video->encoder, nullptr, video->output, "encode video");
            checkCancelled();
        }
        if (audio) {
            sendFrame(*audio->encoder, nullptr, audio->output, "encode audio");
            checkCancelled();
        }
    }

    // A stream whose packets all failed to decode is a failed read, not an empty output: the
    // source file is damaged (an MP3 of free-format frames without sound in them), and is named
    // so rather than in the decoder's words.
    void failIfReaderFailed() {
        if (!readerError.empty()) {
            throw ConversionError::exportFailed(readerError);
        }
        const auto failed = [&](const std::string& words) {
            if (const auto source = LibavRuntime::openedFile(*input)) {
                throw ConversionError::damagedMedia(source->filename().string());
            }
            throw ConversionError::exportFailed(words);
        };
        if (video && video->packets > 0 && video->frames == 0) {
            failed(video->lastDecodeError.empty() ? readerFailedText : video->lastDecodeError);
        }
        if (audio && audio->packets > 0 && audio->frames == 0 && !audio->lastDecodeError.empty()) {
            failed(audio->lastDecodeError);
        }
    }

    // The source's timeline, read once, from its packets without decoding them: before anything
    // is written, so that a source cut short is refused before it is converted, and after, to
    // measure what was written against it.
    std::optional<OutputVerifier::SourceTimeline> timeline;

    void readTimeline(const std::stop_token& stop) {
        // The pump's source was opened by LibavRuntime::openLocalInput.
        const std::optional<std::filesystem::path> opened = LibavRuntime::openedFile(*input);
        if (!opened) {
            return;
        }
        const std::filesystem::path& source = *opened;
        try {
            // A movie indexed whole is read through once more by the pump's own reader, put back
            // at its start after: opening it again would read its index and probe its streams
            // anew. Any other reader is not known to start again exactly, so a second one reads.
            if (isIndexedWholeMovie(*input)) {
                // The timeline spans every stream, the ones this pump skips too.
                std::vector<AVDiscard> skipped;
                for (unsigned index = 0; index < input->nb_streams; ++index) {
                    skipped.push_back(input->streams[index]->discard);
                    input->streams[index]->discard = AVDISCARD_DEFAULT;
                }
                timeline = OutputVerifier::sourceTimeline(*input, source, stop);
                for (unsigned index = 0; index < input->nb_streams; ++index) {
                    input->streams[index]->discard = skipped[index];
                }
                if (!rewindMovie(*input)) {
                    throw ConversionError::exportFailed(readerFailedText);
                }
            } else {
                timeline = OutputVerifier::sourceTimeline(source, stop);
            }
        } catch (const quilkit::CancellationError&) {
            throw ConversionError::cancelled();
        }
        if (const auto problem = timeline ? timeline->cutShortProblem() : std::nullopt) {
            throw ConversionError::exportFailed(*problem);
        }
        // A track whose header states sound or pictures that no packet holds, or a chunk lost in
        // the middle of an MP4, its index pointing past the file's end: libav opens the track and
        // reads nothing of it, or passes over the chunk, and the rest would convert without a
        // word of what they held.
        const auto lostPart = [&](int index) { return timeline->isUnreadable(index) || timeline->lostChunk(index); };
        if (timeline && ((video && lostPart(video->source->index)) || (audio && lostPart(audio->source->index)))) {
            throw ConversionError::damagedMedia(source.filename().string());
        }
        // A picture track written without a frame (a Matroska track entry beside a recording's
        // sound, no block of it) is whole and holds no picture: there is none to convert, as
        // ffmpeg finds too.
        if (timeline && video && timeline->listsNoPacket(video->source->index)) {
            throw ConversionError::noVideoTrack();
        }
    }

    // How long each stream written lasts in the source, measured from its packets: the file's
    // own length is its longest stream's, which a picture that ends before its sound (a screen
    // recording, a phone clip) does not reach.
    OutputVerifier::ExpectedLengths expectedLengths() const {
        if (!timeline) {
            return {};
        }
        return {.video = video ? timeline->expectedSeconds(video->source->index) : std::nullopt,
                .audio = audio ? timeline->expectedSeconds(audio->source->index) : std::nullopt,
                .audioHeld = audio ? timeline->heldSeconds(audio->source->index) : std::nullopt};
    }

    void finishWriting(const std::stop_token& stop) {
        try {
            LibavError::check(av_write_trailer(muxer.get()), "finish file");
            LibavError::check(avio_closep(&muxer->pb), "close output");
        } catch (const LibavError& error) {
            throw ConversionError::exportFailed(*error.what() ? error.what() : "Media writer failed to finalize.");
        }
        // The muxer can report success over a file the disk cut off; the file itself decides.
        const auto kind = video ? OutputVerifier::StreamKind::video : OutputVerifier::StreamKind::audio;
        if (const auto problem = OutputVerifier::problem(temporary->path(), kind, expectedLengths())) {
            // A source that does not decode whole is what to name, not the file made of it.
            if (const std::optional<std::filesystem::path> opened = LibavRuntime::openedFile(*input)) {
                const std::filesystem::path& source = *opened;
                // A track whose header lost its sample table lists no packet at all: libav
                // opens it and reads nothing of it, and every decoded packet was whole.
                if (timeline && ((video && timeline->isUnreadable(video->source->index)) ||
                                 (audio && timeline->isUnreadable(audio->source->index)))) {
                    throw ConversionError::damagedMedia(source.filename().string());
                }
                // One written without a packet (a sound that ended before the clip began)
                // states nothing and is whole: the file holds no sound to make a sound file of.
                if (timeline && !video && audio && timeline->listsNoPacket(audio->source->index)) {
                    throw ConversionError::noAudioTrack();
                }
                bool whole = true;
                try {
                    whole = OutputVerifier::decodesWhole(source, stop);
                } catch (const quilkit::CancellationError&) {
                    throw ConversionError::cancelled();
                }
                if (!whole) {
                    throw ConversionError::damagedMedia(source.filename().string());
                }
            }
            throw ConversionError::exportFailed(*problem);
        }
        try {
            temporary->commit();
        } catch (const std::system_error& error) {
            throw ConversionError::exportFailed(error.what());
        }
    }
};

AVTranscodePump::AVTranscodePump(FormatInputPtr source, std::filesystem::path output, Container container,
                                 bool optimizeForNetworkUse,
                                 std::vector<std::pair<std::string, std::string>> metadata, double durationSeconds,
                                 ProgressCallback onProgress, std::optional<VideoPart> video,
                                 std::optional<AudioPart> audio)
    : state_(std::make_unique<State>()) {
    LibavRuntime::ensureStarted();
    if (!source) {
        throw std::invalid_argument("AVTranscodePump needs an opened source");
    }
    if (!video && !audio) {
        throw std::invalid_argument("AVTranscodePump needs a video or an audio part");
    }
    auto validIndex = [&](int index) { return index >= 0 && unsigned(index) < source->nb_streams; };
    if ((video && !validIndex(video->streamIndex)) || (audio && !validIndex(audio->streamIndex))) {
        throw std::invalid_argument("AVTranscodePump: stream index out of range");
    }
    State& state = *state_;
    state.input = std::move(source);
    state.output = quilkit::QuilPaths::standardized(output);
    state.container = container;
    state.optimizeForNetworkUse = optimizeForNetworkUse;
    state.durationSeconds = isFinite(durationSeconds) ? std::max(durationSeconds, 0.1) : 1.0;
    state.onProgress = std::move(onProgress);

    AVFormatContext* raw = nullptr;
    const int made = avformat_alloc_output_context2(&raw, nullptr, muxerName(container), nullptr);
    if (made < 0 || !raw) {
        throw ConversionError::exportFailed(LibavError(made < 0 ? made : AVERROR(ENOMEM), "create writer").what());
    }
    state.muxer.reset(raw);
    for (const auto& [key, value] : metadata) {
        if (av_dict_set(&state.muxer->metadata, key.c_str(), value.c_str(), 0) < 0) {
            throw std::bad_alloc();
        }
    }
    if (video) {
        state.buildVideo(*video);
    }
    if (audio) {
        state.buildAudio(*audio);
    }
    // The demuxer skips what nobody decodes (a video's picture when only its sound is wanted).
    for (unsigned index = 0; index < state.input->nb_streams; ++index) {
        AVStream* stream = state.input->streams[index];
        const bool used = (state.video && state.video->source == stream) || (state.audio && state.audio->source == stream);
        if (!used) {
            stream->discard = AVDISCARD_ALL;
        }
    }
}

AVTranscodePump::~AVTranscodePump() = default;

void AVTranscodePump::cancel() noexcept { cancelRequested_.store(true); }

std::filesystem::path AVTranscodePump::run(std::stop_token stop) {
    State& state = *state_;
    if (state.ran) {
        throw std::logic_error("AVTranscodePump::run may be called only once");
    }
    state.ran = true;
    state.cancelRequested = &cancelRequested_;
    std::stop_callback onStop(stop, [this] { cancel(); });
    auto checkCancelled = [&] {
        if (cancelRequested_.load() || stop.stop_requested()) {
            throw ConversionError::cancelled();
        }
    };
    const auto leaveCodecsIfStopped = [&] {
        if (cancelRequested_.load() || stop.stop_requested()) {
            state.closeCodecsInBackground();
        }
    };

    try {
        checkCancelled();
        state.readTimeline(stop);
        state.startWriting();
        state.report(0.02);

        const int videoIndex = state.video ? state.video->source->index : -1;
        const int audioIndex = state.audio ? state.audio->source->index : -1;
        AVPacket* packet = state.packet.get();
        PacketReader reader(*state.input);
        while (true) {
            checkCancelled();
            const int read = reader.read(*packet);
            if (read == AVERROR_EOF) {
                break;
            }
            if (read == AVERROR(EAGAIN)) {
                continue;
            }
            if (read < 0) {
                LibavRuntime::refuseForMemory(read, *state.input);
                // The tracks end here; finishing then reports the failure with libav's words.
                state.readerError = LibavError(read, "read packet").what();
                break;
            }
            if (packet->stream_index == videoIndex) {
                state.decodeVideo(packet);
            } else if (packet->stream_index == audioIndex) {
                state.decodeAudio(packet);
            }
            av_packet_unref(packet);
        }
        if (!state.readerError.empty()) {
            throw ConversionError::exportFailed(state.readerError);
        }
        state.flushAndFinish(cancelRequested_, stop);
        checkCancelled();
        state.finishWriting(stop);
    } catch (const AppendFailure& failure) {
        state.temporary.reset();
        leaveCodecsIfStopped();
        throw ConversionError::exportFailed(failure.detail.empty() ? appendFailedText : failure.detail);
    } catch (const LibavError& error) {
        state.temporary.reset();
        leaveCodecsIfStopped();
        throw ConversionError::exportFailed(error.what());
    } catch (...) {
        state.temporary.reset();
        leaveCodecsIfStopped();
        throw;
    }
    state.report(1.0);
    return state.output;
}

} // namespace quilconvert
