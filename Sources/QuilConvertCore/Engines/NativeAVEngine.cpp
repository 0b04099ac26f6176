#include "QuilConvertCore/Engines/NativeAVEngine.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilConvertCore/Utilities/SoundTrack.hpp"
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"
#include "QuilConvertCore/Utilities/SourceFile.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace quilconvert {
namespace {

// The tags every container has a place for and people expect to survive a conversion.
// Lookups ignore case, so Vorbis comments ("TITLE") and ID3 frames mapped by libav match.
constexpr const char* commonTagKeys[] = {
    "title", "artist", "album_artist", "album", "author", "composer", "genre", "comment",
    "description", "date", "creation_time", "copyright", "publisher", "language", "location",
};

const AVStream* firstStream(const AVFormatContext& input, AVMediaType type) {
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream* stream = input.streams[i];
        // A cover picture is an image attached to the file, not a video track.
        if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            return stream;
        }
    }
    return nullptr;
}

// The sound track to convert: the first, unless it is empty beside one that holds sound.
const AVStream* soundTrack(AVFormatContext& input, const std::stop_token& stop) {
    const int index = SoundTrack::chosen(input, -1, stop);
    return index >= 0 ? input.streams[index] : nullptr;
}

// The duration in seconds, at least 0.1; 1.0 when the file states none.
double durationSeconds(const AVFormatContext& input, const std::filesystem::path& source) {
    const std::optional<double> seconds = OutputVerifier::lengthSeconds(input, source);
    return seconds ? std::max(*seconds, 0.1) : 1.0;
}

// The common tags of the file; streams fill in what the container lacks (Ogg keeps its tags on
// the audio stream).
std::vector<std::pair<std::string, std::string>> commonMetadata(const AVFormatContext& input,
                                                               const AVStream* audio) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const char* key : commonTagKeys) {
        const AVDictionaryEntry* entry = av_dict_get(input.metadata, key, nullptr, 0);
        if (!entry && audio && std::strcmp(key, "language") != 0) {
            entry = av_dict_get(audio->metadata, key, nullptr, 0);
        }
        if (entry && entry->value && *entry->value) {
            items.emplace_back(key, entry->value);
        }
    }
    return items;
}

void prepareDestinationDirectory(const std::filesystem::path& output) {
    // Unlike a delete-first writer, the old file at the output stays until the new one is
    // complete: the pump renames its temporary file over it in one step.
    OutputPathResolver::createFolder(std::filesystem::absolute(output).parent_path());
}

std::optional<AVTranscodePump::DisplayMatrix> displayMatrix(const AVStream& stream) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < sizeof(AVTranscodePump::DisplayMatrix)) {
        return std::nullopt;
    }
    AVTranscodePump::DisplayMatrix matrix{};
    std::memcpy(matrix.data(), data, sizeof matrix);
    return matrix;
}

// What a conversion's parts map, measured as the smallest address-space limit conversions of
// H.264 clips (360p to 2160p, on 4 and 8 cores) fit in, less the program's own.
// Every thread maps glibc's default stack.
constexpr std::uint64_t threadStackBytes = 8ull << 20;
// libav's video decoders start a frame thread a core and one more, at most 16, and hold up to 16
// reference pictures beside those in flight.
constexpr std::uint64_t maxDecoderThreads = 16;
constexpr std::uint64_t decoderReferenceFrames = 16;
// x264 runs 1.5 frame threads a core and a look-ahead, each thread holding its picture with the
// half-pel planes and its own macroblock data (28 bytes a pixel), beside about 24 pictures of
// look-ahead and references (8 bytes a pixel); x265 takes a quarter more (1080p: 1.5 GB and
// 1.9 GB on 8 cores). ProRes codes each picture on its own, a thread a core.
constexpr std::uint64_t h264ThreadBytesPerPixel = 28;
constexpr std::uint64_t h264QueuedBytesPerPixel = 24 * 8;
constexpr std::uint64_t proResThreadBytesPerPixel = 16;
// The GIF writer holds a picture as RGBA five times over (painted, held, two spare, being
// quantised), what was drawn and what is shown (RGB each) and the palette indices twice.
constexpr std::uint64_t gifBytesPerPixel = 5 * 4 + 2 * 3 + 2;
// Decoding and encoding sound alone: a few buffers of a second or two.
constexpr std::uint64_t soundBytes = 64ull << 20;

