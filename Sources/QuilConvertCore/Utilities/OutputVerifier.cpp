#include "QuilConvertCore/Utilities/OutputVerifier.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ByteOrder.hpp"
#include "QuilConvertCore/Utilities/FragmentedMP4.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/LibavHandles.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/PacketReader.hpp"
#include "QuilConvertCore/Utilities/SoundTrack.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <vips/vips8>
#include <webp/decode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace quilconvert {
namespace {

// What we write besides the sources' formats: WebP and GIF pictures, MP3 and the rest.
constexpr const char* outputDemuxers =
    "mov,matroska,webm,avi,mpegts,flv,asf,mpeg,mpegvideo,mp3,aac,wav,w64,flac,aiff,caf,ogg,gif,webp_pipe";

// The longest side a written WebP is decoded at to check it.
constexpr double decodedSideLimit = 2048;

// The longest a whole file's header is believed to hold its last picture past that picture's
// packet. A slide held to the end lasts seconds or minutes; a stated length of thousands of
// years would have ffmpeg repeat the picture without end, and no reader holds it at all.
constexpr double longestHeldPastPacketsSeconds = 3600;

// An animated WebP whose frames are each decoded once, in file order: what is wrong with it, an
// empty string when every frame decodes whole, or nothing when it is no animation this reads
// (then libvips reads it). libwebp's demuxer, under libvips' loader, finds each frame by walking
// its list from the first, so 10^5 frames took minutes to read back; this pass takes a second.
// Frames are only decoded, not laid on the canvas: what is checked is that each is whole and lies
// on the canvas, as the demuxer checks.
std::optional<std::string> animatedWebPProblem(const std::filesystem::path& file, const std::stop_token& stop) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 30 || std::memcmp(data + 12, "VP8X", 4) != 0 || !(data[20] & 0x02)) {
        return std::nullopt;
    }
    const std::uint32_t canvasWidth = littleEndian(data + 24, 3) + 1;
    const std::uint32_t canvasHeight = littleEndian(data + 27, 3) + 1;
    // A large canvas is decoded scaled down, as libvips does it.
    if (std::max(canvasWidth, canvasHeight) > decodedSideLimit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> pixels;
    std::size_t frames = 0;
    for (std::size_t at = 12; at < size;) {
        if (size - at < 8) {
            return std::string("the written picture is incomplete");
        }
        const std::uint32_t length = littleEndian(data + at + 4, 4);
        const std::size_t body = at + 8;
        if (length > size - body) {
            return std::string("the written picture is incomplete");
        }
        if (std::memcmp(data + at, "ANMF", 4) == 0) {
            quilkit::checkCancellation(stop);
            if (length < 16) {
                return std::string("the written picture does not read back (a frame without a picture)");
            }
            const std::uint32_t x = 2 * littleEndian(data + body, 3);
            const std::uint32_t y = 2 * littleEndian(data + body + 3, 3);
            const std::uint32_t width = littleEndian(data + body + 6, 3) + 1;
            const std::uint32_t height = littleEndian(data + body + 9, 3) + 1;
            if (x + width > canvasWidth || y + height > canvasHeight) {
                return std::string("the written picture does not read back (a frame beyond the canvas)");
            }
            const unsigned char* frame = data + body + 16;
            const std::size_t frameSize = length - 16;
            int decodedWidth = 0, decodedHeight = 0;
            pixels.resize(std::size_t{width} * height * 4);
            if (!WebPGetInfo(frame, frameSize, &decodedWidth, &decodedHeight) ||
                std::uint32_t(decodedWidth) != width || std::uint32_t(decodedHeight) != height ||
                !WebPDecodeRGBAInto(frame, frameSize, pixels.data(), pixels.size(), int(width) * 4)) {
                return "the written picture does not read back (frame " + std::to_string(frames + 1) +
                       " does not decode)";
            }
            ++frames;
        }
        at = body + length + (length & 1);
    }
    if (frames == 0) {
        return std::string("the written picture does not read back (an animation without frames)");
    }
    return std::string();
}

std::string seconds(double value, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f s", decimals, value);
    return text;
}

