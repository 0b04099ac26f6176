/*
 * Builds a window frame with a size of 0 or more, and converts it to and from a JSON object of
 * four finite numbers.
 */
#include "QuilKit/System/Suite/QuilScreenRect.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilScreenRect QuilScreenRect::make(double x, double y, double width, double height) {
    QuilScreenRect record;
    record.x = x;
    record.y = y;
    // Written as >= 0 so that NaN fails the test: -5 and NaN give 0 and 10 stays, while +infinity
    // stays and makes to_json throw.
    record.width = width >= 0 ? width : 0.0;
    record.height = height >= 0 ? height : 0.0;
    return record;
}

void to_json(nlohmann::json& json, const QuilScreenRect& record) {
    json = nlohmann::json::object();
    json["x"] = QuilStrictJSON::finiteNumber(record.x, "x");
    json["y"] = QuilStrictJSON::finiteNumber(record.y, "y");
    json["width"] = QuilStrictJSON::finiteNumber(record.width, "width");
    json["height"] = QuilStrictJSON::finiteNumber(record.height, "height");
}

void from_json(const nlohmann::json& json, QuilScreenRect& record) {
    QuilStrictJSON::object(json);
    // Unlike make, stores negative sizes as read; decoding into a local first means a failed read
    // leaves `record` as it was.
    QuilScreenRect decoded;
    decoded.x = QuilStrictJSON::requiredDouble(json, "x");
    decoded.y = QuilStrictJSON::requiredDouble(json, "y");
    decoded.width = QuilStrictJSON::requiredDouble(json, "width");
    decoded.height = QuilStrictJSON::requiredDouble(json, "height");
    record = std::move(decoded);
}

} // namespace quilkit
