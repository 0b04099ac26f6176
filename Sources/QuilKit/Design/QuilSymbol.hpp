#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>
#include <vector>

class QPainter;
class QRectF;

namespace quilkit {

// The suite's symbol table: every symbol name the views use, mapped to the glyph of the embedded
// Material Icons font that comes closest in meaning. Glyphs are tinted when drawn, so one entry
// serves every colour. An unknown name draws nothing (a null pixmap, an empty icon), never a
// theme icon. GUI thread only.
class QuilSymbol {
public:
    static bool contains(const QString& name);
    // The glyph at `px` × `px` logical pixels in `color`; null for an unknown name.
    static QPixmap pixmap(const QString& name, const QColor& color, int px);
    // The glyph in `color` at the usual icon sizes; empty for an unknown name.
    static QIcon icon(const QString& name, const QColor& color);
    // Draws the glyph centred in `rect` (as large as its shorter side); nothing for an unknown name.
    static void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

    // The font's codepoint for a name.
    static std::optional<char32_t> codepoint(const QString& name);
    // Every name in the table, sorted.
    static std::vector<QString> names();
    // The embedded icon font at `px` logical pixels.
    static QFont font(qreal px);
};

} // namespace quilkit