// One decoded picture of `stream`, at 16 bits a sample of 4:4:4 when its format is unknown.
std::uint64_t decodedFrameBytes(const AVCodecParameters& stream) {
    const int width = std::max(1, stream.width), height = std::max(1, stream.height);
    const int bytes = stream.format >= 0
                          ? av_image_get_buffer_size(static_cast<AVPixelFormat>(stream.format), width, height, 1)
                          : -1;
    return bytes > 0 ? std::uint64_t(bytes) : std::uint64_t(width) * std::uint64_t(height) * 6;
}

} // namespace

std::uint64_t NativeAVEngine::memoryNeeded(TargetFormat format, const AVCodecParameters* sourcePicture,
                                           std::uint64_t outputPixels, unsigned cores) {
    const std::uint64_t processors = std::max(1u, cores);
    std::uint64_t bytes = soundBytes;
    if (sourcePicture) {
        const std::uint64_t decoderThreads = std::min(processors + 1, maxDecoderThreads);
        bytes += decoderThreads * threadStackBytes +
                 (decoderThreads + decoderReferenceFrames) * decodedFrameBytes(*sourcePicture) +
                 4 * outputPixels; // the picture scaled for the encoder
    }
    switch (format.value()) {
    case TargetFormat::mp4H264:
    case TargetFormat::mp4HEVC: {
        const std::uint64_t threads = 2 * processors;
        const std::uint64_t encoder = threads * (threadStackBytes + h264ThreadBytesPerPixel * outputPixels) +
                                      h264QueuedBytesPerPixel * outputPixels;
        bytes += format == TargetFormat::mp4HEVC ? encoder / 4 * 5 : encoder;
        break;
    }
    case TargetFormat::movProRes:
        bytes += processors * (threadStackBytes + proResThreadBytesPerPixel * outputPixels);
        break;
    case TargetFormat::gif:
        // its palettes are made by stripes on every core, and two threads quantise and write
        bytes += (processors + 2) * threadStackBytes + gifBytesPerPixel * outputPixels;
        break;
    default:
        break;
    }
    return bytes;
}

std::filesystem::path NativeAVEngine::convert(const std::filesystem::path& source, const std::filesystem::path& output,
                                              const ConversionOptions& options, const ProgressCallback& onProgress,
                                              std::stop_token stop) const {
    quilkit::checkCancellation(stop);
    SourceFile::requireRegularFile(source);
    switch (options.targetFormat.value()) {
    case TargetFormat::mp4H264:
    case TargetFormat::mp4HEVC:
    case TargetFormat::movProRes:
        return transcodeVideo(source, output, options, onProgress, std::move(stop));
    case TargetFormat::m4aAAC:
    case TargetFormat::wav:
        return extractOrTranscodeAudio(source, output, options, onProgress, std::move(stop));
    case TargetFormat::gif:
        return gifExporter.exportGIF(source, output, options, onProgress, std::move(stop));
    default:
        // The engine names the kind it is for, whatever the source really is.
        throw ConversionError::incompatibleFormat(MediaKind::video, options.targetFormat);
    }
}

