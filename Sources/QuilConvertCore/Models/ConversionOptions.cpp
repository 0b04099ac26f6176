/*
 * Builds ConversionOptions with clamping, hashes them field by field, and maps them to and from
 * JSON. make() is the only place here that clamps. from_json stores decoded numbers as read, so a
 * stored quality of 5.0 comes back as 5.0. Optional fields are written only when present and read
 * back through optionalValue, so a missing key comes back as absent.
 */
#include "QuilConvertCore/Models/ConversionOptions.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quilconvert {

// Example: make(jpg, 1.5, -5, none, true, 500, 60.0, 300.0, none, false) gives quality 1.0,
// maxDimension 16, audioBitrateKbps 320 and gifFPS 30. gifMaxDurationSeconds, targetSize and
// outputDirectory pass through with no limit.
ConversionOptions ConversionOptions::make(TargetFormat targetFormat, double quality, std::optional<int> maxDimension,
                                          std::optional<TargetSizeSpec> targetSize, bool stripMetadata,
                                          int audioBitrateKbps, double gifFPS,
                                          std::optional<double> gifMaxDurationSeconds,
                                          std::optional<std::filesystem::path> outputDirectory,
                                          bool overwriteExisting) {
    // std::clamp returns a NaN argument unchanged (every comparison with it is false).
    return ConversionOptions{
        .targetFormat = targetFormat,
        .quality = std::clamp(quality, 0.1, 1.0),
        .maxDimension = maxDimension ? std::optional<int>(std::max(*maxDimension, 16)) : std::nullopt,
        .targetSize = std::move(targetSize),
        .stripMetadata = stripMetadata,
        .audioBitrateKbps = std::clamp(audioBitrateKbps, 32, 320),
        .gifFPS = std::clamp(gifFPS, 1.0, 30.0),
        .gifMaxDurationSeconds = gifMaxDurationSeconds,
        .outputDirectory = std::move(outputDirectory),
        .overwriteExisting = overwriteExisting,
    };
}

// Feeds every field into one seed in declaration order. Two options that compare equal with the
// defaulted == therefore hash alike, and changing any one field changes what goes into the hash.
std::size_t ConversionOptions::hashValue() const {
    std::size_t seed = 0;
    detail::hashAppend(seed, targetFormat);
    detail::hashAppend(seed, quality);
    detail::hashAppend(seed, maxDimension);
    detail::hashAppend(seed, targetSize);
    detail::hashAppend(seed, stripMetadata);
    detail::hashAppend(seed, audioBitrateKbps);
    detail::hashAppend(seed, gifFPS);
    detail::hashAppend(seed, gifMaxDurationSeconds);
    // A path has no hashAppend here, so its hash_value is combined directly. The +1 keeps a
    // present path whose hash is 0 from mixing the same value into the seed as an absent
    // directory.
    detail::hashCombine(seed, outputDirectory ? std::filesystem::hash_value(*outputDirectory) + 1 : 0);
    detail::hashAppend(seed, overwriteExisting);
    return seed;
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::ConversionOptions>::to_json(
    nlohmann::json& json, const quilconvert::ConversionOptions& options) {
    // Replacing the target with a fresh object drops any keys already in `json`. The result holds
    // only the keys written below.
    json = nlohmann::json::object();
    json["targetFormat"] = options.targetFormat;
    json["quality"] = options.quality;
    if (options.maxDimension) {
        json["maxDimension"] = *options.maxDimension;
    }
    if (options.targetSize) {
        json["targetSize"] = *options.targetSize;
    }
    json["stripMetadata"] = options.stripMetadata;
    json["audioBitrateKbps"] = options.audioBitrateKbps;
    json["gifFPS"] = options.gifFPS;
    if (options.gifMaxDurationSeconds) {
        json["gifMaxDurationSeconds"] = *options.gifMaxDurationSeconds;
    }
    if (options.outputDirectory) {
        // Written as the path's native string, and read back through decodePath.
        json["outputDirectory"] = options.outputDirectory->string();
    }
    json["overwriteExisting"] = options.overwriteExisting;
}

quilconvert::ConversionOptions nlohmann::adl_serializer<quilconvert::ConversionOptions>::from_json(
    const nlohmann::json& json) {
    using namespace quilconvert::detail;
    using quilconvert::TargetFormat;
    using quilconvert::TargetSizeSpec;
    // The optional keys are decoded before the required ones. An ill-typed maxDimension therefore
    // throws even when a required key such as targetFormat is also missing.
    std::optional<int> maxDimension;
    if (const auto* value = optionalValue(json, "maxDimension")) {
        maxDimension = decodeInt(*value, "maxDimension");
    }
    std::optional<TargetSizeSpec> targetSize;
    if (const auto* value = optionalValue(json, "targetSize")) {
        targetSize = value->get<TargetSizeSpec>();
    }
    std::optional<double> gifMaxDurationSeconds;
    if (const auto* value = optionalValue(json, "gifMaxDurationSeconds")) {
        gifMaxDurationSeconds = decodeDouble(*value, "gifMaxDurationSeconds");
    }
    std::optional<std::filesystem::path> outputDirectory;
    if (const auto* value = optionalValue(json, "outputDirectory")) {
        outputDirectory = decodePath(*value, "outputDirectory");
    }
    // Members of a braced initialiser are evaluated left to right, so required keys are checked in
    // field order. The first missing or ill-typed key is the one reported.
    return quilconvert::ConversionOptions{
        .targetFormat = requiredValue(json, "targetFormat").get<TargetFormat>(),
        .quality = decodeDouble(requiredValue(json, "quality"), "quality"),
        .maxDimension = maxDimension,
        .targetSize = targetSize,
        .stripMetadata = decodeBool(requiredValue(json, "stripMetadata"), "stripMetadata"),
        .audioBitrateKbps = decodeInt(requiredValue(json, "audioBitrateKbps"), "audioBitrateKbps"),
        .gifFPS = decodeDouble(requiredValue(json, "gifFPS"), "gifFPS"),
        .gifMaxDurationSeconds = gifMaxDurationSeconds,
        .outputDirectory = outputDirectory,
        .overwriteExisting = decodeBool(requiredValue(json, "overwriteExisting"), "overwriteExisting"),
    };
}
