/*
 * Paints a window background from a product palette: a diagonal three-stop gradient, with a faint
 * white radial glow over it. The static paint() does all the drawing, so the widget and any other
 * painter get the same pixels. The widget only stores the palette and its layout direction and
 * passes them to paint() on each paint event.
 */
#include "QuilKit/Design/QuilGroundBackground.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace quilkit {

QuilGroundBackground::QuilGroundBackground(QuilProductPalette palette, QWidget* parent)
    : QWidget(parent), palette_(palette) {
    // paint() covers the whole rect on every paint event, so Qt can skip clearing the area before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QuilGroundBackground::setProductPalette(QuilProductPalette palette) {
    // Setting the same palette again causes no repaint.
    if (palette_ != palette) {
        palette_ = palette;
        update();
    }
}

void QuilGroundBackground::paint(QPainter& painter, const QRectF& rect, QuilProductPalette palette,
                                 Qt::LayoutDirection direction) {
    // In right-to-left layouts the gradient starts at the top-right corner and the glow sits
    // there. For a 400×300 rect that means it runs from (400,0) to (0,300).
    const bool rightToLeft = direction == Qt::RightToLeft;
    const QPointF leadingTop = rightToLeft ? rect.topRight() : rect.topLeft();
    const QPointF trailingBottom = rightToLeft ? rect.bottomLeft() : rect.bottomRight();

    const QuilGroundStops stops = palette.groundStops();
    QLinearGradient ground(leadingTop, trailingBottom);
    ground.setColorAt(0, quilColor(stops.topLeft));
    ground.setColorAt(0.5, quilColor(stops.middle));
    ground.setColorAt(1, quilColor(stops.bottomRight));

    // Solid inside 20 px, fading to nothing at 520 px.
    QRadialGradient glow(leadingTop, 520, leadingTop, 20);
    // Peak white opacity is 0.09, low enough that the ground colours still show through.
    glow.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.09f));
    glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));

    painter.save();
    painter.fillRect(rect, ground);
    painter.fillRect(rect, glow);
    painter.restore();
}

void QuilGroundBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), palette_, layoutDirection());
}

} // namespace quilkit