FormatInputPtr openOutput(const std::filesystem::path& file) {
    LibavDictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", outputDemuxers);
    const std::string url = "file:" + quilkit::QuilPaths::standardized(file).string();
    // An MP3 has no signature of its own, only frame headers: a file of two or three frames of
    // near silence scores as high as H.263 in libav's probe, which then names neither. We wrote
    // the file, so its demuxer is known; every other container we write says what it is.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const AVInputFormat* demuxer = extension == ".mp3" ? av_find_input_format("mp3") : nullptr;
    AVFormatContext* raw = nullptr;
    LibavError::check(avformat_open_input(&raw, url.c_str(), demuxer, options.address()), "open output");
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
    explicit SpanMeter(const AVFormatContext& input)
        : input_(input), ticks_(input.nb_streams), last_(input.nb_streams), latest_(input.nb_streams),
          steps_(input.nb_streams, 0), untimed_(input.nb_streams, true), counts_(input.nb_streams, 0),
          soundEnd_(input.nb_streams) {}

    void add(const AVPacket& packet) {
        if (packet.stream_index < 0 || std::size_t(packet.stream_index) >= ticks_.size()) {
            return;
        }
        // Packets an edit list leaves out are decoded only to reach the first one shown (an MP4
        // cut without re-encoding keeps the frames back to its key frame); they are never played.
        if (packet.flags & AV_PKT_FLAG_DISCARD) {
            return;
        }
        const auto index = std::size_t(packet.stream_index);
        std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (time == AV_NOPTS_VALUE) {
            // A stream without a single time stamp (an MPEG program stream whose packets carry
            // none) plays its packets one after another, each for its stated length, as the
            // decoders take it.
            if (!untimed_[index] || packet.duration <= 0) {
                return;
            }
            time = ticks_[index] ? ticks_[index]->second : 0;
        } else if (untimed_[index]) {
            // Time stamps after all: they alone say where the stream lies.
            untimed_[index] = false;
            ticks_[index].reset();
            last_[index].reset();
            latest_[index].reset();
            steps_[index] = 0;
            counts_[index] = 0;
            soundEnd_[index].reset();
        }
        // libavformat's Ogg reader holds a packet's length in 32 unsigned bits: a last Vorbis
        // packet trimmed by more than it holds, as encoders end a stream, comes as nearly 2^32
        // ticks (a day or more) where it lasts nothing.
        const std::int64_t duration =
            packet.duration > INT32_MAX && packet.duration <= UINT32_MAX ? 0 : std::max<std::int64_t>(0, packet.duration);
        // A time and a length as the file states them, anywhere in 64 bits: summed and compared
        // at the limits instead of wrapping round, so a time near the end of the range cannot
        // make a span end before it starts.
        const std::int64_t end = av_sat_add64(time, duration);
        auto& ticks = ticks_[std::size_t(packet.stream_index)];
        ticks = ticks ? std::pair(std::min(ticks->first, time), std::max(ticks->second, end)) : std::pair(time, end);
        auto& latest = latest_[std::size_t(packet.stream_index)];
        latest = latest ? std::max(*latest, time) : time;
        if (packet.pos >= 0 && packet.size > 0) {
            // A step forward of a sound's clock by more than a second and at most an hour, from
            // where its last packet ended to where this one starts. Beside a picture such a step
            // is filled with silence: a longer one stays the file's damage, as ever.
            const std::optional<std::pair<std::int64_t, std::int64_t>>& before = soundEnd_[index];
            const double step = before ? double(av_sat_sub64(time, before->first)) *
                                             av_q2d(input_.streams[index]->time_base)
                                       : 0;
            if (before && input_.streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && step > 1.0 &&
                step <= OutputVerifier::longestPauseSeconds) {
                jumps_.push_back(Jump{.stream = packet.stream_index, .fromByte = before->second, .toByte = packet.pos,
                                      .ticks = av_sat_sub64(time, before->first)});
            }
            bytes_.emplace_back(packet.pos, packet.pos + packet.size);
            sorted_ = false;
            soundEnd_[index] = std::pair(av_sat_add64(time, duration), packet.pos + packet.size);
        }
        auto& last = last_[std::size_t(packet.stream_index)];
        const std::int64_t step = std::max<std::int64_t>(duration, last ? av_sat_sub64(time, *last) : 0);
        auto& longest = steps_[std::size_t(packet.stream_index)];
        longest = std::max(longest, step);
        last = time;
        ++counts_[index];
    }

    // The longest step of the sound and picture streams, in seconds.
    double longestStep() const {
        double longest = 0;
        for (unsigned index = 0; index < input_.nb_streams; ++index) {
            const AVStream& stream = *input_.streams[index];
            const AVMediaType type = stream.codecpar->codec_type;
            if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
                (stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                continue;
            }
            const double seconds = double(steps_[index]) * av_q2d(stream.time_base);
            if (std::isfinite(seconds)) {
                longest = std::max(longest, seconds);
            }
        }
        return longest;
    }

    std::optional<OutputVerifier::Span> span(int index) const {
        if (index < 0 || std::size_t(index) >= ticks_.size() || !ticks_[std::size_t(index)]) {
            return std::nullopt;
        }
        const AVStream& stream = *input_.streams[index];
        const double unit = av_q2d(stream.time_base);
        auto [first, end] = *ticks_[std::size_t(index)];
        // libavformat gives a Vorbis packet in Ogg the time its page's end position less the
        // lengths of the page's packets, and counts an empty packet among them as long as the
        // next: a page of many empty packets puts its first ones seconds before the stream,
        // which its reader starts no earlier than zero all the same. Sound plays from where the
        // reader starts it.
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream.start_time != AV_NOPTS_VALUE &&
            stream.start_time > first) {
            first = std::min(stream.start_time, end);
        }
        const OutputVerifier::Span result{double(first) * unit, double(end) * unit};
        if (!std::isfinite(result.start) || !std::isfinite(result.end)) {
            return std::nullopt;
        }
        return result;
    }

    // How much of stream `index`'s span, in seconds, lies in steps of its clock over which no
    // byte of the file is missing: the packets on either side of the step lie next to each other,
    // or the bytes between them are other streams' packets (a recording's clock that jumped, not
    // sound that was lost). Only steps of a sound stream of more than a second count. An Ogg
    // packet tells only where its page starts, so a step there never counts.
    double pausedSeconds(int index) {
        double paused = 0;
        for (const Jump& jump : jumps_) {
            if (jump.stream == index && nothingMissingBetween(jump.fromByte, jump.toByte)) {
                paused += double(jump.ticks) * av_q2d(input_.streams[index]->time_base);
            }
        }
        return std::isfinite(paused) ? paused : 0;
    }

    // The span of a stream shared among its packets, in seconds: about a frame's length.
    std::optional<double> averageStep(int index) const {
        if (index < 0 || std::size_t(index) >= ticks_.size() || !ticks_[std::size_t(index)] ||
            counts_[std::size_t(index)] == 0) {
            return std::nullopt;
        }
        const auto& [first, end] = *ticks_[std::size_t(index)];
        const double seconds = double(av_sat_sub64(end, first)) * av_q2d(input_.streams[index]->time_base) /
                               double(counts_[std::size_t(index)]);
        return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
    }

    // How long stream `index`'s last picture is shown, in seconds: from the latest time a packet
    // starts at to the end of the stream.
    std::optional<double> lastShown(int index) const {
        if (index < 0 || std::size_t(index) >= ticks_.size() || !ticks_[std::size_t(index)] ||
            !latest_[std::size_t(index)]) {
            return std::nullopt;
        }
        const double seconds = double(av_sat_sub64(ticks_[std::size_t(index)]->second, *latest_[std::size_t(index)])) *
                               av_q2d(input_.streams[index]->time_base);
        return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
    }

private:
    // Whether the file's bytes from `from` to `to` are all packets read, but for a container's
    // framing between them (a Matroska cluster's and block's headers).
    bool nothingMissingBetween(std::int64_t from, std::int64_t to) {
        constexpr std::int64_t framing = 64;
        // A packet placed before the end of the one before it (an Ogg packet tells only where
        // its page starts) says nothing of the bytes between them.
        if (to < from) {
            return false;
        }
        if (!sorted_) {
            std::sort(bytes_.begin(), bytes_.end());
            sorted_ = true;
        }
        std::int64_t reached = from;
        for (auto at = std::lower_bound(bytes_.begin(), bytes_.end(), std::pair(from, std::int64_t{0}));
             at != bytes_.end() && at->first < to; ++at) {
            if (at->first > reached + framing) {
                return false;
            }
            reached = std::max(reached, at->second);
        }
        return to - reached <= framing;
    }

    struct Jump {
        int stream = -1;
        std::int64_t fromByte = 0; // where the packet before the step ends in the file
        std::int64_t toByte = 0;   // where the packet after it starts
        std::int64_t ticks = 0;    // how far the clock steps past the packet before
    };

    const AVFormatContext& input_;
    std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> ticks_;
    std::vector<std::optional<std::int64_t>> last_;
    std::vector<std::optional<std::int64_t>> latest_; // the latest time a packet starts at
    std::vector<std::int64_t> steps_;
    std::vector<bool> untimed_; // no packet of the stream has had a time stamp yet
    std::vector<std::int64_t> counts_; // timed packets measured
    // Each stream's last packet's end, on its clock and in the file.
    std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> soundEnd_;
    std::vector<std::pair<std::int64_t, std::int64_t>> bytes_; // where each packet lies in the file
    bool sorted_ = true;
    std::vector<Jump> jumps_;
};

