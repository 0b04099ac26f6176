#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <initializer_list>

class QLabel;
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

// The font a language's own name is shown in (language menus and pickers): `base`, with the Noto
// CJK face of that language (Simplified or Traditional Chinese, Japanese, Korean) after it when
// installed, so Han and Hangul letters take that language's forms; other languages get `base`,
// whose fallback finds their script's font. GUI thread only.
QFont quilLanguageNameFont(const QFont& base, QuilLanguage language);

// A component's own font unless the caller gave the widget one with setFont(), which always wins.
QFont quilEffectiveFont(const QWidget& widget, const QFont& componentFont);

// The palette roles a label's text colour goes into: WindowText is what it draws in on a window,
// Text on a Base background; a label inside a button draws in ButtonText.
inline constexpr std::initializer_list<QPalette::ColorRole> quilLabelTextRoles = {QPalette::WindowText, QPalette::Text};

// A label in `font` and `color` that shows `text` as plain text: file names, log lines and messages
// come from outside and never become markup. GUI thread only.
QLabel* quilPlainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr,
                       std::initializer_list<QPalette::ColorRole> roles = quilLabelTextRoles);
// Puts `color` into each of `roles` of the label's palette.
void quilSetLabelColor(QLabel* label, const QColor& color,
                       std::initializer_list<QPalette::ColorRole> roles = quilLabelTextRoles);
// A plain-text label for a tile that paints itself: coloured by its own style sheet (so a style sheet
// around it cannot override the colour), see-through, and clicks pass through to the tile. With
// `maxLines` above one it wraps and grows to at most that many lines. GUI thread only.
QLabel* quilTileLabel(const QString& text, const QFont& font, const QColor& color, int maxLines = 1);

} // namespace quilkit
