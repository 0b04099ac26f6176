#pragma once

#include <QFont>

class QWidget;

namespace quilkit {

enum class QuilFontWeight { regular, medium, semibold, bold };
enum class QuilFontDesign { standard, monospaced, rounded };

// The suite's font at `size` logical pixels. Sizes may be fractional (12.5): the point size is
// px × 72 / logical DPI, so the text is exactly as tall as the design asks on any screen.
// Monospaced is the system's fixed font; rounded has no face of its own on Linux and is the
// default face. GUI thread only (reads the screen's DPI).
QFont quilFont(qreal size, QuilFontWeight weight = QuilFontWeight::regular,
               QuilFontDesign design = QuilFontDesign::standard);

// The named text styles the views use.
struct QuilTextStyle {
    static QFont headline();    // 13 bold
    static QFont callout();     // 12
    static QFont subheadline(); // 11
    static QFont caption();     // 10
    static QFont caption2();    // 10
};

// A component's own font unless the caller gave the widget one with setFont(), which always wins.
QFont quilEffectiveFont(const QWidget& widget, const QFont& componentFont);

} // namespace quilkit