std::filesystem::path NativeAVEngine::transcodeVideo(const std::filesystem::path& source,
                                                     const std::filesystem::path& output,
                                                     const ConversionOptions& options,
                                                     const ProgressCallback& onProgress, std::stop_token stop) const {
    TemporaryOutputFile::refuseOverwritingSource(source, output);
    FormatInputPtr input = LibavRuntime::openLocalInput(source, stop);
    const AVStream* video = firstStream(*input, AVMEDIA_TYPE_VIDEO);
    if (!video) {
        throw ConversionError::noVideoTrack();
    }
    const AVStream* audio = soundTrack(*input, stop);
    const double duration = durationSeconds(*input, source);

    // The stored size (with non-square pixels made square), not the rotated one: the rotation
    // travels as the display matrix.
    double naturalWidth = video->codecpar->width;
    const AVRational aspect = av_guess_sample_aspect_ratio(input.get(), const_cast<AVStream*>(video), nullptr);
    if (aspect.num > 0 && aspect.den > 0) {
        naturalWidth *= av_q2d(aspect);
    }
    Size size = scaledEvenDimensions(std::max(16, static_cast<int>(std::lround(std::abs(naturalWidth)))),
                                     std::max(16, std::abs(video->codecpar->height)), options.maxDimension);
    if (options.targetFormat == TargetFormat::mp4HEVC) {
        // A long thin frame is raised as a side below 16 px is: x265 takes no shorter side.
        const int shortest = static_cast<int>(MediaLimits::hevcShortestSide(std::max(size.width, size.height)));
        (size.width < size.height ? size.width : size.height) =
            std::max(shortest, std::min(size.width, size.height));
    }
    const AudioSpec spec = resolvedAudioSpec(audio ? audio->codecpar : nullptr);
    const AVRational rate = av_guess_frame_rate(input.get(), const_cast<AVStream*>(video), nullptr);
    const double nominalRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    const Bitrates bitrates = plannedBitrates(options, size.width, size.height, nominalRate, duration, audio != nullptr);

    const TargetFormat format = options.targetFormat;
    const bool isProRes = format == TargetFormat::movProRes;
    const auto container = isProRes ? AVTranscodePump::Container::mov : AVTranscodePump::Container::mp4;
    AVTranscodePump::VideoPart videoPart{
        .streamIndex = video->index,
        .settings = buildVideoWriterSettings(format, size.width, size.height, bitrates.videoBitrateBps),
        .transform = displayMatrix(*video),
    };
    std::optional<AVTranscodePump::AudioPart> audioPart;
    if (audio) {
        audioPart = AVTranscodePump::AudioPart{
            .streamIndex = audio->index,
            .settings = isProRes ? pcmAudioSettings(spec.sampleRate, spec.channels)
                                 : aacAudioSettings(spec.sampleRate, spec.channels, bitrates.audioBitrateBps),
        };
    }
    auto metadata = options.stripMetadata ? std::vector<std::pair<std::string, std::string>>{}
                                          : commonMetadata(*input, audio);
    // Held until the file is written, failed or cancelled, so that conversions beside this one
    // under a memory bound wait for it instead of all running out at once. The share is all the
    // conversion maps (measured so): libvips' working room would only double it.
    const MemoryRoom::Reservation room = MemoryRoom::reserve(
        memoryNeeded(format, video->codecpar, std::uint64_t(size.width) * std::uint64_t(size.height),
                     std::thread::hardware_concurrency()),
        source.filename().string(),
        "converting its " + std::to_string(video->codecpar->width) + " x " +
            std::to_string(video->codecpar->height) + " px video to " + format.shortBadge(),
        stop, 0);
    prepareDestinationDirectory(output);

    AVTranscodePump pump(std::move(input), output, container, container == AVTranscodePump::Container::mp4,
                         std::move(metadata), duration, onProgress, std::move(videoPart), std::move(audioPart));
    pump.run(std::move(stop));
    return output;
}

std::filesystem::path NativeAVEngine::extractOrTranscodeAudio(const std::filesystem::path& source,
                                                              const std::filesystem::path& output,
                                                              const ConversionOptions& options,
                                                              const ProgressCallback& onProgress,
                                                              std::stop_token stop) const {
    TemporaryOutputFile::refuseOverwritingSource(source, output);
    FormatInputPtr input = LibavRuntime::openLocalInput(source, stop);
    const AVStream* audio = soundTrack(*input, stop);
    if (!audio) {
        throw ConversionError::noAudioTrack();
    }
    const double duration = durationSeconds(*input, source);
    const AudioSpec spec = resolvedAudioSpec(audio->codecpar);
    const bool isWave = options.targetFormat == TargetFormat::wav;
    const auto container = isWave ? AVTranscodePump::Container::wav : AVTranscodePump::Container::m4a;
    AVTranscodePump::AudioPart audioPart{
        .streamIndex = audio->index,
        .settings = isWave ? pcmAudioSettings(spec.sampleRate, spec.channels)
                           : aacAudioSettings(spec.sampleRate, spec.channels,
                                              std::int64_t(options.audioBitrateKbps) * 1000),
    };
    auto metadata = options.stripMetadata ? std::vector<std::pair<std::string, std::string>>{}
                                          : commonMetadata(*input, audio);
    const MemoryRoom::Reservation room =
        MemoryRoom::reserve(memoryNeeded(options.targetFormat, nullptr, 0, std::thread::hardware_concurrency()),
                            source.filename().string(), "converting its sound to " + options.targetFormat.shortBadge(),
                            stop, 0);
    prepareDestinationDirectory(output);

    AVTranscodePump pump(std::move(input), output, container, container == AVTranscodePump::Container::m4a,
                         std::move(metadata), duration, onProgress, std::nullopt, std::move(audioPart));
    pump.run(std::move(stop));
    return output;
}

