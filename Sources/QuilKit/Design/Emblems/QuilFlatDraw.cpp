/*
 * Turns emblem shapes into painter calls. Every fill and stroke goes through one private helper
 * that saves the painter, applies a paint, draws antialiased and restores. A colour paint draws in
 * its colour. A cut-out switches to destination-out and draws black at the cut-out's strength, so
 * it erases what lies beneath. Arc angles are converted from the design's clockwise radians to
 * Qt's counter-clockwise degrees. The motif routines draw fixed shapes in the 100 × 100 design
 * space using a tone's paints.
 */
#include "QuilKit/Design/Emblems/QuilFlatDraw.hpp"

#include <QPainter>
#include <QPen>

#include <cmath>
#include <numbers>

namespace quilkit {
namespace {

// Puts the painter into the paint's colour or, for a cut-out, into erasing with black at the
// cut-out's strength: destination-out scales what lies beneath by (1 - strength).
QColor applyPaint(QPainter& painter, const QuilFlatPaint& paint) {
    // The composition mode set here stays on until the caller's PainterState restores the painter,
    // so this may only be called inside such a scope.
    if (paint.isCutout()) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        return QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp<qreal>(paint.strength(), 0, 1)));
    }
    return paint.colorValue();
}

// Scope guard that saves on construction and restores on destruction, so a composition mode or
// render hint set for one shape never reaches the next; copying is deleted so each save pairs with
// exactly one restore.
class PainterState {
public:
    explicit PainterState(QPainter& painter) : painter_(painter) { painter_.save(); }
    ~PainterState() { painter_.restore(); }
    PainterState(const PainterState&) = delete;
    PainterState& operator=(const PainterState&) = delete;

private:
    QPainter& painter_;
};

void fill(QPainter& painter, const QPainterPath& path, const QuilFlatPaint& paint) {
    PainterState state(painter);
    const QColor color = applyPaint(painter, paint);
    // Copies the path so the caller's fill rule is left as it was; the winding rule fills
    // overlapping subpaths instead of leaving holes where they cross.
    QPainterPath winding = path;
    winding.setFillRule(Qt::WindingFill);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(winding, color);
}

void stroke(QPainter& painter, const QPainterPath& path, const QuilFlatPaint& paint, qreal lineWidth) {
    PainterState state(painter);
    const QColor color = applyPaint(painter, paint);
    // Round caps and joins; a line width of 0 gives Qt's cosmetic one-pixel pen.
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.strokePath(path, pen);
}

QPainterPath ovalPath(const QRectF& rect) {
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

constexpr qreal degreesPerRadian = 180.0 / std::numbers::pi;

} // namespace

void QuilFlatDraw::fillShape(QPainter& painter, const QPainterPath& path, const QuilFlatPaint& paint) {
    fill(painter, path, paint);
}

void QuilFlatDraw::strokeShape(QPainter& painter, const QPainterPath& path, const QuilFlatPaint& paint,
                               qreal lineWidth) {
    stroke(painter, path, paint, lineWidth);
}

void QuilFlatDraw::fillOval(QPainter& painter, const QRectF& rect, const QuilFlatPaint& paint) {
    fill(painter, ovalPath(rect), paint);
}

void QuilFlatDraw::strokeOval(QPainter& painter, const QRectF& rect, const QuilFlatPaint& paint,
                              qreal lineWidth) {
    stroke(painter, ovalPath(rect), paint, lineWidth);
}

