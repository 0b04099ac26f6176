#include "QuilKit/Design/QuilQtColor.hpp"

namespace quilkit {

QColor quilColor(const QuilColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QColor quilColor(const QuilColor& color, double opacity) {
    QColor result = quilColor(color);
    result.setAlphaF(static_cast<float>(color.alpha * opacity));
    return result;
}

} // namespace quilkit
