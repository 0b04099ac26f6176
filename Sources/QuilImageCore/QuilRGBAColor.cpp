/*
 * Defines the colour constants and the clamping and hex constructors. The JSON conversion reads
 * and writes the four components as plain numbers and never clamps.
 */
#include "QuilImageCore/QuilRGBAColor.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quilimage {

// white and black are opaque; clear is fully transparent black.
const QuilRGBAColor QuilRGBAColor::white{1, 1, 1, 1};
const QuilRGBAColor QuilRGBAColor::black{0, 0, 0, 1};
const QuilRGBAColor QuilRGBAColor::clear{0, 0, 0, 0};

QuilRGBAColor QuilRGBAColor::make(double r, double g, double b, double a) {
    return {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0), std::clamp(a, 0.0, 1.0)};
}

QuilRGBAColor QuilRGBAColor::fromHex(std::uint32_t hex, double alpha) {
    // Worked example: 0x3366CC gives r 51/255 = 0.2, g 102/255 = 0.4 and b 204/255 = 0.8. alpha is
    // stored as given, with no clamp.
    return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilRGBAColor>::to_json(nlohmann::json& json,
                                                                const quilimage::QuilRGBAColor& colour) {
    json = nlohmann::json{{"r", colour.r}, {"g", colour.g}, {"b", colour.b}, {"a", colour.a}};
}

quilimage::QuilRGBAColor nlohmann::adl_serializer<quilimage::QuilRGBAColor>::from_json(const nlohmann::json& json) {
    // at() throws when any of the four keys is missing. Values outside 0...1 are kept, unlike with
    // make.
    return {json.at("r").get<double>(), json.at("g").get<double>(), json.at("b").get<double>(),
            json.at("a").get<double>()};
}