QPainterPath QuilFlatDraw::arcPath(QPointF centre, qreal radius, qreal startAngle, qreal endAngle) {
    // Design angles grow clockwise on screen while Qt's grow counter-clockwise, hence the signs.
    const qreal start = startAngle * degreesPerRadian;
    // fmod keeps the sweep within one turn, and a zero or negative result gains 360 so the arc
    // always runs forward: start 3π/2 and end π/2 give -180°, which becomes 180°; equal angles
    // give 0, which becomes a full 360° circle.
    qreal sweep = std::fmod((endAngle - startAngle) * degreesPerRadian, 360.0);
    if (sweep <= 0) {
        sweep += 360.0;
    }
    const QRectF rect(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // arcMoveTo puts the pen on the arc's start without drawing a line from the origin; both
    // angles are negated because Qt counts counter-clockwise, so -sweep walks clockwise on screen.
    path.arcMoveTo(rect, -start);
    path.arcTo(rect, -start, -sweep);
    return path;
}

void QuilFlatDraw::strokeArc(QPainter& painter, QPointF centre, qreal radius, qreal startAngle, qreal endAngle,
                             const QuilFlatPaint& paint, qreal lineWidth) {
    stroke(painter, arcPath(centre, radius, startAngle, endAngle), paint, lineWidth);
}

void QuilFlatDraw::displayFrame(QPainter& painter, const QuilEmblemTone& tone) {
    QPainterPath screen;
    screen.addRoundedRect(QRectF(21, 25, 58, 39), 8.5, 8.5);
    // The soft fill goes first so that the 3-unit outline stroked next lies over the fill's edge.
    fillShape(painter, screen, tone.soft());
    strokeShape(painter, screen, tone.primary(), 3);
    QPainterPath stand;
    stand.addRoundedRect(QRectF(38, 70, 24, 4.6), 2.3, 2.3);
    fillShape(painter, stand, tone.primaryAlpha(0.82));
}

void QuilFlatDraw::foldedSheet(QPainter& painter, const QuilEmblemTone& tone) {
    QPainterPath sheet(QPointF(33, 22));
    sheet.lineTo(56, 22);
    sheet.lineTo(73, 39);
    sheet.lineTo(73, 72);
    sheet.cubicTo(73, 75.3, 70.3, 78, 67, 78);
    sheet.lineTo(33, 78);
    sheet.cubicTo(29.7, 78, 27, 75.3, 27, 72);
    sheet.lineTo(27, 28);
    sheet.cubicTo(27, 24.7, 29.7, 22, 33, 22);
    sheet.closeSubpath();
    fillShape(painter, sheet, tone.primary());

    QPainterPath fold(QPointF(56, 22));
    fold.lineTo(56, 34);
    fold.cubicTo(56, 36.8, 58.2, 39, 61, 39);
    fold.lineTo(73, 39);
    fold.closeSubpath();
    // In white glass the dog-ear erases 0.55 of the sheet already filled beneath it, leaving a
    // half-transparent fold; flat tones paint it in the accent. The fold must come after the sheet
    // for the erasure to act on it.
    fillShape(painter, fold, tone.isWhiteGlass ? QuilFlatPaint::cutout(0.55) : tone.accent());
}

void QuilFlatDraw::splitShield(QPainter& painter, const QuilEmblemTone& tone) {
    // Each half stops short of x = 50, at 48.7 and 51.3, and this gap lets the background show
    // between the halves.
    QPainterPath left(QPointF(48.7, 23));
    left.lineTo(27, 31.4);
    left.cubicTo(27, 49.4, 33.8, 65.4, 48.7, 76);
    left.closeSubpath();
    fillShape(painter, left, tone.primary());

    QPainterPath right(QPointF(51.3, 23));
    right.lineTo(73, 31.4);
    right.cubicTo(73, 49.4, 66.2, 65.4, 51.3, 76);
    right.closeSubpath();
    fillShape(painter, right, tone.mid());
}

QPainterPath QuilFlatDraw::shieldOutline() {
    // A closed shield running from its top centre (50, 22.5) round both curved sides to its point
    // at (50, 76.5); it is returned rather than drawn so the caller chooses the paint.
    QPainterPath shield(QPointF(50, 22.5));
    shield.lineTo(73, 31.2);
    shield.cubicTo(73, 49.6, 65.8, 65.8, 50, 76.5);
    shield.cubicTo(34.2, 65.8, 27, 49.6, 27, 31.2);
    shield.closeSubpath();
    return shield;
}

} // namespace quilkit
