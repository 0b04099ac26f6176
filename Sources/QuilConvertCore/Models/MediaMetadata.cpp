/*
 * Formats inspection facts for display, hashes them, and maps them to and from JSON objects. The
 * required facts (file size and the two flags) are always written and must be present to decode.
 * Each optional is written only when set and read back through optionalValue, so a missing key and
 * a null both become absent.
 */
#include "QuilConvertCore/Models/MediaMetadata.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <nlohmann/json.hpp>

namespace quilconvert {

std::optional<std::string> MediaMetadata::dimensionsText() const {
    // Any missing or non-positive side gives absent: width 1920 with height 0 yields nothing,
    // while 1920 and 1080 yield the two numbers joined by the multiplication sign.
    if (!width || !height || *width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    return std::to_string(*width) + "\u00D7" + std::to_string(*height);
}

std::optional<std::string> MediaMetadata::dynamicRangeText() const {
    // An empty format string counts as absent, so no "HDR ()" label is produced; "PQ" gives "HDR
    // (PQ)".
    if (!hdrFormat || hdrFormat->empty()) {
        return std::nullopt;
    }
    return "HDR (" + *hdrFormat + ")";
}

std::size_t MediaMetadata::hashValue() const {
    std::size_t seed = 0;
    // Every field of the struct is fed in, matching the defaulted equality.
    detail::hashAppend(seed, fileSizeBytes);
    detail::hashAppend(seed, width);
    detail::hashAppend(seed, height);
    detail::hashAppend(seed, durationSeconds);
    detail::hashAppend(seed, hasAlpha);
    detail::hashAppend(seed, hasExifOrGPS);
    detail::hashAppend(seed, codecSummary);
    detail::hashAppend(seed, frameRate);
    detail::hashAppend(seed, hdrFormat);
    return seed;
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::MediaMetadata>::to_json(nlohmann::json& json,
                                                                   const quilconvert::MediaMetadata& metadata) {
    // Starting from an empty object replaces whatever json held and keeps the result an object
    // before any key is set.
    json = nlohmann::json::object();
    json["fileSizeBytes"] = metadata.fileSizeBytes;
    if (metadata.width) {
        json["width"] = *metadata.width;
    }
    if (metadata.height) {
        json["height"] = *metadata.height;
    }
    if (metadata.durationSeconds) {
        json["durationSeconds"] = *metadata.durationSeconds;
    }
    json["hasAlpha"] = metadata.hasAlpha;
    json["hasExifOrGPS"] = metadata.hasExifOrGPS;
    if (metadata.codecSummary) {
        json["codecSummary"] = *metadata.codecSummary;
    }
    if (metadata.frameRate) {
        json["frameRate"] = *metadata.frameRate;
    }
    // An empty hdrFormat is still written here as "", although dynamicRangeText() treats it as
    // absent.
    if (metadata.hdrFormat) {
        json["hdrFormat"] = *metadata.hdrFormat;
    }
}

quilconvert::MediaMetadata nlohmann::adl_serializer<quilconvert::MediaMetadata>::from_json(
    const nlohmann::json& json) {
    using namespace quilconvert::detail;
    quilconvert::MediaMetadata metadata;
    metadata.fileSizeBytes = decodeInt64(requiredValue(json, "fileSizeBytes"), "fileSizeBytes");
    if (const auto* value = optionalValue(json, "width")) {
        // decodeInt rejects a number beyond the int range with other_error rather than truncating
        // it.
        metadata.width = decodeInt(*value, "width");
    }
    if (const auto* value = optionalValue(json, "height")) {
        metadata.height = decodeInt(*value, "height");
    }
    if (const auto* value = optionalValue(json, "durationSeconds")) {
        metadata.durationSeconds = decodeDouble(*value, "durationSeconds");
    }
    metadata.hasAlpha = decodeBool(requiredValue(json, "hasAlpha"), "hasAlpha");
    metadata.hasExifOrGPS = decodeBool(requiredValue(json, "hasExifOrGPS"), "hasExifOrGPS");
    if (const auto* value = optionalValue(json, "codecSummary")) {
        metadata.codecSummary = decodeString(*value, "codecSummary");
    }
    if (const auto* value = optionalValue(json, "frameRate")) {
        metadata.frameRate = decodeDouble(*value, "frameRate");
    }
    if (const auto* value = optionalValue(json, "hdrFormat")) {
        metadata.hdrFormat = decodeString(*value, "hdrFormat");
    }
    return metadata;
}