// The seconds of sound a WAV file's data chunk states it holds. libav measures a WAV whose data
// runs past the file's end from the file's size, which is the cut length; the header still
// states the whole. Absent where the header states nothing: a recorder still writing leaves the
// size 0 or 0xFFFFFFFF, a writer that cannot seek back to it (onto a pipe, a telephone's
// recorder) leaves a placeholder just under 2 GiB (0x7FFFF000 and up), and RF64 keeps it
// elsewhere.
std::optional<double> statedWAVSeconds(std::ifstream& in) {
    unsigned char riff[12] = {};
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::uint32_t bytesPerSecond = 0;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char header[8] = {};
        if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
            return std::nullopt;
        }
        const std::uint32_t size = littleEndian(header + 4, 4);
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            unsigned char format[16] = {};
            if (!in.read(reinterpret_cast<char*>(format), sizeof format)) {
                return std::nullopt;
            }
            bytesPerSecond = littleEndian(format + 8, 4);
            in.seekg(std::streamoff(size) - 16 + (size & 1), std::ios::cur);
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (size == 0 || size >= 0x7FFFF000 || bytesPerSecond == 0) {
                return std::nullopt;
            }
            return double(size) / bytesPerSecond;
        } else {
            in.seekg(std::streamoff(size) + (size & 1), std::ios::cur);
        }
    }
    return std::nullopt;
}

// The same for a CAF file of fixed-size packets (PCM): its data chunk's size, -1 while a
// recorder still writes.
std::optional<double> statedCAFSeconds(std::ifstream& in) {
    unsigned char head[8] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "caff", 4) != 0) {
        return std::nullopt;
    }
    double packetsPerSecond = 0;
    std::uint32_t bytesPerPacket = 0;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char header[12] = {};
        if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
            return std::nullopt;
        }
        const auto size = std::int64_t(bigEndian(header + 4, 8));
        if (std::memcmp(header, "desc", 4) == 0 && size >= 32) {
            unsigned char description[32] = {};
            if (!in.read(reinterpret_cast<char*>(description), sizeof description)) {
                return std::nullopt;
            }
            double sampleRate = 0;
            const std::uint64_t rateBits = bigEndian(description, 8);
            std::memcpy(&sampleRate, &rateBits, sizeof sampleRate);
            bytesPerPacket = std::uint32_t(bigEndian(description + 16, 4));
            const auto framesPerPacket = std::uint32_t(bigEndian(description + 20, 4));
            packetsPerSecond = framesPerPacket > 0 && std::isfinite(sampleRate) ? sampleRate / framesPerPacket : 0;
            in.seekg(size - 32, std::ios::cur);
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The data starts with a four-byte edit count.
            if (size <= 4 || bytesPerPacket == 0 || !(packetsPerSecond > 0)) {
                return std::nullopt;
            }
            return double(size - 4) / bytesPerPacket / packetsPerSecond;
        } else if (size < 0) {
            return std::nullopt;
        } else {
            in.seekg(size, std::ios::cur);
        }
    }
    return std::nullopt;
}

// Whether an MP3's header that states its frame count (Xing, Info or VBRI) also states a byte
// count the file falls short of. The frame count alone decides nothing: a file an editor cut
// to length or joined keeps its first part's count, and plays whole; only missing bytes show
// a file cut off.
bool mp3HeaderStatesMissingBytes(std::ifstream& in, std::uintmax_t fileSize) {
    unsigned char id3[10] = {};
    std::uint64_t frameStart = 0;
    if (in.read(reinterpret_cast<char*>(id3), sizeof id3) && std::memcmp(id3, "ID3", 3) == 0) {
        frameStart = 10 + (std::uint64_t(id3[6] & 0x7F) << 21 | std::uint64_t(id3[7] & 0x7F) << 14 |
                           std::uint64_t(id3[8] & 0x7F) << 7 | std::uint64_t(id3[9] & 0x7F));
        frameStart += (id3[5] & 0x10) ? 10 : 0; // a footer
    }
    in.clear();
    in.seekg(std::streamoff(frameStart));
    unsigned char frame[200] = {};
    in.read(reinterpret_cast<char*>(frame), sizeof frame);
    const std::size_t length = std::size_t(in.gcount());
    for (std::size_t at = 4; at + 16 <= length; ++at) {
        std::optional<std::uint64_t> statedBytes;
        if (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0) {
            const std::uint64_t flags = bigEndian(frame + at + 4, 4);
            if ((flags & 0x2) == 0) {
                return false;
            }
            statedBytes = bigEndian(frame + at + ((flags & 0x1) ? 12 : 8), 4);
        } else if (std::memcmp(frame + at, "VBRI", 4) == 0) {
            statedBytes = bigEndian(frame + at + 10, 4);
        }
        if (statedBytes) {
            return frameStart + *statedBytes > fileSize;
        }
    }
    return false;
}

// Whether a FLAC file's stream information states more samples than its bytes could hold. Every
// frame takes at least 8 bytes (its header, a subframe and its checksum) for at most 65535
// samples, so such a count is a header that lies, not a file cut off: the stream holds what it
// holds, as a stream stating no count does.
bool flacStatesMoreThanItsBytesHold(std::ifstream& in, std::uintmax_t fileSize) {
    unsigned char id3[10] = {};
    std::uint64_t start = 0;
    if (in.read(reinterpret_cast<char*>(id3), sizeof id3) && std::memcmp(id3, "ID3", 3) == 0) {
        start = 10 + (std::uint64_t(id3[6] & 0x7F) << 21 | std::uint64_t(id3[7] & 0x7F) << 14 |
                      std::uint64_t(id3[8] & 0x7F) << 7 | std::uint64_t(id3[9] & 0x7F));
        start += (id3[5] & 0x10) ? 10 : 0; // a footer
    }
    in.clear();
    in.seekg(std::streamoff(start));
    // "fLaC", then the stream information block's header and its 34 bytes
    unsigned char head[42] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "fLaC", 4) != 0 ||
        (head[4] & 0x7F) != 0) {
        return false;
    }
    const std::uint64_t statedSamples = bigEndian(head + 8 + 13, 5) & ((std::uint64_t(1) << 36) - 1);
    return statedSamples / 65535 > fileSize / 8;
}

// Whether an AVI holds its whole index (idx1), which follows its frames inside the first RIFF.
bool aviHoldsItsIndex(std::ifstream& in, std::uintmax_t fileSize) {
    unsigned char riff[12] = {};
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0) {
        return false;
    }
    const std::uint64_t end = std::min<std::uint64_t>(fileSize, 8 + std::uint64_t(littleEndian(riff + 4, 4)));
    std::uint64_t at = 12;
    for (int chunks = 0; chunks < 64 && at + 8 <= end; ++chunks) {
        unsigned char header[8] = {};
        in.seekg(std::streamoff(at));
        if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
            return false;
        }
        const std::uint64_t size = littleEndian(header + 4, 4);
        if (std::memcmp(header, "idx1", 4) == 0) {
            return at + 8 + size <= fileSize;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// The length an AVI's stream headers state, for an AVI without its index: the frames of its
// picture, each one tick of the stream's clock. The index, which libav takes the length from,
// is at the end of the file: a copy cut off anywhere has none, and libav then measures the
// length from the frames left, so the cut copy looked whole. From the file's start; absent for
// an AVI that holds its index, has no picture or no frame count.
std::optional<double> statedAVISeconds(const AVFormatContext& input, std::ifstream& in, std::uintmax_t fileSize) {
    if (aviHoldsItsIndex(in, fileSize)) {
        return std::nullopt;
    }
    const double fileStart = input.start_time == AV_NOPTS_VALUE ? 0 : double(input.start_time) / AV_TIME_BASE;
    std::optional<double> end;
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        const AVStream& stream = *input.streams[index];
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ||
            stream.nb_frames <= 0 || stream.time_base.num <= 0 || stream.time_base.den <= 0) {
            continue;
        }
        const double start = stream.start_time == AV_NOPTS_VALUE ? 0 : double(stream.start_time) * av_q2d(stream.time_base);
        const double streamEnd = start + double(stream.nb_frames) * av_q2d(stream.time_base);
        if (std::isfinite(streamEnd)) {
            end = end ? std::max(*end, streamEnd) : streamEnd;
        }
    }
    if (end) {
        *end -= fileStart;
    }
    return end;
}

