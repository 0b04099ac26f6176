#pragma once

#include <cstdint>

namespace quilkit {

// A colour in the sRGB colour space: components and opacity from 0 to 1. The GUI layer turns
// it into its own colour type. Value type; any thread.
struct QuilColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // From components on the 0 to 255 scale.
    static constexpr QuilColor rgb255(int red, int green, int blue, double alpha = 1) {
        return QuilColor{red / 255.0, green / 255.0, blue / 255.0, alpha};
    }
    // From 0xRRGGBB; bits 24 to 31 are ignored.
    static constexpr QuilColor hex(std::uint32_t rgb, double alpha = 1) {
        return rgb255(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                      static_cast<int>(rgb & 0xFF), alpha);
    }
    // White at the given opacity.
    static constexpr QuilColor white(double alpha) { return QuilColor{1, 1, 1, alpha}; }

    friend constexpr bool operator==(const QuilColor&, const QuilColor&) = default;
};

} // namespace quilkit
