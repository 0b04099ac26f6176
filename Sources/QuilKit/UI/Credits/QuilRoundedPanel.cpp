/*
 * Paints a rounded panel from colours the widget holds. setColors repaints only when either colour
 * actually differs. Each paint reads the current rect, so a capsule radius follows every resize.
 */
#include "QuilKit/UI/Credits/QuilRoundedPanel.hpp"

#include "QuilKit/Design/QuilShapes.hpp"

#include <QPainter>

namespace quilkit {

QuilRoundedPanel::QuilRoundedPanel(const QColor& fill, const QColor& stroke, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), fill_(fill), stroke_(stroke), cornerRadius_(cornerRadius) {}

void QuilRoundedPanel::setColors(const QColor& fill, const QColor& stroke) {
    if (fill != fill_ || stroke != stroke_) {
        fill_ = fill;
        stroke_ = stroke;
        update();
    }
}

void QuilRoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    // A negative radius is resolved on every paint rather than once, so the capsule rounding
    // always matches the present bounds.
    const qreal radius = cornerRadius_ < 0 ? quilCapsuleRadius(bounds) : cornerRadius_;
    if (fill_.isValid()) {
        quilFillRounded(painter, bounds, radius, fill_);
    }
    if (stroke_.isValid()) {
        quilStrokeInside(painter, bounds, radius, stroke_);
    }
}

} // namespace quilkit