// The length a source's header states where libav's own reading of it does not count: the
// whole stated length of a WAV or CAF file libav measured from the file's size, and of an AVI
// measured from its frames, and nothing of an MP3 header whose byte count the file holds, of
// a FLAC sample count its bytes cannot hold, or of an Ogg file. Absent: libav's reading stands.
std::optional<std::optional<double>> ownStatedSeconds(const AVFormatContext& input, const std::filesystem::path& source,
                                                      bool libavStatesLength) {
    const std::string_view format = LibavRuntime::readerName(input);
    // libav takes an Ogg file's length from the last page it finds, so a copy cut off states only
    // what it holds; a longer length is frames a Theora encoder wrote as empty packets, each the
    // frame before again (a screen recording's still screen), which libav's reader drops.
    if (format == "ogg") {
        return std::optional<double>();
    }
    if (format != "wav" && format != "caf" && format != "mp3" && format != "flac" && format != "avi") {
        return std::nullopt;
    }
    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(source, sizeError);
    std::ifstream in{source, std::ios::binary};
    if (sizeError || !in) {
        return std::nullopt;
    }
    if (format == "avi") {
        if (const std::optional<double> stated = statedAVISeconds(input, in, fileSize)) {
            return stated;
        }
        return std::nullopt;
    }
    if (format == "mp3") {
        if (libavStatesLength && !mp3HeaderStatesMissingBytes(in, fileSize)) {
            return std::optional<double>();
        }
        return std::nullopt;
    }
    if (format == "flac") {
        if (libavStatesLength && flacStatesMoreThanItsBytesHold(in, fileSize)) {
            return std::optional<double>();
        }
        return std::nullopt;
    }
    if (libavStatesLength) {
        return std::nullopt;
    }
    return format == "wav" ? statedWAVSeconds(in) : statedCAFSeconds(in);
}

// One EBML number (an element's size) at `in`'s position: its value, or absent where it is
// "unknown" (every value bit set, as a live stream's writer leaves a size it never learns) or
// cannot be read.
std::optional<std::uint64_t> ebmlSize(std::ifstream& in) {
    const int first = in.get();
    if (!in || first == 0) {
        return std::nullopt;
    }
    int length = 1;
    while (!(first & (0x80 >> (length - 1)))) {
        ++length;
    }
    std::uint64_t value = std::uint64_t(first) & (0xFFu >> length);
    bool allSet = value == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
        const int byte = in.get();
        if (!in) {
            return std::nullopt;
        }
        value = value << 8 | std::uint64_t(byte);
        allSet = allSet && byte == 0xFF;
    }
    return allSet ? std::nullopt : std::optional(value);
}

// Whether a Matroska file holds every byte its segment states: written whole by a writer that
// went back to fill in the segment's size. A copy cut off falls short of it; a live stream's
// segment states no size, and says nothing either way.
bool matroskaSegmentIsWhole(const std::filesystem::path& source) {
    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(source, sizeError);
    std::ifstream in{source, std::ios::binary};
    unsigned char id[4] = {};
    if (sizeError || !in.read(reinterpret_cast<char*>(id), 4) || std::memcmp(id, "\x1A\x45\xDF\xA3", 4) != 0) {
        return false;
    }
    const std::optional<std::uint64_t> headerSize = ebmlSize(in);
    if (!headerSize || *headerSize > fileSize) {
        return false;
    }
    in.seekg(std::streamoff(*headerSize), std::ios::cur);
    if (!in.read(reinterpret_cast<char*>(id), 4) || std::memcmp(id, "\x18\x53\x80\x67", 4) != 0) {
        return false;
    }
    const std::optional<std::uint64_t> segmentSize = ebmlSize(in);
    const std::streamoff dataStart = in.tellg();
    return segmentSize && dataStart > 0 && *segmentSize <= fileSize && std::uintmax_t(dataStart) + *segmentSize <= fileSize;
}

// An 8-byte little-endian number of an ASF header.
std::uint64_t asfNumber(const unsigned char* bytes) {
    return std::uint64_t{littleEndian(bytes + 4, 4)} << 32 | littleEndian(bytes, 4);
}

