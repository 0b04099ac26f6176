#pragma once

#include "QuilKit/Design/Tokens/QuilColor.hpp"

#include <QColor>

namespace quilkit {

// The one way a design token becomes a Qt colour: sRGB components and opacity as given, no
// rounding to 8 bits before Qt needs it. Any thread.
QColor quilColor(const QuilColor& color);
// The token at `opacity` times its own opacity.
QColor quilColor(const QuilColor& color, double opacity);

// The relative luminance of a colour's sRGB components (0 black, 1 white), as the WCAG contrast
// rules define it; opacity is ignored. Any thread.
double quilRelativeLuminance(const QColor& color);
// The WCAG contrast ratio of two opaque colours, 1 (none) to 21 (black on white). Any thread.
double quilContrastRatio(const QColor& first, const QColor& second);
// The ink for a label on an opaque `background`: white, or a near-black where white would be hard
// to read; whichever stands out more, so at least 4.5:1 on any colour. Any thread.
QColor quilReadableTextColor(const QColor& background);

} // namespace quilkit
