/*
 * Builds rounded-rectangle paths and paints fills, inside strokes and selectable tiles with them.
 * Every painting function saves and restores the painter, so callers can chain them without their
 * pen, brush or render hints leaking out.
 */
#include "QuilKit/Design/QuilShapes.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>
#include <QPen>

namespace quilkit {

QPainterPath quilRoundedRectPath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // The radius is held between 0 and half the shorter side, so an oversized radius gives a
    // capsule. For example, 20 on a 100×30 rect becomes 15.
    const qreal r = std::clamp(radius, qreal(0), quilCapsuleRadius(rect));
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath quilCapsulePath(const QRectF& rect) { return quilRoundedRectPath(rect, quilCapsuleRadius(rect)); }

void quilFillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(quilRoundedRectPath(rect, radius));
    painter.restore();
}

void quilStrokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The miter join with a limit of 10 keeps a radius-0 outline's corners sharp instead of
    // cutting them off.
    QPen pen(color, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 1 px pen is centred on its path. Pulling the path in by half the width puts the whole line
    // inside rect, and radius 8 becomes 7.5 so it follows the fill's curve.
    const QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawPath(quilRoundedRectPath(inset, std::max(qreal(0), radius - 0.5)));
    painter.restore();
}

void quilPaintSelectableTile(QPainter& painter, const QRectF& rect, qreal radius, bool selected,
                             const QColor& selectedFill, const QColor& accent, qreal strokeOpacity) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    // The radius is not clamped here, unlike quilRoundedRectPath.
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, selected ? selectedFill : quilColor(QuilGlassTokens::surface1()));
    QColor stroke = accent;
    // The accent's own alpha is scaled. An accent at 1.0 with strokeOpacity 0.6 strokes at 0.6.
    stroke.setAlphaF(accent.alphaF() * strokeOpacity);
    painter.setPen(QPen(selected ? stroke : quilColor(QuilGlassTokens::borderSubtle()), 1));
    painter.drawPath(shape);
    painter.restore();
}

} // namespace quilkit
