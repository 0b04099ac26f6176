/*
 * Clamps brush dabs into range when built with make and converts them to and from JSON. Reading
 * stores the values exactly as written, with no clamping.
 */
#include "QuilImageCore/QuilBrushStrokePoint.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quilimage {

QuilBrushStrokePoint QuilBrushStrokePoint::make(double x, double y, double normalizedRadius) {
    // For example, make(1.3, -0.2, 0.5) gives {1, 0, 0.25}.
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0), std::clamp(normalizedRadius, 0.004, 0.25)};
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilBrushStrokePoint>::to_json(nlohmann::json& json,
                                                                       const quilimage::QuilBrushStrokePoint& point) {
    json = nlohmann::json{{"x", point.x}, {"y", point.y}, {"normalizedRadius", point.normalizedRadius}};
}

quilimage::QuilBrushStrokePoint nlohmann::adl_serializer<quilimage::QuilBrushStrokePoint>::from_json(
    const nlohmann::json& json) {
    // Aggregate order is x, y, normalizedRadius. An out-of-range value read from JSON is kept as
    // it is.
    return {json.at("x").get<double>(), json.at("y").get<double>(), json.at("normalizedRadius").get<double>()};
}
