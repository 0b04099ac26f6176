#pragma once

#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"
#include "QuilKit/Utilities/QuilRect.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// A window frame in screen points, as the task sibling publishes it. Plain value; any thread.
struct QuilScreenRect {
    using Date = std::chrono::system_clock::time_point;

    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Builds a frame: width and height at 0 or above (NaN: 0); x and y unchanged.
    static QuilScreenRect make(double x, double y, double width, double height);

    QuilRect rect() const { return QuilRect{x, y, width, height}; }

    bool operator==(const QuilScreenRect&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilScreenRect& record);
void from_json(const nlohmann::json& json, QuilScreenRect& record);

} // namespace quilkit
