#pragma once

#include "QuilKit/Design/Tokens/QuilColor.hpp"

#include <QColor>

namespace quilkit {

// The one way a design token becomes a Qt colour: sRGB components and opacity as given, no
// rounding to 8 bits before Qt needs it. Any thread.
QColor quilColor(const QuilColor& color);
// The token at `opacity` times its own opacity.
QColor quilColor(const QuilColor& color, double opacity);

} // namespace quilkit