// Whether an ASF (WMV, WMA) file holds every byte its header states: the file properties give
// the whole file's size unless the file was written as a broadcast, and the data object after
// the header states its own. A copy cut off falls short of both.
bool asfFileIsWhole(const std::filesystem::path& source) {
    static constexpr unsigned char headerID[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static constexpr unsigned char filePropertiesID[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // Past the object's id and size: the file's id, its size, then five more numbers to the flags.
    constexpr std::size_t fileSizeAt = 24 + 16;
    constexpr std::size_t flagsAt = fileSizeAt + 6 * 8;
    constexpr std::uint32_t broadcast = 1;
    // Headers run to a few kB; a larger one is left unjudged.
    constexpr std::uint64_t largestHeader = 1 << 20;
    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(source, sizeError);
    std::ifstream in{source, std::ios::binary};
    unsigned char start[30] = {};
    if (sizeError || !in.read(reinterpret_cast<char*>(start), sizeof start) ||
        std::memcmp(start, headerID, sizeof headerID) != 0) {
        return false;
    }
    const std::uint64_t headerSize = asfNumber(start + 16);
    if (headerSize < sizeof start || headerSize > largestHeader || headerSize + 24 > fileSize) {
        return false;
    }
    std::vector<unsigned char> header(headerSize + 24);
    std::memcpy(header.data(), start, sizeof start);
    if (!in.read(reinterpret_cast<char*>(header.data() + sizeof start), std::streamsize(header.size() - sizeof start))) {
        return false;
    }
    bool stated = false;
    for (std::uint64_t at = sizeof start; at + 24 <= headerSize;) {
        const std::uint64_t objectSize = asfNumber(&header[at + 16]);
        if (objectSize < 24 || objectSize > headerSize - at) {
            return false;
        }
        if (std::memcmp(&header[at], filePropertiesID, sizeof filePropertiesID) == 0) {
            if (objectSize < flagsAt + 4 || (littleEndian(&header[at + flagsAt], 4) & broadcast) != 0) {
                return false;
            }
            const std::uint64_t statedSize = asfNumber(&header[at + fileSizeAt]);
            if (statedSize == 0 || statedSize > fileSize) {
                return false;
            }
            stated = true;
        }
        at += objectSize;
    }
    const std::uint64_t dataSize = asfNumber(&header[headerSize + 16]);
    return stated && dataSize >= 24 && dataSize <= fileSize - headerSize;
}

// Whether an AVI file holds every byte its chunks state, its index among them: each RIFF chunk
// (the first, and an OpenDML file's later ones) lies whole in the file, and the first holds its
// frames' list and the index after it. A copy cut off ends inside a chunk and has lost its index.
bool aviFileIsWhole(const std::filesystem::path& source) {
    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(source, sizeError);
    std::ifstream in{source, std::ios::binary};
    if (sizeError || !in) {
        return false;
    }
    unsigned char head[12] = {};
    const auto chunkAt = [&](std::uint64_t at) {
        return static_cast<bool>(in.seekg(std::streamoff(at)) && in.read(reinterpret_cast<char*>(head), sizeof head));
    };
    bool listsFrames = false;
    bool indexed = false;
    std::uint64_t at = 0;
    for (int riff = 0; at + 12 <= fileSize; ++riff) {
        if (!chunkAt(at) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, riff == 0 ? "AVI " : "AVIX", 4) != 0) {
            // What follows the last RIFF chunk (padding, a tool's trailer) is no part of it.
            if (riff == 0) {
                return false;
            }
            break;
        }
        const std::uint64_t end = at + 8 + littleEndian(head + 4, 4);
        if (end > fileSize) {
            return false;
        }
        for (std::uint64_t child = at + 12; riff == 0 && child + 8 <= end;) {
            if (!chunkAt(child)) {
                return false;
            }
            const std::uint64_t size = littleEndian(head + 4, 4);
            if (child + 8 + size > end) {
                return false;
            }
            listsFrames = listsFrames || (std::memcmp(head, "LIST", 4) == 0 && std::memcmp(head + 8, "movi", 4) == 0);
            indexed = indexed || (listsFrames && std::memcmp(head, "idx1", 4) == 0);
            child += 8 + size + (size & 1);
        }
        at = end + (end & 1);
    }
    return listsFrames && indexed;
}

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
OutputVerifier::SourceTimeline timelineOf(AVFormatContext& input, const std::filesystem::path& source,
                                          const std::stop_token& stop) {
    SpanMeter meter(input);
    const PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    std::int64_t readTo = 0;
    int read = 0;
    PacketReader reader(input);
    for (std::uint64_t count = 0; (read = reader.read(*packet)) >= 0; ++count) {
        meter.add(*packet);
        if (packet->pos >= 0 && packet->size > 0) {
            readTo = std::max(readTo, packet->pos + packet->size);
        }
        av_packet_unref(packet.get());
        if (count % 256 == 0) {
            quilkit::checkCancellation(stop);
        }
    }
    // Reading stopped for want of memory says nothing of where the file ends.
    LibavRuntime::refuseForMemory(read, source.filename().string());
    OutputVerifier::SourceTimeline timeline;
    timeline.longestStep = meter.longestStep();
    std::error_code sizeError;
    const std::uintmax_t fileBytes = std::filesystem::file_size(source, sizeError);
    if (!sizeError && readTo > 0) {
        timeline.fileBytes = static_cast<std::int64_t>(fileBytes);
        timeline.unreadBytes = std::max<std::int64_t>(0, timeline.fileBytes - readTo);
    }
    timeline.video = bestTimedStream(input, AVMEDIA_TYPE_VIDEO);
    // libav's choice, unless it holds no packet beside a track that does; where libav finds no
    // sound it can describe (no rate, no channels), none.
    timeline.audio = bestTimedStream(input, AVMEDIA_TYPE_AUDIO);
    if (timeline.audio >= 0) {
        timeline.audio = SoundTrack::chosen(input, timeline.audio,
                                            [&](int index) { return meter.span(index).has_value(); });
    }
    std::optional<double> lastEnd;
    // Only a Matroska track entry states no span of its own: an MP4 track's header does, and one
    // that lost its sample table spans the file as exactly as a track lent the file's span.
    const bool tracksStateNoSpan =
        LibavRuntime::readerName(input).starts_with("matroska");
    bool anyTimed = false;
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        anyTimed = anyTimed || meter.span(int(index));
    }
    // A fragmented MP4's track that no fragment holds is lent the file's span as well; its own
    // boxes say whether it states any sample. Read only where a track without packets asks.
    std::optional<std::vector<std::uint32_t>> writtenEmpty;
    const auto statedWithoutSamples = [&](const AVStream& stream) {
        if (!LibavRuntime::readsAsMovie(input)) {
            return false;
        }
        if (!writtenEmpty) {
            writtenEmpty = FragmentedMP4::tracksWithoutSamples(source);
        }
        return std::find(writtenEmpty->begin(), writtenEmpty->end(), std::uint32_t(stream.id)) != writtenEmpty->end();
    };
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        std::optional<OutputVerifier::Span> span = meter.span(int(index));
        if (span) {
            span->pausedSeconds = std::min(meter.pausedSeconds(int(index)), span->seconds());
        }
        timeline.streams.push_back(span);
        if (span) {
            lastEnd = lastEnd ? std::max(*lastEnd, span->end) : span->end;
        }
        const AVStream& stream = *input.streams[index];
        const AVMediaType type = stream.codecpar->codec_type;
        // libavformat hands a stream that never had a packet, and whose header stated no span,
        // the file's own start and length, taken from the streams that have packets: an empty
        // sound track beside a picture (a Matroska track entry without a block) is whole as
        // written and states nothing. A count of frames, or a span of its own (the only one a
        // file without packets can have), is the header's.
        const bool spansFileOnly =
            tracksStateNoSpan && anyTimed &&
            stream.duration == av_rescale_q(input.duration, AV_TIME_BASE_Q, stream.time_base) &&
            stream.start_time == (input.start_time == AV_NOPTS_VALUE
                                      ? AV_NOPTS_VALUE
                                      : av_rescale_q(input.start_time, AV_TIME_BASE_Q, stream.time_base));
        const bool statesContent =
            stream.nb_frames > 0 || (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && !spansFileOnly);
        if (!span && statesContent && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) &&
            !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC) && !(anyTimed && statedWithoutSamples(stream))) {
            timeline.unreadableStreams.push_back(int(index));
        }
    }
    const bool statesLength = input.duration != AV_NOPTS_VALUE && input.duration > 0 &&
                              input.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    const double start = input.start_time == AV_NOPTS_VALUE ? 0 : double(input.start_time) / AV_TIME_BASE;
    std::optional<double> statedEnd;
    if (const auto own = ownStatedSeconds(input, source, statesLength)) {
        if (*own) {
            statedEnd = start + **own;
        }
    } else if (statesLength) {
        statedEnd = OutputVerifier::statedEnd(input);
        // Where every stream states its own length as well (an MP4's sample tables, which list
        // each packet), a longer length in the file's header is only a header that lies: the
        // packets it speaks of are listed nowhere, so none can be missing.
        if (const std::optional<double> streamsEnd = statedStreamsEnd(input, timeline)) {
            statedEnd = std::min(*statedEnd, *streamsEnd);
        }
    }
    if (statedEnd && lastEnd && std::isfinite(*statedEnd) && *statedEnd > *lastEnd) {
        // A Matroska block states no length beyond the track's frame length, and an ASF packet
        // none at all, so a last picture held to the end (a slide show copied in without
        // re-encoding, a WMV of a picture a second) ends where the header says, past its
        // packet. Only a file that holds every byte its header states says so: a copy cut off
        // states the same length and falls short of those bytes.
        const std::string_view format = LibavRuntime::readerName(input);
        std::optional<OutputVerifier::Span>* picture =
            timeline.video >= 0 ? &timeline.streams[std::size_t(timeline.video)] : nullptr;
        const bool pastLastFrame = *statedEnd - *lastEnd > std::max(OutputVerifier::SourceTimeline::missingAllowance,
                                                                    1.5 * timeline.longestStep);
        const bool whole = format.starts_with("matroska") ? matroskaSegmentIsWhole(source)
                           : format == "asf"            ? asfFileIsWhole(source)
                                                        : false;
        // An index that leads the reader astray leaves most of the file unread: that file is
        // damaged, whatever its header counts.
        const bool readThrough = timeline.unreadBytes <= std::max<std::int64_t>(64 * 1024, timeline.fileBytes / 2);
        if (format == "avi" && readThrough && aviFileIsWhole(source)) {
            // An AVI's index lists every frame it holds: a whole file whose header counts more
            // (a count of all ones) states a length it never had, which ffmpeg passes over too.
        } else if (whole && *statedEnd - *lastEnd > longestHeldPastPacketsSeconds) {
            // Nor is a whole file missing what its header states past any credible hold.
        } else if ((pastLastFrame || format == "asf") && picture && *picture && whole) {
            // An ASF packet states no length at all, so its last picture's own time is the
            // header's too, however short.
            timeline.heldPastPacketsSeconds = *statedEnd - (*picture)->end;
            (*picture)->end = *statedEnd;
        } else {
            timeline.missingSeconds = *statedEnd - *lastEnd;
        }
    }
    // An MP4's index says where every sample lies, so one placed past the file's end is one whose
    // bytes are not in the file, however little of the clip it covers. Followed by samples the
    // file does hold, it is a chunk lost in the middle of a copy: ffmpeg reports the "partial
    // file" or, reading that stream alone, stops there; the reader here passes over it. With
    // none after it, the stream lost its end: a copy cut short whose tracks were not interleaved
    // keeps its picture whole and loses the end of its sound, and one cut inside its last sample
    // loses only that sample, which ffmpeg still reports.
    if (!sizeError && LibavRuntime::readsAsMovie(input)) {
        for (unsigned index = 0; index < input.nb_streams; ++index) {
            const std::optional<OutputVerifier::Span>& span = timeline.streams[index];
            AVStream& stream = *input.streams[index];
            const AVMediaType type = stream.codecpar->codec_type;
            if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) {
                continue;
            }
            const int listed = avformat_index_get_entries_count(&stream);
            const auto pastTheEnd = [&](const AVIndexEntry* sample) {
                return sample && sample->size > 0 && sample->pos + sample->size > std::int64_t(fileBytes);
            };
            // The first sample of the run of unreachable ones that ends the index, if any.
            int tail = listed;
            while (tail > 0 && pastTheEnd(avformat_index_get_entry(&stream, tail - 1))) {
                --tail;
            }
            for (int entry = 0; entry < tail; ++entry) {
                if (pastTheEnd(avformat_index_get_entry(&stream, entry))) {
                    timeline.streamsPastEnd.push_back(int(index));
                    break;
                }
            }
            if (tail == listed || !span || stream.duration == AV_NOPTS_VALUE || stream.duration <= 0) {
                continue;
            }
            timeline.endPastFile = true;
            const double unit = av_q2d(stream.time_base);
            const AVIndexEntry* lost = avformat_index_get_entry(&stream, tail);
            // A sample cut inside is read as far as the file goes, so the stream's packets reach
            // its stated end; it was lost from where that sample starts.
            const double start = stream.start_time == AV_NOPTS_VALUE ? 0 : double(stream.start_time) * unit;
            const double lostAt =
                lost && lost->timestamp != AV_NOPTS_VALUE ? double(lost->timestamp) * unit : span->end;
            const double lostFrom = std::min(span->end, lostAt);
            const double stated = start + double(stream.duration) * unit;
            if (std::isfinite(stated) && std::isfinite(lostFrom) && stated - lostFrom > timeline.missingSeconds) {
                timeline.missingSeconds = stated - lostFrom;
                timeline.cutStreamEnd = lostFrom;
            }
        }
    }
    // Only a container that states the size of its sound data says it holds none; elsewhere a
    // stream without a packet is one whose frames did not even parse (a damaged file).
    const std::string_view formatName = LibavRuntime::readerName(input);
    timeline.holdsNothing = !lastEnd && !statedEnd && !statesLength && input.nb_streams > 0 &&
                            (formatName == "wav" || formatName == "w64" || formatName == "aiff" ||
                             formatName == "caf");
    if (timeline.video >= 0) {
        const AVRational rate = av_guess_frame_rate(&input, input.streams[timeline.video], nullptr);
        const double frame = rate.num > 0 && rate.den > 0 ? 1 / av_q2d(rate) : 0;
        const double shown = meter.lastShown(timeline.video).value_or(0) + timeline.heldPastPacketsSeconds;
        // Half a frame more than its own is a picture held: written a frame long, it would end
        // short by as much (a WMV of a picture every two seconds, whose rate libav guesses as one
        // a second, lost a second of its last picture).
        if (frame > 0 && shown > 1.5 * frame) {
            timeline.heldPictureSeconds = shown - frame;
        }
    }
    return timeline;
}

} // namespace

