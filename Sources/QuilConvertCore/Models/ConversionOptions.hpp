#pragma once

#include "QuilConvertCore/Models/TargetFormat.hpp"
#include "QuilConvertCore/Models/TargetSizeSpec.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>

namespace quilconvert {

// The settings of one conversion. Plain value; any thread.
//
// Building: ConversionOptions::make(...) takes all ten values in field order and clamps as noted
// per field. Designated initialisers (`ConversionOptions{.targetFormat = ..., ...}`), later field
// writes, decoding and ConversionPreset::makeOptions store values unchanged; the engines clamp
// quality and the GIF frame rate again where they use them.
struct ConversionOptions {
    // Format to produce.
    TargetFormat targetFormat;
    // Encoder quality, 0.1 = smallest, 1.0 = best. make(): clamped into 0.1...1.0.
    double quality;
    // Limit for the longer side in pixels; absent = keep the size. make(): raised to at least 16.
    std::optional<int> maxDimension{};
    // Size-driven bitrate planning; absent = quality-driven.
    std::optional<TargetSizeSpec> targetSize{};
    // Remove embedded metadata (EXIF, GPS, TIFF and the rest).
    bool stripMetadata;
    // Audio bitrate, kbit/s. make(): clamped into 32...320.
    int audioBitrateKbps;
    // Frame rate of GIF output. make(): clamped into 1...30.
    double gifFPS;
    // Longest clip turned into a GIF, seconds.
    std::optional<double> gifMaxDurationSeconds{};
    // Folder for the output; absent = next to the source (OutputPathResolver).
    std::optional<std::filesystem::path> outputDirectory{};
    // Replace an existing output file instead of choosing a free name (OutputPathResolver).
    bool overwriteExisting;

    // The clamping initialiser. A clamp leaves a value that is not a number unchanged.
    static ConversionOptions make(TargetFormat targetFormat, double quality, std::optional<int> maxDimension,
                                  std::optional<TargetSizeSpec> targetSize, bool stripMetadata,
                                  int audioBitrateKbps, double gifFPS,
                                  std::optional<double> gifMaxDurationSeconds,
                                  std::optional<std::filesystem::path> outputDirectory, bool overwriteExisting);

    std::size_t hashValue() const;
    friend bool operator==(const ConversionOptions&, const ConversionOptions&) = default;
};

} // namespace quilconvert

// Keys equal the field names; absent optionals are left out and read back as absent when missing
// or null. Decoding applies no clamping and throws nlohmann::json::exception (out_of_range for a
// missing required key, type_error for null or a wrong type, other_error for an unknown code).
// Paths are written as plain path strings.
template <>
struct nlohmann::adl_serializer<quilconvert::ConversionOptions> {
    static void to_json(nlohmann::json& json, const quilconvert::ConversionOptions& options);
    static quilconvert::ConversionOptions from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::ConversionOptions> {
    std::size_t operator()(const quilconvert::ConversionOptions& options) const noexcept {
        return options.hashValue();
    }
};
