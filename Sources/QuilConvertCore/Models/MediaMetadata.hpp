#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quilconvert {

// Facts found by inspecting a source (MediaInspectorService). Plain value; any thread.
struct MediaMetadata {
    // Size of the source file in bytes.
    std::int64_t fileSizeBytes{};
    // Pixel size as displayed (after orientation or transform).
    std::optional<int> width{};
    std::optional<int> height{};
    // Running time of audio or video, seconds.
    std::optional<double> durationSeconds{};
    // The image has an alpha channel.
    bool hasAlpha{};
    // The file carries identifying metadata worth stripping.
    bool hasExifOrGPS{};
    // Codec or format label, e.g. "H.264 / AAC" or "HEIC".
    std::optional<std::string> codecSummary{};
    // Nominal video frame rate.
    std::optional<double> frameRate{};
    // The video's high dynamic range transfer, "PQ" or "HLG"; absent for SDR video and pictures.
    std::optional<std::string> hdrFormat{};

    // "1920×1080" (U+00D7, no spaces) when both sides are present and greater than 0.
    std::optional<std::string> dimensionsText() const;
    // "HDR (HLG)" or "HDR (PQ)" for HDR video.
    std::optional<std::string> dynamicRangeText() const;

    std::size_t hashValue() const;
    friend bool operator==(const MediaMetadata&, const MediaMetadata&) = default;
};

} // namespace quilconvert

// Keys equal the field names; absent optionals are left out and read back as absent when missing
// or null. Decoding throws nlohmann::json::exception (out_of_range for a missing required key,
// type_error for null or a wrong type).
template <>
struct nlohmann::adl_serializer<quilconvert::MediaMetadata> {
    static void to_json(nlohmann::json& json, const quilconvert::MediaMetadata& metadata);
    static quilconvert::MediaMetadata from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::MediaMetadata> {
    std::size_t operator()(const quilconvert::MediaMetadata& metadata) const noexcept {
        return metadata.hashValue();
    }
};
