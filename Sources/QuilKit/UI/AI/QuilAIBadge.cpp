/*
 * A label drawn on a capsule of its own tint; the constructor fixes text format, font, colour and
 * size, and paintEvent fills the capsule before the text.
 */
#include "QuilKit/UI/AI/QuilAIBadge.hpp"

#include "QuilKit/Design/QuilFont.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quilkit {

QuilAIBadge::QuilAIBadge(const QString& text, const QColor& tint, QWidget* parent) : QLabel(parent), tint_(tint) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(quilFont(10, QuilFontWeight::medium));
    setContentsMargins(6, 2, 6, 2);
    setAlignment(Qt::AlignCenter);
    // HexArgb keeps the tint's alpha in the text colour.
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(tint.name(QColor::HexArgb)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QuilAIBadge::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_;
    // An opaque tint gives a fill alpha of 0.14; a half-transparent one gives 0.07.
    fill.setAlphaF(tint_.alphaF() * 0.14);
    const QRectF box = QRectF(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, fill);
    // Ended first, because QLabel::paintEvent opens its own painter on this widget.
    painter.end();
    QLabel::paintEvent(event);
}

} // namespace quilkit
