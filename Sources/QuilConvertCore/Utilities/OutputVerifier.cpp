#include "QuilConvertCore/Utilities/OutputVerifier.hpp"

#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/LibavHandles.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace quilconvert {
namespace {

// What we write besides the sources' formats: WebP and GIF pictures, MP3 and the rest.
constexpr const char* outputDemuxers =
    "mov,matroska,webm,avi,mpegts,flv,asf,mpeg,mpegvideo,mp3,aac,wav,w64,flac,aiff,caf,ogg,gif,webp_pipe";

// The longest side a written WebP is decoded at to check it.
constexpr double decodedSideLimit = 2048;

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

FormatInputPtr openOutput(const std::filesystem::path& file) {
    LibavDictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", outputDemuxers);
    const std::string url = "file:" + quilkit::QuilPaths::standardized(file).string();
    AVFormatContext* raw = nullptr;
    LibavError::check(avformat_open_input(&raw, url.c_str(), nullptr, options.address()), "open output");
    return FormatInputPtr(raw);
}

// Whether the container's header already describes `stream` well enough to open its decoder.
bool headerDescribes(const AVFormatContext& input, const AVStream& stream) {
    if (input.ctx_flags & AVFMTCTX_NOHEADER) {
        return false;
    }
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.codec_id == AV_CODEC_ID_NONE) {
        return false;
    }
    return codec.codec_type == AVMEDIA_TYPE_VIDEO ? codec.width > 0 && codec.height > 0
                                                  : codec.sample_rate > 0 && codec.ch_layout.nb_channels > 0;
}

// The wanted stream of an opened output, probed by decoding only when the header leaves it
// vague: probing decodes the first picture, which the check below decodes anyway, and a
// high-bitrate key frame takes a tenth of a second to decode.
int wantedStream(AVFormatContext& input, AVMediaType type) {
    const int index = av_find_best_stream(&input, type, -1, -1, nullptr, 0);
    if (index >= 0 && headerDescribes(input, *input.streams[index])) {
        return index;
    }
    LibavError::check(avformat_find_stream_info(&input, nullptr), "read output");
    return av_find_best_stream(&input, type, -1, -1, nullptr, 0);
}

// Whether `decoder` gives a frame for the packet (or for one of the next ones, which the caller
// sends); decoders with a delay return nothing for their first few packets.
bool receivesFrame(AVCodecContext& decoder, AVFrame& frame) {
    const int received = avcodec_receive_frame(&decoder, &frame);
    if (received >= 0) {
        av_frame_unref(&frame);
        return true;
    }
    return false;
}

// The best stream of `type` that is a real stream, not a cover picture stored as one.
int bestTimedStream(AVFormatContext& input, AVMediaType type) {
    const int index = av_find_best_stream(&input, type, -1, -1, nullptr, 0);
    if (index < 0 || (input.streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        return -1;
    }
    return index;
}

// Collects each stream's span from the packets read, in the stream's own time base.
class SpanMeter {
public:
    explicit SpanMeter(const AVFormatContext& input) : input_(input), ticks_(input.nb_streams) {}

    void add(const AVPacket& packet) {
        if (packet.stream_index < 0 || std::size_t(packet.stream_index) >= ticks_.size()) {
            return;
        }
        // Packets an edit list leaves out are decoded only to reach the first one shown (an MP4
        // cut without re-encoding keeps the frames back to its key frame); they are never played.
        if (packet.flags & AV_PKT_FLAG_DISCARD) {
            return;
        }
        const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (time == AV_NOPTS_VALUE) {
            return;
        }
        const std::int64_t end = time + std::max<std::int64_t>(0, packet.duration);
        auto& ticks = ticks_[std::size_t(packet.stream_index)];
        ticks = ticks ? std::pair(std::min(ticks->first, time), std::max(ticks->second, end)) : std::pair(time, end);
    }

    std::optional<OutputVerifier::Span> span(int index) const {
        if (index < 0 || std::size_t(index) >= ticks_.size() || !ticks_[std::size_t(index)]) {
            return std::nullopt;
        }
        const double unit = av_q2d(input_.streams[index]->time_base);
        const auto& [first, end] = *ticks_[std::size_t(index)];
        const OutputVerifier::Span result{double(first) * unit, double(end) * unit};
        if (!std::isfinite(result.start) || !std::isfinite(result.end)) {
            return std::nullopt;
        }
        return result;
    }

private:
    const AVFormatContext& input_;
    std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> ticks_;
};

// Where the streams that have packets say they end, each by its own stated length; nothing
// when one of them states none (a Matroska file states only the file's).
std::optional<double> statedStreamsEnd(const AVFormatContext& input, const OutputVerifier::SourceTimeline& timeline) {
    std::optional<double> end;
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        if (!timeline.streams[index]) {
            continue;
        }
        const AVStream& stream = *input.streams[index];
        if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0) {
            return std::nullopt;
        }
        const double unit = av_q2d(stream.time_base);
        const double start = stream.start_time == AV_NOPTS_VALUE ? 0 : double(stream.start_time) * unit;
        const double streamEnd = start + double(stream.duration) * unit;
        if (!std::isfinite(streamEnd)) {
            return std::nullopt;
        }
        end = end ? std::max(*end, streamEnd) : streamEnd;
    }
    return end;
}