const std::optional<OutputVerifier::Span>* OutputVerifier::SourceTimeline::stream(int index) const {
    return index >= 0 && std::size_t(index) < streams.size() ? &streams[std::size_t(index)] : nullptr;
}

bool OutputVerifier::SourceTimeline::listsNoPacket(int index) const {
    const std::optional<Span>* span = stream(index);
    return span && !*span;
}

bool OutputVerifier::SourceTimeline::lostChunk(int index) const {
    return index >= 0 && std::find(streamsPastEnd.begin(), streamsPastEnd.end(), index) != streamsPastEnd.end();
}

bool OutputVerifier::SourceTimeline::isUnreadable(int index) const {
    return index >= 0 && std::find(unreadableStreams.begin(), unreadableStreams.end(), index) != unreadableStreams.end();
}

std::optional<double> OutputVerifier::SourceTimeline::expectedSeconds(int index) const {
    const std::optional<Span>* span = stream(index);
    if (!span || !*span) {
        return std::nullopt;
    }
    return (*span)->seconds() + missingSeconds;
}

std::optional<double> OutputVerifier::SourceTimeline::heldSeconds(int index) const {
    const std::optional<Span>* span = stream(index);
    if (!span || !*span) {
        return std::nullopt;
    }
    return (*span)->seconds() - (*span)->pausedSeconds + missingSeconds;
}

