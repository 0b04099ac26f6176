#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QEvent;
class QPainter;
class QWidget;

namespace quilkit {

// The one-line label the suite's buttons draw: an optional symbol, then the text, centred.
// Shared by the glass and primary buttons so both measure and draw it alike. GUI thread only.
struct QuilButtonLabel {
    static constexpr qreal symbolSpacing = 6;

    // The symbol's side for a font: as tall as the font's letters.
    static qreal symbolSize(const QFont& font);
    // The label's natural size; an unknown or empty symbol takes no room.
    static QSizeF size(const QFont& font, const QString& text, const QString& symbol);
    // True when `text` loses letters to the ellipsis in `rect`.
    static bool isElided(const QRectF& rect, const QFont& font, const QString& text, const QString& symbol);
    // For a tooltip `event` on `button` without a tooltip of its own: shows the whole `text` where
    // `rect` cuts it short, and says whether it did (the event is then handled).
    static bool showWholeText(QEvent* event, QWidget& button, const QRectF& rect, const QFont& font,
                              const QString& text, const QString& symbol);
    // Draws the label centred in `rect`, or at its leading edge when `leading`, symbol on the
    // leading side; text that does not fit is elided on one line.
    static void paint(QPainter& painter, const QRectF& rect, const QFont& font, const QString& text,
                      const QString& symbol, const QColor& color, Qt::LayoutDirection direction,
                      bool leading = false);
};

} // namespace quilkit
