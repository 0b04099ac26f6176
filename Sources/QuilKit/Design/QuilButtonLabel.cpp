/*
 * Measures, elides and draws a button label made of an optional symbol followed by text. The size,
 * the elision test, the tooltip and the painting all work out the symbol's side and its gap the
 * same way. textRoom gives the width left for text after them, so a label judged elided is the
 * same one that is painted with an ellipsis.
 */
#include "QuilKit/Design/QuilButtonLabel.hpp"

#include "QuilKit/Design/QuilSymbol.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quilkit {

qreal QuilButtonLabel::symbolSize(const QFont& font) {
    // The side is rounded to whole pixels: a font 17 units tall gives round(16.15) = 16.
    return std::round(QFontMetricsF(font).height() * 0.95);
}

QSizeF QuilButtonLabel::size(const QFont& font, const QString& text, const QString& symbol) {
    const QFontMetricsF metrics(font);
    // The text width is rounded up so the label is never measured narrower than it draws; the
    // symbol's gap is added only when both symbol and text are present.
    qreal width = text.isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(text));
    qreal height = std::ceil(metrics.height());
    if (QuilSymbol::contains(symbol)) {
        const qreal side = symbolSize(font);
        width += side + (text.isEmpty() ? 0 : symbolSpacing);
        height = std::max(height, side);
    }
    return {width, height};
}

namespace {

qreal textRoom(const QRectF& rect, const QFont& font, const QString& text, const QString& symbol) {
    const bool hasSymbol = QuilSymbol::contains(symbol);
    const qreal side = hasSymbol ? QuilButtonLabel::symbolSize(font) : 0;
    const qreal gap = hasSymbol && !text.isEmpty() ? QuilButtonLabel::symbolSpacing : 0;
    // Clamped at 0 so a rect narrower than the symbol never gives a negative width to elidedText.
    return std::max(qreal(0), rect.width() - side - gap);
}

} // namespace

bool QuilButtonLabel::isElided(const QRectF& rect, const QFont& font, const QString& text, const QString& symbol) {
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, textRoom(rect, font, text, symbol)) != text;
}

bool QuilButtonLabel::showWholeText(QEvent* event, QWidget& button, const QRectF& rect, const QFont& font,
                                    const QString& text, const QString& symbol) {
    // Declines non-tooltip events, a button with a tooltip of its own, empty text, and text that
    // fits, leaving all of these to the caller's usual handling.
    if (event->type() != QEvent::ToolTip || !button.toolTip().isEmpty() || text.isEmpty() ||
        !isElided(rect, font, text, symbol)) {
        return false;
    }
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, &button);
    return true;
}

void QuilButtonLabel::paint(QPainter& painter, const QRectF& rect, const QFont& font, const QString& text,
                            const QString& symbol, const QColor& color, Qt::LayoutDirection direction,
                            bool leading) {
    const QFontMetricsF metrics(font);
    const bool hasSymbol = QuilSymbol::contains(symbol);
    const qreal side = hasSymbol ? symbolSize(font) : 0;
    const qreal gap = hasSymbol && !text.isEmpty() ? symbolSpacing : 0;
    const qreal room = textRoom(rect, font, text, symbol);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    // The min keeps the text box within the room that elision was asked for.
    const qreal textWidth = shown.isEmpty() ? 0 : std::min(room, metrics.horizontalAdvance(shown));
    const qreal total = side + gap + textWidth;
    const bool rightToLeft = direction == Qt::RightToLeft;

    // Left edge of the label, then symbol and text from there.
    qreal x = rect.center().x() - total / 2;
    if (leading) {
        x = rightToLeft ? rect.right() - total : rect.left();
    }
    // In right-to-left the symbol takes the right end of the label and the text its left part; in
    // left-to-right it is the reverse.
    const QRectF symbolRect(rightToLeft ? x + total - side : x, rect.center().y() - side / 2, side, side);
    const QRectF textRect(rightToLeft ? x : x + side + gap, rect.top(), textWidth, rect.height());

    if (hasSymbol) {
        QuilSymbol::paint(painter, symbolRect, symbol, color);
    }
    if (!shown.isEmpty()) {
        painter.save();
        painter.setFont(font);
        painter.setPen(color);
        // The text keeps its own reading order ("Top Up ↗" stays so in a right-to-left window);
        // only the symbol's side follows the layout.
        painter.setLayoutDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
        painter.restore();
    }
}

} // namespace quilkit
