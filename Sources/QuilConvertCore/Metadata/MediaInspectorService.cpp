#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"

#include "QuilConvertCore/Metadata/ExifBlock.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/HDRToneMapper.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilConvertCore/Utilities/SoundTrack.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

namespace quilconvert {
namespace {

std::string trimmedAscii(std::string_view text) {
    // White space, line breaks and NULs: a code padded with zero bytes names nothing either.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\0'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// libav's codec tag keeps the first character in the lowest byte.
std::optional<std::uint32_t> printableTag(std::uint32_t tag) {
    if (tag == 0) {
        return std::nullopt;
    }
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t byte = (tag >> (8 * i)) & 0xFF;
        if (byte < 0x20 || byte > 0x7E) {
            return std::nullopt;
        }
        code = (code << 8) | byte;
    }
    return code;
}

std::string codecName(const AVCodecParameters& parameters) {
    switch (parameters.codec_id) {
    case AV_CODEC_ID_H264: return "H.264";
    case AV_CODEC_ID_HEVC: return "HEVC";
    case AV_CODEC_ID_PRORES: return "ProRes";
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: return "AAC";
    default: break;
    }
    const std::string name = avcodec_get_name(parameters.codec_id);
    if (name.rfind("pcm_", 0) == 0) {
        return "PCM";
    }
    if (const auto code = printableTag(parameters.codec_tag)) {
        return MediaInspectorService::fourCCString(*code);
    }
    if (name.empty() || name == "none" || name.rfind("unknown", 0) == 0) {
        return "MEDIA";
    }
    return detail::uppercased(name);
}

// Container tags that identify a person, place, time, device or work. Technical tags every muxer
// writes (brands, handlers, the muxing program's name as "encoder" or "software") say nothing
// about the recording and are not counted.
bool isIdentifyingTag(std::string_view key) {
    static constexpr std::array<std::string_view, 21> keys = {
        "title",   "artist",  "album",     "album_artist", "author",  "composer", "performer", "comment",
        "description", "synopsis", "copyright", "date",   "creation_time", "year", "publisher", "location",
        "make",    "model",   "keywords",  "lyrics",       "genre"};
    const std::string lower = detail::lowercased(key);
    if (lower.rfind("com.apple.quicktime.", 0) == 0 || lower.rfind("location", 0) == 0) {
        return true;
    }
    for (std::string_view candidate : keys) {
        if (lower == candidate) {
            return true;
        }
    }
    return false;
}

bool hasIdentifyingMetadata(const AVFormatContext& input) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(input.metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (isIdentifyingTag(entry->key) && entry->value && *entry->value) {
            return true;
        }
    }
    // Cover art is metadata of the file too.
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (input.streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            return true;
        }
    }
    return false;
}

std::optional<int> roundedSide(double value) {
    value = std::abs(value);
    if (!std::isfinite(value) || value > static_cast<double>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(value));
}

