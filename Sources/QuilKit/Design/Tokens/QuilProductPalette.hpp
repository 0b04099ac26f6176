#pragma once

#include "QuilKit/Design/Tokens/QuilColor.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// The three stops of a palette's dark background gradient, top-left to bottom-right.
struct QuilGroundStops {
    QuilColor topLeft;
    QuilColor middle;
    QuilColor bottomRight;
    friend bool operator==(const QuilGroundStops&, const QuilGroundStops&) = default;
};

// One gradient stop as components rounded to three decimals.
struct QuilRGBTriple {
    double r = 0;
    double g = 0;
    double b = 0;
    friend bool operator==(const QuilRGBTriple&, const QuilRGBTriple&) = default;
};

// The colour family of one product of the suite: an accent colour and a background gradient.
// Codes equal the case names; serialised as its code. Value type; any thread.
class QuilProductPalette {
public:
    enum Case : std::uint8_t {
        deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt, deepIndigo, deepAbyss, deepCoral, deepCyan
    };

    constexpr QuilProductPalette(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilProductPalette, QuilProductPalette) = default;

    std::string rawValue() const;
    // Exact, case-sensitive code; absent otherwise.
    static std::optional<QuilProductPalette> fromRawValue(std::string_view code);
    static const std::vector<QuilProductPalette>& allCases();

    // Opaque accent colour.
    QuilColor accentColor() const;
    // The exact gradient stops (component / 255), opaque.
    QuilGroundStops groundStops() const;
    // The same stops rounded to three decimals: top-left, middle, bottom-right.
    const std::array<QuilRGBTriple, 3>& rgbStops() const;

private:
    Case value_;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilProductPalette> {
    std::size_t operator()(quilkit::QuilProductPalette palette) const noexcept {
        return std::hash<std::string>()(palette.rawValue());
    }
};

// JSON: the code as a string. Decoding anything else throws nlohmann::json::exception.
template <>
struct nlohmann::adl_serializer<quilkit::QuilProductPalette> {
    static quilkit::QuilProductPalette from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, quilkit::QuilProductPalette palette);
};
