/*
 * Builds encode options and converts them to and from JSON through nlohmann's adl_serializer. Only
 * make clamps quality; decoding stores every value exactly as it reads it.
 */
#include "QuilImageCore/QuilImageEncodeOptions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quilimage {

QuilImageEncodeOptions QuilImageEncodeOptions::make(QuilImageOutputFormat format, double quality,
                                                    bool stripGPSAndSensitiveEXIF, std::optional<int> maxDimension) {
    // Worked examples: a quality of 0 becomes 0.1, 1.5 becomes 1.0, and 0.8 stays 0.8. The other
    // fields pass through untouched.
    return QuilImageEncodeOptions{
        .format = format,
        .quality = std::clamp(quality, 0.1, 1.0),
        .stripGPSAndSensitiveEXIF = stripGPSAndSensitiveEXIF,
        .maxDimension = maxDimension,
    };
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilImageEncodeOptions>::to_json(
    nlohmann::json& json, const quilimage::QuilImageEncodeOptions& options) {
    json = nlohmann::json::object();
    json["format"] = options.format;
    json["quality"] = options.quality;
    json["stripGPSAndSensitiveEXIF"] = options.stripGPSAndSensitiveEXIF;
    // An absent maxDimension writes no key rather than null, so from_json reads it back as absent.
    if (options.maxDimension) {
        json["maxDimension"] = *options.maxDimension;
    }
}

quilimage::QuilImageEncodeOptions nlohmann::adl_serializer<quilimage::QuilImageEncodeOptions>::from_json(
    const nlohmann::json& json) {
    std::optional<int> maxDimension;
    // A missing key and an explicit null both give an absent maxDimension. Any other value must
    // convert to int, or get throws nlohmann's type error.
    if (const auto found = json.find("maxDimension"); found != json.end() && !found->is_null()) {
        maxDimension = found->get<int>();
    }
    // at() throws nlohmann's out_of_range when one of the three required keys is missing.
    return quilimage::QuilImageEncodeOptions{
        .format = json.at("format").get<quilimage::QuilImageOutputFormat>(),
        .quality = json.at("quality").get<double>(),
        .stripGPSAndSensitiveEXIF = json.at("stripGPSAndSensitiveEXIF").get<bool>(),
        .maxDimension = maxDimension,
    };
}