std::pair<MediaKind, MediaMetadata> inspectAV(const std::filesystem::path& path, MediaKind kind, std::int64_t size,
                                              const std::stop_token& stop) {
    const FormatInputPtr input = LibavRuntime::openLocalInput(path, stop);
    MediaMetadata metadata;
    metadata.fileSizeBytes = size;
    // Not the header's word where it overstates what the file holds: a size target's bit rates
    // and the progress of a conversion by ffmpeg are planned from this length.
    if (const std::optional<double> seconds = OutputVerifier::lengthSeconds(*input, path)) {
        metadata.durationSeconds = std::max(0.0, *seconds);
    }
    const AVStream* video = nullptr;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            video = stream;
        }
    }
    // The sound the conversion takes, not an empty track before it.
    const int sound = SoundTrack::chosen(*input, -1, stop);
    const AVStream* audio = sound >= 0 ? input->streams[sound] : nullptr;
    metadata.hasExifOrGPS = hasIdentifyingMetadata(*input);
    std::vector<std::string> codecs;
    if (video) {
        double width = video->codecpar->width;
        double height = video->codecpar->height;
        if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
                av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
            // The matrix is QuickTime's: a size (w, h) is shown as (a·w + c·h, b·w + d·h).
            const double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0;
            const double c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
            const double shownWidth = a * width + c * height;
            const double shownHeight = b * width + d * height;
            width = shownWidth;
            height = shownHeight;
        }
        const auto w = roundedSide(width);
        const auto h = roundedSide(height);
        if (w && h) {
            metadata.width = w;
            metadata.height = h;
        }
        AVRational rate = video->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) {
            rate = video->r_frame_rate;
        }
        if (rate.num > 0 && rate.den > 0) {
            metadata.frameRate = av_q2d(rate);
        }
        if (const auto hdr = hdrTransferOf(video->codecpar->color_trc)) {
            metadata.hdrFormat = std::string(hdrTransferName(*hdr));
        }
        codecs.push_back(codecName(*video->codecpar));
    }
    if (audio) {
        codecs.push_back(codecName(*audio->codecpar));
    }
    if (codecs.empty()) {
        metadata.codecSummary = detail::uppercased(kind.rawValue());
    } else {
        std::string summary = codecs.front();
        for (std::size_t i = 1; i < codecs.size(); ++i) {
            summary += " / " + codecs[i];
        }
        metadata.codecSummary = summary;
    }
    metadata.hasAlpha = false;
    // Ogg and its kin take a sound's name yet may hold a film (Theora in .ogg): such a file is
    // converted as the same file under a video's name would be. A cover picture moves nothing.
    if (kind == MediaKind::audio && video) {
        kind = MediaKind::video;
    }
    return {kind, metadata};
}

} // namespace

std::pair<MediaKind, MediaMetadata> MediaInspectorService::inspect(const std::filesystem::path& path,
                                                                   std::stop_token stop) const {
    quilkit::checkCancellation(stop);
    const std::optional<MediaKind> kind = MediaKind::detect(path);
    if (!kind) {
        throw ConversionError::unsupportedInput(detail::lastPathComponent(path));
    }
    const std::int64_t size = OutputPathResolver::fileSize(path);
    if (*kind == MediaKind::image) {
        return {*kind, inspectImage(path, size, stop)};
    }
    return inspectAV(path, *kind, size, stop);
}

MediaMetadata MediaInspectorService::inspectImage(const std::filesystem::path& path,
                                                  std::optional<std::int64_t> fileSize, std::stop_token stop) const {
    MediaMetadata metadata;
    metadata.fileSizeBytes = fileSize ? *fileSize : OutputPathResolver::fileSize(path);
    try {
        const ImageSource image = ImageSource::open(path, stop);
        metadata.width = image.displayedWidth();
        metadata.height = image.displayedHeight();
        metadata.hasAlpha = image.hasAlpha();
        if (metadata.hasAlpha && image.fileType() == ImageFileType::gif) {
            // The GIF loader always adds an alpha band; only a transparent pixel makes it real.
            const vips::VImage& header = image.header();
            metadata.hasAlpha = header.extract_band(header.bands() - 1).min() < 255.0;
        }
        if (const auto exif = ExifBlock::read(image)) {
            metadata.hasExifOrGPS = exif->hasMeaningfulExif() || exif->hasLocation() || exif->hasSensitiveTIFF();
        }
        metadata.codecSummary = detail::uppercased(image.fileType().preferredExtension());
    } catch (const quilkit::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // An image that cannot be read reports its size alone.
        return MediaMetadata{.fileSizeBytes = metadata.fileSizeBytes};
    }
    return metadata;
}

std::string MediaInspectorService::fourCCString(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte > 127) {
            return "MEDIA";
        }
        text += static_cast<char>(byte);
    }
    const std::string trimmed = trimmedAscii(text);
    const std::string lower = detail::lowercased(trimmed);
    if (lower == "avc1") return "H.264";
    if (lower == "hvc1" || lower == "hev1") return "HEVC";
    if (lower == "apcn" || lower == "apch" || lower == "apcs" || lower == "apco" || lower == "ap4h") return "ProRes";
    if (lower == "lpcm") return "PCM";
    if (trimmed.empty()) return "MEDIA";
    return detail::uppercased(trimmed);
}

} // namespace quilconvert
