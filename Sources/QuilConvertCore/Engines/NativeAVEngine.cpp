#include "QuilConvertCore/Engines/NativeAVEngine.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"
#include "QuilConvertCore/Utilities/SourceFile.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// The duration in seconds, at least 0.1; 1.0 when the file states none.
double durationSeconds(const AVFormatContext& input) {
    if (input.duration == AV_NOPTS_VALUE) {
        return 1.0;
    }
    const double seconds = double(input.duration) / AV_TIME_BASE;
    return std::isfinite(seconds) ? std::max(seconds, 0.1) : 1.0;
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

} // namespace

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
    const AVStream* audio = firstStream(*input, AVMEDIA_TYPE_AUDIO);
    const double duration = durationSeconds(*input);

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
    const AVStream* audio = firstStream(*input, AVMEDIA_TYPE_AUDIO);
    if (!audio) {
        throw ConversionError::noAudioTrack();
    }
    const double duration = durationSeconds(*input);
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
