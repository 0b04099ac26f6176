#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Design/Emblems/QuilFlatPaint.hpp"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace quilkit {

// The drawing steps every emblem is made of, and the motifs several emblems share. All work in
// the 100 × 100 design space (origin top left, y down) that the painter's transform maps; angles
// are radians growing from +x towards +y, so clockwise on screen. Each step saves and restores
// the painter, so no setting leaks into the next. Stateless; any thread, one painter per thread.
struct QuilFlatDraw {
    // Fills `path` with the non-zero winding rule.
    static void fillShape(QPainter& painter, const QPainterPath& path, const QuilFlatPaint& paint);
    // Strokes `path` with round caps and joins.
    static void strokeShape(QPainter& painter, const QPainterPath& path, const QuilFlatPaint& paint,
                            qreal lineWidth);
    static void fillOval(QPainter& painter, const QRectF& rect, const QuilFlatPaint& paint);
    static void strokeOval(QPainter& painter, const QRectF& rect, const QuilFlatPaint& paint,
                           qreal lineWidth);
    // Strokes the arc from `startAngle` to `endAngle` in the direction of growing angle; equal
    // angles give the whole circle.
    static void strokeArc(QPainter& painter, QPointF centre, qreal radius, qreal startAngle,
                          qreal endAngle, const QuilFlatPaint& paint, qreal lineWidth);

    // A monitor: a soft rounded screen with a primary outline over a small stand.
    static void displayFrame(QPainter& painter, const QuilEmblemTone& tone);
    // A document with a dog-ear folded at its top right.
    static void foldedSheet(QPainter& painter, const QuilEmblemTone& tone);
    // A shield in two halves, primary on the left and mid on the right, 2.6 units apart.
    static void splitShield(QPainter& painter, const QuilEmblemTone& tone);
    // The outline of the whole shield that several emblems use as their body.
    static QPainterPath shieldOutline();
    // The arc's path as strokeArc draws it (for shapes that continue an arc).
    static QPainterPath arcPath(QPointF centre, qreal radius, qreal startAngle, qreal endAngle);
};

} // namespace quilkit
