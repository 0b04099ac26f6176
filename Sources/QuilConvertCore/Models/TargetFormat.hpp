#pragma once

#include "QuilConvertCore/Models/MediaKind.hpp"

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// What a conversion produces, with its fixed capability table: extension, labels, the kind it
// produces and accepts, whether it needs the external ffmpeg, and which settings apply.
// Nothing else in the system decides these facts. A value class around an enumeration:
// `TargetFormat t = TargetFormat::mp4H264;`, `switch (t.value())`. Immutable; any thread.
class TargetFormat {
public:
    enum Case : std::uint8_t {
        jpg, png, heic, tiff, gif,
        mp4H264, mp4HEVC, movProRes,
        m4aAAC, wav,
        mkvFFmpeg, webmFFmpeg, mp3FFmpeg, webpFFmpeg
    };
    static constexpr int caseCount = 14;

    constexpr TargetFormat(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    // Position in allCases(), 0 (jpg) to 13 (webpFFmpeg).
    constexpr int index() const { return static_cast<int>(value_); }
    friend constexpr bool operator==(TargetFormat, TargetFormat) = default;
    friend constexpr auto operator<=>(TargetFormat, TargetFormat) = default;

    // The code, equal to the case name with its mixed case ("mp4H264", "webpFFmpeg"); the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }

    // Extension of output files, without the dot ("jpg", "mp4", ...); mp4H264 and mp4HEVC share "mp4".
    std::string fileExtension() const;
    // Short label of queue rows and the command line ("JPG", "H.264", ...).
    std::string shortBadge() const;
    // Menu label, also part of error messages ("JPEG (.jpg)", "MP4 H.264 (.mp4)", ...).
    std::string displayName() const;
    MediaKind outputKind() const;
    // The only statement of which sources the format may be made from.
    std::set<MediaKind> supportedInputKinds() const;
    // True for the four formats the ffmpeg adapter writes (mkvFFmpeg ... webpFFmpeg).
    bool requiresFFmpeg() const;
    // The negation of requiresFFmpeg(): written by our own in-process engines.
    bool isNative() const { return !requiresFFmpeg(); }
    // Which settings controls apply; converters read option values without consulting these.
    bool supportsQuality() const;
    bool supportsMaxDimension() const;
    bool supportsTargetSize() const;
    bool supportsAudioBitrate() const;
    bool supportsExifStripping() const { return true; }

    // Exact, case-sensitive code ("mp4h264" is not one); absent otherwise.
    static std::optional<TargetFormat> fromRawValue(std::string_view code);
    static const std::vector<TargetFormat>& allCases();
    // The ten native formats, in declaration order (built afresh on each call).
    static std::vector<TargetFormat> nativeFormats();
    // mkvFFmpeg, webmFFmpeg, mp3FFmpeg, webpFFmpeg (built afresh on each call).
    static std::vector<TargetFormat> ffmpegFormats();
    // The formats whose supportedInputKinds() contain `kind`, in declaration order.
    static std::vector<TargetFormat> formats(MediaKind kind);
    // The fallback target: image -> heic, video -> mp4H264, audio -> m4aAAC.
    static TargetFormat defaultTarget(MediaKind kind);

private:
    Case value_;
};

} // namespace quilconvert

// Serialised as its code; decoding throws nlohmann::json::exception for a non-string or an
// unknown code.
template <>
struct nlohmann::adl_serializer<quilconvert::TargetFormat> {
    static void to_json(nlohmann::json& json, quilconvert::TargetFormat format);
    static quilconvert::TargetFormat from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::TargetFormat> {
    std::size_t operator()(quilconvert::TargetFormat format) const noexcept {
        return std::hash<int>()(format.index());
    }
};
