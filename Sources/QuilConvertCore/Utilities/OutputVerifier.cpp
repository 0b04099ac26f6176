#include "QuilConvertCore/Utilities/OutputVerifier.hpp"

#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/LibavHandles.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace quilconvert {
namespace {

// What we write besides the sources' formats: WebP and GIF pictures, MP3 and the rest.
constexpr const char* outputDemuxers =
    "mov,matroska,webm,avi,mpegts,flv,asf,mpeg,mpegvideo,mp3,aac,wav,w64,flac,aiff,caf,ogg,gif,webp_pipe";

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

} // namespace

std::optional<std::string> OutputVerifier::pictureProblem(const std::filesystem::path& file) {
    VipsRuntime::ensureStarted();
    std::error_code sizeError;
    if (std::filesystem::file_size(file, sizeError) == 0 || sizeError) {
        return std::string("the written file is empty");
    }
    // A WebP file states its own length in its RIFF header, written last: a file the disk cut
    // off, or whose writer never finished, disagrees with it.
    if (std::ifstream in{file, std::ios::binary}) {
        unsigned char header[12] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        if (in && std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WEBP", 4) == 0) {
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
        decoding
            .watched(vips::VImage::new_from_file(
                file.c_str(), vips::VImage::option()->set("n", -1)->set("fail_on", VIPS_FAIL_ON_TRUNCATED)))
            .avg();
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
    std::int64_t firstTime = AV_NOPTS_VALUE;
    std::int64_t endTime = AV_NOPTS_VALUE;
    int readError = 0;
    while (true) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read < 0) {
            readError = read == AVERROR_EOF ? 0 : read;
            break;
        }
        if (packet->stream_index == index) {
            const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time != AV_NOPTS_VALUE) {
                firstTime = firstTime == AV_NOPTS_VALUE ? time : std::min(firstTime, time);
                endTime = endTime == AV_NOPTS_VALUE ? time + packet->duration : std::max(endTime, time + packet->duration);
            }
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
    if (expectedSeconds && *expectedSeconds > 0 && firstTime != AV_NOPTS_VALUE) {
        const double lasting = static_cast<double>(endTime - firstTime) * av_q2d(stream.time_base);
        if (lasting < *expectedSeconds * minimumDurationShare - 0.5) {
            return "the written file lasts " + seconds(lasting) + " of " + seconds(*expectedSeconds);
        }
    }
    return std::nullopt;
}

std::optional<double> OutputVerifier::sourceDuration(const std::filesystem::path& source, StreamKind kind) {
    try {
        const FormatInputPtr input = LibavRuntime::openLocalInput(source);
        if (input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
            return std::nullopt;
        }
        const AVMediaType type = kind == StreamKind::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        const int index = av_find_best_stream(input.get(), type, -1, -1, nullptr, 0);
        if (index < 0) {
            return std::nullopt;
        }
        double value = 0;
        const AVStream& stream = *input->streams[index];
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
            value = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
        } else if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
            value = static_cast<double>(input->duration) / AV_TIME_BASE;
        }
        return std::isfinite(value) && value > 0 ? std::optional(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace quilconvert
