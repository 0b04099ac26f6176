/*
 * Converts design tokens to QColor and applies the sRGB relative-luminance and contrast-ratio
 * formulas used by WCAG, from which it chooses a label ink.
 */
#include "QuilKit/Design/QuilQtColor.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

QColor quilColor(const QuilColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QColor quilColor(const QuilColor& color, double opacity) {
    QColor result = quilColor(color);
    // The token's own alpha is multiplied by the opacity: alpha 0.8 at opacity 0.55 gives 0.44.
    result.setAlphaF(static_cast<float>(color.alpha * opacity));
    return result;
}

double quilRelativeLuminance(const QColor& color) {
    const auto linear = [](float channel) {
        const double c = channel;
        // Undoes the sRGB transfer curve: the linear segment below 0.04045, and the 2.4 power
        // above it.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double quilContrastRatio(const QColor& first, const QColor& second) {
    const double a = quilRelativeLuminance(first);
    const double b = quilRelativeLuminance(second);
    // The 0.05 offset keeps the ratio finite for black. Black against white gives 1.05/0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor quilReadableTextColor(const QColor& background) {
    const QColor white(255, 255, 255);
    const QColor ink(12, 16, 24);
    // On a tie the function picks white.
    return quilContrastRatio(white, background) >= quilContrastRatio(ink, background) ? white : ink;
}

} // namespace quilkit
