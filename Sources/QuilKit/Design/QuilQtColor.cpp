#include "QuilKit/Design/QuilQtColor.hpp"

namespace quilkit {

QColor quilColor(const QuilColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

} // namespace quilkit
