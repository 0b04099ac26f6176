#pragma once

#include "QuilConvertCore/Models/TargetFormat.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quilconvert {

// One finished conversion. Plain value; any thread.
struct ConversionResult {
    // The engine names recorded in engineName, one per route of the batch.
    static constexpr std::string_view ffmpegEngineName = "FFmpeg";
    static constexpr std::string_view imageEngineName = "libvips";
    static constexpr std::string_view videoEngineName = "libavcodec video";
    static constexpr std::string_view audioEngineName = "libavcodec audio";
    static constexpr std::string_view gifEngineName = "libvips GIF";

    quilkit::Uuid jobID;
    std::filesystem::path sourceURL;
    // The file written (the path the engine returned).
    std::filesystem::path outputURL;
    TargetFormat targetFormat;
    std::int64_t originalBytes;
    std::int64_t outputBytes;
    // Wall-clock time of the conversion, seconds.
    double durationElapsedSeconds;
    // Which engine wrote it: one of the names above.
    std::string engineName;
    // The options asked for metadata removal (the request, not a check of the output).
    bool metadataStripped;

    // originalBytes - outputBytes; negative when the output is larger.
    std::int64_t savingsBytes() const;
    // 0 when originalBytes <= 0, else the saving as a percentage of originalBytes (negative when
    // the output is larger).
    double savingsPercent() const;

    std::size_t hashValue() const;
    friend bool operator==(const ConversionResult&, const ConversionResult&) = default;
};

} // namespace quilconvert

// Keys equal the field names; jobID is the upper-case UUID text, paths are plain path strings.
// Decoding throws nlohmann::json::exception (out_of_range for a missing key, type_error for null
// or a wrong type, other_error for an unknown format code or a malformed UUID).
template <>
struct nlohmann::adl_serializer<quilconvert::ConversionResult> {
    static void to_json(nlohmann::json& json, const quilconvert::ConversionResult& result);
    static quilconvert::ConversionResult from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::ConversionResult> {
    std::size_t operator()(const quilconvert::ConversionResult& result) const noexcept {
        return result.hashValue();
    }
};
