#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quilimage {

// One circular brush dab: centre as fractions of the image's width and height (0 = left / top),
// radius as a fraction of its longer side. make(...) clamps x and y into [0, 1] and the radius
// into [0.004, 0.25]; designated initialisers and decoding store values as given.
// Plain value; any thread.
struct QuilBrushStrokePoint {
    double x = 0;
    double y = 0;
    double normalizedRadius = 0.004;

    static QuilBrushStrokePoint make(double x, double y, double normalizedRadius);
    friend bool operator==(const QuilBrushStrokePoint&, const QuilBrushStrokePoint&) = default;
};

} // namespace quilimage

// Keys equal the field names; all three required; no clamping on reading.
template <>
struct nlohmann::adl_serializer<quilimage::QuilBrushStrokePoint> {
    static void to_json(nlohmann::json& json, const quilimage::QuilBrushStrokePoint& point);
    static quilimage::QuilBrushStrokePoint from_json(const nlohmann::json& json);
};
