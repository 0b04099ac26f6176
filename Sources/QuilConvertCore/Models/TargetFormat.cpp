/*
 * Answers every capability question about a TargetFormat from one constant table, rows, indexed by
 * the case's numeric value. Each accessor reads one column of the row for *this, and
 * supportedInputKinds expands the row's bit mask into a set. The static lists filter allCases in
 * declaration order. fromRawValue and the JSON serializer map between a case and its code by
 * scanning the same table, so a row's code column is the only spelling decoding accepts.
 */
#include "QuilConvertCore/Models/TargetFormat.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace quilconvert {
namespace {

// Input kinds as bits, so the table stays one readable line per format.
constexpr std::uint8_t fromImage = 1u << MediaKind::image;
// The shift uses the MediaKind case's numeric value, while supportedInputKinds tests bit
// kind.index(), so the two must agree for a bit to mean the same kind; an 8-bit mask holds at most
// eight kinds.
constexpr std::uint8_t fromVideo = 1u << MediaKind::video;
constexpr std::uint8_t fromAudio = 1u << MediaKind::audio;

// One format's facts, kept an aggregate so the table can be a constexpr array of brace rows;
// inputKinds is an OR of the from* bits, such as fromAudio | fromVideo for wav.
struct FormatRow {
    const char* code;
    const char* fileExtension;
    const char* shortBadge;
    const char* displayName;
    MediaKind::Case outputKind;
    std::uint8_t inputKinds;
    bool requiresFFmpeg;
    bool supportsQuality;
    bool supportsMaxDimension;
    bool supportsTargetSize;
    bool supportsAudioBitrate;
};

// Declaration order: the order of allCases.
constexpr std::array<FormatRow, TargetFormat::caseCount> rows{{
    {"jpg", "jpg", "JPG", "JPEG (.jpg)", MediaKind::image, fromImage, false, true, true, false, false},
    {"png", "png", "PNG", "PNG (.png)", MediaKind::image, fromImage, false, false, true, false, false},
    {"heic", "heic", "HEIC", "HEIC (.heic)", MediaKind::image, fromImage, false, true, true, false, false},
    {"tiff", "tiff", "TIFF", "TIFF (.tiff)", MediaKind::image, fromImage, false, false, true, false, false},
    {"gif", "gif", "GIF", "Animated GIF (.gif)", MediaKind::image, fromVideo | fromImage, false, false, true, false,
     false},
    {"mp4H264", "mp4", "H.264", "MP4 H.264 (.mp4)", MediaKind::video, fromVideo, false, true, true, true, true},
    {"mp4HEVC", "mp4", "HEVC", "MP4 HEVC / H.265 (.mp4)", MediaKind::video, fromVideo, false, true, true, true, true},
    {"movProRes", "mov", "ProRes", "MOV ProRes 422 (.mov)", MediaKind::video, fromVideo, false, false, true, false,
     false},
    {"m4aAAC", "m4a", "M4A", "M4A AAC Audio (.m4a)", MediaKind::audio, fromAudio | fromVideo, false, false, false,
     false, true},
    {"wav", "wav", "WAV", "WAV PCM Audio (.wav)", MediaKind::audio, fromAudio | fromVideo, false, false, false, false,
     false},
    {"mkvFFmpeg", "mkv", "MKV", "MKV Video (.mkv)", MediaKind::video, fromVideo, true, true, true, true, true},
    {"webmFFmpeg", "webm", "WebM", "WebM VP9 (.webm)", MediaKind::video, fromVideo, true, true, true, true, true},
    {"mp3FFmpeg", "mp3", "MP3", "MP3 Audio (.mp3)", MediaKind::audio, fromAudio | fromVideo, true, false, false, false,
     true},
    {"webpFFmpeg", "webp", "WebP", "WebP Image (.webp)", MediaKind::image, fromImage, true, true, true, false, false},
}};

// No bounds check: index() is the Case value, and rows has caseCount entries in Case order, so a
// row placed out of order silently answers for the wrong format.
const FormatRow& row(TargetFormat format) { return rows[static_cast<std::size_t>(format.index())]; }

} // namespace