// Reads every packet of an opened source. A read error ends the file where it stands; what the
// file stated it would hold beyond that counts as missing.
OutputVerifier::SourceTimeline timelineOf(AVFormatContext& input, const std::stop_token& stop) {
    SpanMeter meter(input);
    const PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    for (std::uint64_t count = 0; av_read_frame(&input, packet.get()) >= 0; ++count) {
        meter.add(*packet);
        av_packet_unref(packet.get());
        if (count % 256 == 0) {
            quilkit::checkCancellation(stop);
        }
    }
    OutputVerifier::SourceTimeline timeline;
    std::optional<double> lastEnd;
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        const std::optional<OutputVerifier::Span> span = meter.span(int(index));
        timeline.streams.push_back(span);
        if (span) {
            lastEnd = lastEnd ? std::max(*lastEnd, span->end) : span->end;
        }
    }
    const bool statesLength = input.duration != AV_NOPTS_VALUE && input.duration > 0 &&
                              input.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    if (statesLength && lastEnd) {
        const double start = input.start_time == AV_NOPTS_VALUE ? 0 : double(input.start_time) / AV_TIME_BASE;
        double statedEnd = start + double(input.duration) / AV_TIME_BASE;
        // Where every stream states its own length as well (an MP4's sample tables, which list
        // each packet), a longer length in the file's header is only a header that lies: the
        // packets it speaks of are listed nowhere, so none can be missing.
        if (const std::optional<double> streamsEnd = statedStreamsEnd(input, timeline)) {
            statedEnd = std::min(statedEnd, *streamsEnd);
        }
        if (std::isfinite(statedEnd) && statedEnd > *lastEnd) {
            timeline.missingSeconds = statedEnd - *lastEnd;
        }
    }
    return timeline;
}

} // namespace

std::optional<double> OutputVerifier::SourceTimeline::expectedSeconds(int index) const {
    if (index < 0 || std::size_t(index) >= streams.size() || !streams[std::size_t(index)]) {
        return std::nullopt;
    }
    return streams[std::size_t(index)]->seconds() + missingSeconds;
}