std::optional<std::string> OutputVerifier::SourceTimeline::cutShortProblem() const {
    if (holdsNothing) {
        return std::string("the source holds no sound and no picture: its tracks are empty");
    }
    if (!endPastFile && missingSeconds <= std::max(missingAllowance, 1.5 * longestStep)) {
        return std::nullopt;
    }
    std::optional<double> end;
    for (const std::optional<Span>& span : streams) {
        if (span) {
            end = end ? std::max(*end, span->end) : span->end;
        }
    }
    const double held = cutStreamEnd.value_or(end.value_or(0));
    // An index that names only some of the packets (every entry of an AVI's the first frame)
    // ends the reading early in a file that holds them all: ffmpeg reads no further either, but
    // nothing was cut off. The trailing tables of a whole file (an MP4's header, an AVI's index)
    // are a small share of it.
    if (unreadBytes > std::max<std::int64_t>(64 * 1024, fileBytes / 2)) {
        return "the source is damaged: the packets it lists end at " + seconds(held) + " of the " +
               seconds(held + missingSeconds) + " it states, though most of the file lies past them";
    }
    return cutShortText(held, held + missingSeconds);
}

std::optional<double> OutputVerifier::statedEnd(const AVFormatContext& input) {
    if (input.duration == AV_NOPTS_VALUE) {
        return std::nullopt;
    }
    // Matroska states its segment's length on the segment's clock, which starts at zero wherever
    // the first packet stands: a recording whose clock started ten hours in states ten hours and
    // its own length.
    const bool fromZero =
        LibavRuntime::readerName(input).starts_with("matroska");
    const double start = fromZero || input.start_time == AV_NOPTS_VALUE ? 0 : double(input.start_time) / AV_TIME_BASE;
    return start + double(input.duration) / AV_TIME_BASE;
}

std::optional<double> OutputVerifier::lengthSeconds(const AVFormatContext& input, const std::filesystem::path& source) {
    if (input.duration == AV_NOPTS_VALUE) {
        return std::nullopt;
    }
    const double stated = double(input.duration) / AV_TIME_BASE;
    if (!std::isfinite(stated)) {
        return std::nullopt;
    }
    const std::string_view format = LibavRuntime::readerName(input);
    if (format != "avi") {
        return stated;
    }
    // An AVI's picture takes one tick of its stream's clock a frame, and its index lists where
    // each frame lies, so the index's last frame ends the picture.
    const double fileStart = input.start_time == AV_NOPTS_VALUE ? 0 : double(input.start_time) / AV_TIME_BASE;
    std::optional<double> indexedEnd;
    bool overcounted = false;
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        AVStream* stream = input.streams[index];
        const int entries = avformat_index_get_entries_count(stream);
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
            entries <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0) {
            continue;
        }
        const AVIndexEntry* last = avformat_index_get_entry(stream, entries - 1);
        const double end = double(av_sat_add64(last->timestamp, 1)) * av_q2d(stream->time_base);
        if (!std::isfinite(end)) {
            continue;
        }
        indexedEnd = indexedEnd ? std::max(*indexedEnd, end) : end;
        overcounted = overcounted || (stream->duration != AV_NOPTS_VALUE && stream->duration > last->timestamp + 1);
    }
    if (!indexedEnd || !overcounted || *indexedEnd - fileStart >= stated || !aviFileIsWhole(source)) {
        return stated;
    }
    double end = *indexedEnd;
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        const AVStream& stream = *input.streams[index];
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO || stream.duration == AV_NOPTS_VALUE ||
            stream.duration <= 0) {
            continue;
        }
        const double start = stream.start_time == AV_NOPTS_VALUE ? 0 : double(stream.start_time);
        const double soundEnd = (start + double(stream.duration)) * av_q2d(stream.time_base);
        if (std::isfinite(soundEnd) && soundEnd - fileStart < stated) {
            end = std::max(end, soundEnd);
        }
    }
    return std::max(0.0, end - fileStart);
}

std::string OutputVerifier::cutShortText(double endSeconds, double statedSeconds) {
    // A copy cut inside its last sample misses a few milliseconds: said to a tenth of a second,
    // it would end where it states it does.
    const int decimals = endSeconds < statedSeconds && seconds(endSeconds) == seconds(statedSeconds) ? 3 : 1;
    return "the source is cut short: it ends at " + seconds(endSeconds, decimals) + " of the " +
           seconds(statedSeconds, decimals) + " it states";
}