NativeAVEngine::Size NativeAVEngine::scaledEvenDimensions(int width, int height, std::optional<int> maxDimension) {
    int w = std::max(16, width);
    int h = std::max(16, height);
    const int longer = std::max(w, h);
    if (maxDimension && *maxDimension >= 16 && *maxDimension < longer) {
        const double scale = double(*maxDimension) / double(longer);
        w = std::max(16, static_cast<int>(std::lround(scale * w)));
        h = std::max(16, static_cast<int>(std::lround(scale * h)));
    }
    return Size{w & ~1, h & ~1};
}

NativeAVEngine::AudioSpec NativeAVEngine::resolvedAudioSpec(const AVCodecParameters* track) {
    if (!track) {
        return AudioSpec{44100, 2};
    }
    const double rate = track->sample_rate >= 8000 ? double(track->sample_rate) : 44100.0;
    const int channels = track->ch_layout.nb_channels < 2 ? 1 : 2;
    return AudioSpec{rate, channels};
}

NativeAVEngine::Bitrates NativeAVEngine::plannedBitrates(const ConversionOptions& options, int width, int height,
                                                         double nominalFrameRate, double durationSeconds,
                                                         bool hasAudio) {
    if (options.targetSize) {
        const BitratePlan plan = TargetBitrateCalculator::calculate(*options.targetSize, durationSeconds, hasAudio);
        return Bitrates{plan.videoBitrateBps, plan.audioBitrateBps};
    }
    const double frameRate = nominalFrameRate > 1 ? nominalFrameRate : 30;
    const std::int64_t video = TargetBitrateCalculator::qualityBasedVideoBitrate(
        width, height, frameRate, options.quality, options.targetFormat == TargetFormat::mp4HEVC);
    return Bitrates{video, hasAudio ? std::int64_t(options.audioBitrateKbps) * 1000 : 0};
}

AVTranscodePump::VideoSettings NativeAVEngine::buildVideoWriterSettings(TargetFormat format, int width, int height,
                                                                        std::int64_t videoBitrateBps) {
    switch (format.value()) {
    case TargetFormat::mp4HEVC:
        return {.codec = AVTranscodePump::VideoCodec::hevc, .width = width, .height = height,
                .averageBitRate = videoBitrateBps};
    case TargetFormat::movProRes:
        return {.codec = AVTranscodePump::VideoCodec::proRes422, .width = width, .height = height};
    default:
        return {.codec = AVTranscodePump::VideoCodec::h264, .width = width, .height = height,
                .averageBitRate = videoBitrateBps};
    }
}

AVTranscodePump::AudioSettings NativeAVEngine::aacAudioSettings(double sampleRate, int channels,
                                                                std::int64_t bitrateBps) {
    return {.codec = AVTranscodePump::AudioCodec::aac, .sampleRate = sampleRate, .channels = channels,
            .bitRate = std::clamp<std::int64_t>(bitrateBps, 32000, 320000)};
}

AVTranscodePump::AudioSettings NativeAVEngine::pcmAudioSettings(double sampleRate, int channels) {
    return {.codec = AVTranscodePump::AudioCodec::linearPCM, .sampleRate = sampleRate, .channels = channels};
}

} // namespace quilconvert