std::optional<std::string> OutputVerifier::pictureProblem(const std::filesystem::path& file) {
    VipsRuntime::ensureStarted();
    std::error_code sizeError;
    if (std::filesystem::file_size(file, sizeError) == 0 || sizeError) {
        return std::string("the written file is empty");
    }
    // A WebP file states its own length in its RIFF header, written last: a file the disk cut
    // off, or whose writer never finished, disagrees with it.
    bool webp = false;
    if (std::ifstream in{file, std::ios::binary}) {
        unsigned char header[12] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        webp = in && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WEBP", 4) == 0;
        if (webp) {
            const std::uintmax_t stated = header[4] | (header[5] << 8) | (header[6] << 16) |
                                          (static_cast<std::uintmax_t>(header[7]) << 24);
            if (stated + 8 != std::filesystem::file_size(file, sizeError)) {
                return std::string("the written picture is incomplete");
            }
        }
    }
    try {
        // Every page, decoded to the end: a truncated or damaged file fails here (the watch
        // keeps libvips from losing the decoder's error on a small picture).
        const quilimage::VipsDecodeWatch decoding;
        vips::VOption* options = vips::VImage::option()->set("n", -1)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
        if (webp) {
            // libwebp decodes a whole frame at once: 1 GB for 16000x16000. Decoded scaled down,
            // every byte of the frame is still decoded, into a picture of a few MB.
            const vips::VImage header = vips::VImage::new_from_file(file.c_str());
            const int pageHeight = vips_image_get_page_height(header.get_image());
            const double side = std::max(header.width(), pageHeight);
            if (side > decodedSideLimit) {
                options->set("scale", decodedSideLimit / side);
            }
        }
        decoding.watched(vips::VImage::new_from_file(file.c_str(), options)).avg();
        decoding.check();
    } catch (const vips::VError& error) {
        vips_error_clear();
        return "the written picture does not read back (" + std::string(error.what()) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> OutputVerifier::writtenStillProblem(const std::filesystem::path& file) {
    VipsRuntime::ensureStarted();
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    if (sizeError || size == 0) {
        return std::string("the written file is empty");
    }
    std::ifstream in{file, std::ios::binary};
    unsigned char head[8] = {};
    unsigned char tail[12] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const bool isJPEG = in && head[0] == 0xFF && head[1] == 0xD8;
    const bool isPNG = in && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (isJPEG || isPNG) {
        const std::streamoff tailLength = isJPEG ? 2 : 12;
        if (size < std::uintmax_t(tailLength) + 8) {
            return std::string("the written picture is incomplete");
        }
        in.seekg(-tailLength, std::ios::end);
        in.read(reinterpret_cast<char*>(tail), tailLength);
        static constexpr unsigned char pngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        const bool closed = isJPEG ? (tail[0] == 0xFF && tail[1] == 0xD9) : std::memcmp(tail, pngEnd, 12) == 0;
        if (!in || !closed) {
            return std::string("the written picture is incomplete");
        }
    }
    try {
        const vips::VImage image = vips::VImage::new_from_file(file.c_str(), vips::VImage::option()->set("fail", true));
        if (image.width() < 1 || image.height() < 1) {
            return std::string("the written picture has no pixels");
        }
    } catch (const vips::VError& error) {
        vips_error_clear();
        return "the written picture does not read back (" + std::string(error.what()) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> OutputVerifier::problem(const std::filesystem::path& file, StreamKind kind,
                                                   std::optional<double> expectedSeconds) {
    ExpectedLengths expected;
    (kind == StreamKind::video ? expected.video : expected.audio) = expectedSeconds;
    return problem(file, kind, expected);
}

std::optional<std::string> OutputVerifier::problem(const std::filesystem::path& file, StreamKind kind,
                                                   const ExpectedLengths& expected) {
    LibavRuntime::ensureStarted();
    const char* kindName = kind == StreamKind::video ? "video" : "audio";
    std::error_code sizeError;
    if (std::filesystem::file_size(file, sizeError) == 0 || sizeError) {
        return std::string("the written file is empty");
    }
    FormatInputPtr input;
    const AVMediaType type = kind == StreamKind::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    int index = -1;
    try {
        input = openOutput(file);
        index = wantedStream(*input, type);
    } catch (const LibavError& error) {
        return std::string("the written file does not read back (") + error.what() + ")";
    }
    if (index < 0) {
        return std::string("the written file has no ") + kindName + " stream";
    }
    AVStream& stream = *input->streams[index];
    CodecContextPtr decoder;
    try {
        decoder = LibavRuntime::openDecoder(stream, 1);
    } catch (const std::exception& error) {
        return std::string("the written ") + kindName + " stream cannot be decoded (" + error.what() + ")";
    }

    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        throw std::bad_alloc();
    }
    bool decoded = false;
    SpanMeter meter(*input);
    int readError = 0;
    while (true) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read < 0) {
            readError = read == AVERROR_EOF ? 0 : read;
            break;
        }
        meter.add(*packet);
        if (packet->stream_index == index) {
            if (!decoded && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
                decoded = receivesFrame(*decoder, *frame);
                if (!decoded && (packet->flags & AV_PKT_FLAG_KEY)) {
                    // A decoder that reorders holds a key frame back for the frames after it;
                    // draining hands it out now instead of after decoding those too.
                    avcodec_send_packet(decoder.get(), nullptr);
                    decoded = receivesFrame(*decoder, *frame);
                    if (!decoded) {
                        avcodec_flush_buffers(decoder.get()); // takes packets again
                    }
                }
            }
        }
        av_packet_unref(packet.get());
    }
    if (!decoded) {
        // A decoder with a delay hands out its first frame only when drained.
        avcodec_send_packet(decoder.get(), nullptr);
        decoded = receivesFrame(*decoder, *frame);
    }
    if (readError != 0) {
        return "the written file is damaged (" + LibavError::message(readError) + ")";
    }
    if (!decoded) {
        return std::string("the first ") + (kind == StreamKind::video ? "frame" : "audio frame") +
               " of the written file does not decode";
    }
    // Each stream against the same stream of the source: a picture that ends before the sound
    // (or starts after it) does so in the source too, and the file's own length says nothing of it.
    for (const StreamKind each : {kind, kind == StreamKind::video ? StreamKind::audio : StreamKind::video}) {
        const std::optional<double>& wanted = each == StreamKind::video ? expected.video : expected.audio;
        const int at = each == kind ? index
                                    : bestTimedStream(*input, each == StreamKind::video ? AVMEDIA_TYPE_VIDEO
                                                                                        : AVMEDIA_TYPE_AUDIO);
        const std::optional<Span> span = meter.span(at);
        if (!wanted || *wanted <= 0 || !span) {
            continue;
        }
        if (span->seconds() < *wanted * minimumDurationShare - 0.5) {
            const std::string what = each == kind ? "the written file" : std::string("the written file's ") +
                                                                             (each == StreamKind::video ? "video" : "audio");
            return what + " lasts " + seconds(span->seconds()) + " of " + seconds(*wanted);
        }
    }
    return std::nullopt;
}

std::optional<OutputVerifier::SourceTimeline> OutputVerifier::sourceTimeline(const std::filesystem::path& source,
                                                                             std::stop_token stop) {
    try {
        const FormatInputPtr input = LibavRuntime::openLocalInput(source);
        return timelineOf(*input, stop);
    } catch (const LibavError&) {
        return std::nullopt;
    }
}

OutputVerifier::ExpectedLengths OutputVerifier::sourceLengths(const std::filesystem::path& source,
                                                              std::stop_token stop) {
    try {
        const FormatInputPtr input = LibavRuntime::openLocalInput(source);
        const int video = bestTimedStream(*input, AVMEDIA_TYPE_VIDEO);
        const int audio = bestTimedStream(*input, AVMEDIA_TYPE_AUDIO);
        const SourceTimeline timeline = timelineOf(*input, stop);
        return {.video = timeline.expectedSeconds(video), .audio = timeline.expectedSeconds(audio)};
    } catch (const LibavError&) {
        return {};
    }
}

std::optional<double> OutputVerifier::sourceDuration(const std::filesystem::path& source, StreamKind kind) {
    const ExpectedLengths lengths = sourceLengths(source);
    return kind == StreamKind::video ? lengths.video : lengths.audio;
}

} // namespace quilconvert