std::optional<std::string> OutputVerifier::pictureProblem(const std::filesystem::path& file, std::stop_token stop) {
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
    if (webp) {
        if (const std::optional<std::string> problem = animatedWebPProblem(file, stop)) {
            return problem->empty() ? std::nullopt : problem;
        }
    }
    try {
        // Every page, decoded to the end: a truncated or damaged file fails here (the watch
        // keeps libvips from losing the decoder's error on a small picture).
        const quilimage::VipsDecodeWatch decoding;
        const std::stop_callback interrupt(stop, [&decoding] { decoding.interrupt(); });
        vips::VOption* options = vips::VImage::option()->set("n", -1)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
        if (webp) {
            // libwebp decodes a whole frame at once: 1 GB for 16000x16000. Decoded scaled down,
            // every byte of the frame is still decoded, into a picture of a few MB.
            const vips::VImage header = vips::VImage::new_from_file(file.c_str());
            const int pageHeight = vips_image_get_page_height(header.get_image());
            const double side = std::max(header.width(), pageHeight);
            if (side > decodedSideLimit) {
                // A long thin picture keeps a row: scaled to nothing, it would not decode at all.
                const double shorter = std::max(1, std::min(header.width(), pageHeight));
                options->set("scale", std::max(decodedSideLimit / side, 1.0 / shorter));
            }
        }
        decoding.watched(vips::VImage::new_from_file(file.c_str(), options)).avg();
        decoding.check();
    } catch (const vips::VError& error) {
        vips_error_clear();
        quilkit::checkCancellation(stop);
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

double OutputVerifier::shortestAllowed(double sourceSeconds, double frameSeconds) {
    return sourceSeconds * shortestShare - shortfallSeconds - 1.5 * frameSeconds;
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
        // Sound whose clock jumps where nothing is missing may be written with the jump closed
        // (MP3 and WAV count samples) or kept (Matroska keeps each frame's time): either is whole.
        const double shortest =
            each == StreamKind::audio && expected.audioHeld ? std::min(*wanted, *expected.audioHeld) : *wanted;
        const double frame = each == StreamKind::video ? meter.averageStep(at).value_or(0) : 0;
        if (span->seconds() < shortestAllowed(shortest, frame)) {
            const std::string what = each == kind ? "the written file" : std::string("the written file's ") +
                                                                             (each == StreamKind::video ? "video" : "audio");
            return what + " lasts " + seconds(span->seconds()) + " of " + seconds(shortest);
        }
        // Nor much longer: a step in the times the writer took for a break in the clock spreads
        // the frames out (an 8 s Ogg clip over 102 s), and a picture held past the source's end
        // plays on after it. A held picture may run a frame of its own longer.
        if (span->seconds() > *wanted / minimumDurationShare + 0.5 + frame) {
            const std::string what = each == kind ? "the written file" : std::string("the written file's ") +
                                                                             (each == StreamKind::video ? "video" : "audio");
            return what + " lasts " + seconds(span->seconds()) + ", longer than the " + seconds(*wanted) +
                   " of its source";
        }
    }
    return std::nullopt;
}

namespace {

// What `read` answers, or nothing where libav cannot read the file, finds it damaged or of a
// kind it does not read; every other refusal (no media at all, a stop, memory) passes on.
template <typename Read>
auto unlessUnreadable(const Read& read) -> decltype(read()) {
    try {
        return read();
    } catch (const LibavError&) {
        return {};
    } catch (const ConversionError& error) {
        if (error.kind() != ConversionError::Kind::damagedMedia &&
            error.kind() != ConversionError::Kind::unsupportedInput) {
            throw;
        }
        return {};
    }
}

} // namespace

std::optional<OutputVerifier::SourceTimeline> OutputVerifier::sourceTimeline(const std::filesystem::path& source,
                                                                             std::stop_token stop) {
    return unlessUnreadable([&]() -> std::optional<SourceTimeline> {
        const FormatInputPtr input = LibavRuntime::openLocalInput(source, stop);
        return timelineOf(*input, source, stop);
    });
}

std::optional<OutputVerifier::SourceTimeline> OutputVerifier::sourceTimeline(AVFormatContext& input,
                                                                             const std::filesystem::path& source,
                                                                             std::stop_token stop) {
    return unlessUnreadable([&]() -> std::optional<SourceTimeline> { return timelineOf(input, source, stop); });
}

OutputVerifier::ExpectedLengths OutputVerifier::sourceLengths(const std::filesystem::path& source,
                                                              std::stop_token stop) {
    return unlessUnreadable([&] {
        const FormatInputPtr input = LibavRuntime::openLocalInput(source, stop);
        return lengthsOf(timelineOf(*input, source, stop));
    });
}

OutputVerifier::ExpectedLengths OutputVerifier::lengthsOf(const SourceTimeline& timeline) {
    return {.video = timeline.expectedSeconds(timeline.video),
            .audio = timeline.expectedSeconds(timeline.audio),
            .audioHeld = timeline.heldSeconds(timeline.audio)};
}

bool OutputVerifier::decodesWhole(const std::filesystem::path& source, std::stop_token stop) {
    FormatInputPtr input;
    try {
        input = LibavRuntime::openLocalInput(source, stop);
    } catch (const LibavError&) {
        return true;
    } catch (const ConversionError& error) {
        if (error.kind() != ConversionError::Kind::damagedMedia &&
            error.kind() != ConversionError::Kind::unsupportedInput) {
            throw;
        }
        return false;
    }
    struct Lane {
        int index = -1;
        CodecContextPtr decoder;
        std::int64_t samples = 0;
        std::int64_t frames = 0;
    };
    std::vector<Lane> lanes;
    for (const AVMediaType type : {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}) {
        const int best = bestTimedStream(*input, type);
        const int index = type == AVMEDIA_TYPE_AUDIO && best >= 0 ? SoundTrack::chosen(*input, best, stop) : best;
        if (index < 0) {
            continue;
        }
        try {
            lanes.push_back(Lane{.index = index,
                                 .decoder = LibavRuntime::openDecoder(*input->streams[index], 0),
                                 .samples = 0,
                                 .frames = 0});
        } catch (const LibavError& error) {
            LibavRuntime::refuseForMemory(error.code(), source.filename().string());
            if (error.code() != AVERROR_DECODER_NOT_FOUND) {
                return false;
            }
        } catch (const ConversionError&) {
            return false; // frames beyond the size any decoder here is let take
        }
    }
    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        throw std::bad_alloc();
    }
    // Sends one packet (null: the end) and takes every frame it gives; false on a decoding error.
    const auto decode = [&](Lane& lane, const AVPacket* sent) {
        const int accepted = avcodec_send_packet(lane.decoder.get(), sent);
        if (accepted < 0 && accepted != AVERROR_EOF) {
            LibavRuntime::refuseForMemory(accepted, source.filename().string());
            return false;
        }
        while (true) {
            const int received = avcodec_receive_frame(lane.decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return true;
            }
            if (received < 0) {
                LibavRuntime::refuseForMemory(received, source.filename().string());
                return false;
            }
            lane.samples += frame->nb_samples;
            ++lane.frames;
            av_frame_unref(frame.get());
        }
    };
    SpanMeter meter(*input);
    int read = 0;
    PacketReader reader(*input);
    while ((read = reader.read(*packet)) >= 0) {
        // Before every packet: one frame of 8192 x 8192 takes a tenth of a second to decode,
        // and 64 of them, between checks, seconds.
        quilkit::checkCancellation(stop);
        meter.add(*packet);
        const auto lane = std::find_if(lanes.begin(), lanes.end(),
                                       [&](const Lane& candidate) { return candidate.index == packet->stream_index; });
        bool decoded = true;
        // An empty packet holds nothing, and libav refuses it as a bad argument: no damage.
        if (lane != lanes.end() && packet->size > 0) {
            decoded = decode(*lane, packet.get());
        }
        av_packet_unref(packet.get());
        if (!decoded) {
            return false;
        }
    }
    LibavRuntime::refuseForMemory(read, source.filename().string());
    for (Lane& lane : lanes) {
        if (!decode(lane, nullptr)) {
            return false;
        }
        const AVStream& stream = *input->streams[lane.index];
        const int rate = stream.codecpar->sample_rate;
        const std::optional<Span> span = meter.span(lane.index);
        // Pictures whose packets give no frame at all lost what every other frame refers to (a
        // clip's only key frame emptied): the decoder says nothing, and ffmpeg writes nothing.
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && span && lane.frames == 0) {
            return false;
        }
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO || rate <= 0 || !span) {
            continue;
        }
        const double decoded = double(lane.samples) / rate;
        const double held = span->seconds() - std::min(meter.pausedSeconds(lane.index), span->seconds());
        if (decoded < shortestAllowed(held, 0)) {
            return false;
        }
    }
    return true;
}

std::optional<double> OutputVerifier::sourceDuration(const std::filesystem::path& source, StreamKind kind) {
    const ExpectedLengths lengths = sourceLengths(source);
    return kind == StreamKind::video ? lengths.video : lengths.audio;
}

} // namespace quilconvert