std::string TargetFormat::rawValue() const { return row(*this).code; }
std::string TargetFormat::fileExtension() const { return row(*this).fileExtension; }
std::string TargetFormat::shortBadge() const { return row(*this).shortBadge; }
std::string TargetFormat::displayName() const { return row(*this).displayName; }
MediaKind TargetFormat::outputKind() const { return row(*this).outputKind; }
bool TargetFormat::requiresFFmpeg() const { return row(*this).requiresFFmpeg; }
bool TargetFormat::supportsQuality() const { return row(*this).supportsQuality; }
bool TargetFormat::supportsMaxDimension() const { return row(*this).supportsMaxDimension; }
bool TargetFormat::supportsTargetSize() const { return row(*this).supportsTargetSize; }
bool TargetFormat::supportsAudioBitrate() const { return row(*this).supportsAudioBitrate; }

// Tests each MediaKind's bit in the row's mask; for wav (fromAudio | fromVideo) the set holds
// audio and video.
std::set<MediaKind> TargetFormat::supportedInputKinds() const {
    std::set<MediaKind> kinds;
    for (MediaKind kind : MediaKind::allCases()) {
        if (row(*this).inputKinds & (1u << kind.index())) {
            kinds.insert(kind);
        }
    }
    return kinds;
}

// Linear scan with an exact, case-sensitive comparison; the matching row's position becomes the
// Case, so "wav" at position 9 gives wav.
std::optional<TargetFormat> TargetFormat::fromRawValue(std::string_view code) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (code == rows[i].code) {
            return TargetFormat(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

// Built once on first call as a function-local static, which C++ initialises thread-safely, and
// returned by reference.
const std::vector<TargetFormat>& TargetFormat::allCases() {
    static const std::vector<TargetFormat> cases = [] {
        std::vector<TargetFormat> all;
        for (int i = 0; i < caseCount; ++i) {
            all.emplace_back(static_cast<Case>(i));
        }
        return all;
    }();
    return cases;
}

// This list and ffmpegFormats split allCases by the requiresFFmpeg column, so each format lands in
// exactly one of them.
std::vector<TargetFormat> TargetFormat::nativeFormats() {
    std::vector<TargetFormat> formats;
    for (TargetFormat format : allCases()) {
        if (!format.requiresFFmpeg()) {
            formats.push_back(format);
        }
    }
    return formats;
}

std::vector<TargetFormat> TargetFormat::ffmpegFormats() {
    std::vector<TargetFormat> formats;
    for (TargetFormat format : allCases()) {
        if (format.requiresFFmpeg()) {
            formats.push_back(format);
        }
    }
    return formats;
}

// Builds a set per format through supportedInputKinds. For video this yields nine formats, all but
// the image-only jpg, png, heic, tiff and webpFFmpeg; for audio, m4aAAC, wav and mp3FFmpeg.
std::vector<TargetFormat> TargetFormat::formats(MediaKind kind) {
    std::vector<TargetFormat> formats;
    for (TargetFormat format : allCases()) {
        if (format.supportedInputKinds().contains(kind)) {
            formats.push_back(format);
        }
    }
    return formats;
}

TargetFormat TargetFormat::defaultTarget(MediaKind kind) {
    switch (kind.value()) {
    case MediaKind::image:
        return heic;
    case MediaKind::video:
        return mp4H264;
    case MediaKind::audio:
        return m4aAAC;
    }
    // Reached only when kind holds a value none of the cases above names.
    return heic;
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::TargetFormat>::to_json(nlohmann::json& json,
                                                                  quilconvert::TargetFormat format) {
    json = format.rawValue();
}

// A non-string fails inside decodeString; an unknown code goes to throwInvalidValue, which never
// returns, so nothing follows it.
quilconvert::TargetFormat nlohmann::adl_serializer<quilconvert::TargetFormat>::from_json(const nlohmann::json& json) {
    const std::string code = quilconvert::detail::decodeString(json, "TargetFormat");
    if (auto format = quilconvert::TargetFormat::fromRawValue(code)) {
        return *format;
    }
    quilconvert::detail::throwInvalidValue("TargetFormat", "unknown code \"" + code + "\"");
}
