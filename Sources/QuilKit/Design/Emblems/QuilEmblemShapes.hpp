#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Design/Emblems/QuilFlatDraw.hpp"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

// Small shape builders shared by the three artwork collections, so each routine reads as a
// short list of shapes and paints in design units.
namespace quilkit::emblemshapes {

// Degrees (as the artwork is written) to the radians the drawing steps take.
constexpr qreal deg(qreal degrees) { return degrees * std::numbers::pi / 180.0; }

// The point at `radius` from `centre` in the direction `degrees` (clockwise on screen).
inline QPointF polar(QPointF centre, qreal radius, qreal degrees) {
    return {centre.x() + radius * std::cos(deg(degrees)), centre.y() + radius * std::sin(deg(degrees))};
}

inline QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
    return path;
}

// The same rounded rectangle grown by `margin` on every side and its radius by at most 1.5:
// what a separation margin erases before the element is drawn.
inline QPainterPath grownRoundedRect(qreal x, qreal y, qreal w, qreal h, qreal radius, qreal margin) {
    return roundedRect(x - margin, y - margin, w + 2 * margin, h + 2 * margin, radius + std::min(margin, qreal(1.5)));
}

inline QRectF circle(QPointF centre, qreal radius) {
    return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
}

inline QPainterPath ovalPath(const QRectF& rect) {
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

inline QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (QPointF point : points) {
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    return path;
}

inline QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (QPointF point : points) {
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    return path;
}

inline QPainterPath line(QPointF from, QPointF to) { return polyline({from, to}); }

// A diamond (a square on its corner) around `centre` reaching `radius` in each direction.
inline QPainterPath diamond(QPointF centre, qreal radius) {
    return polygon({{centre.x(), centre.y() - radius}, {centre.x() + radius, centre.y()},
                    {centre.x(), centre.y() + radius}, {centre.x() - radius, centre.y()}});
}

// A regular polygon of `sides` corners at `radius`, the first corner at `startDegrees`.
inline QPainterPath regularPolygon(QPointF centre, qreal radius, int sides, qreal startDegrees) {
    QPainterPath path;
    for (int i = 0; i < sides; ++i) {
        const QPointF corner = polar(centre, radius, startDegrees + 360.0 * i / sides);
        if (i == 0) {
            path.moveTo(corner);
        } else {
            path.lineTo(corner);
        }
    }
    path.closeSubpath();
    return path;
}

// The paint of a row marked glass/flat: `glass` in white glass, `flat` in a flat tone.
inline QuilFlatPaint glassOr(const QuilEmblemTone& tone, const QuilFlatPaint& glass, const QuilFlatPaint& flat) {
    return tone.isWhiteGlass ? glass : flat;
}

// An open chevron arrow head: the two strokes from `tip` back at ±`spread` degrees around the
// direction it points to (`degrees`), `length` long.
inline QPainterPath chevron(QPointF tip, qreal degrees, qreal length, qreal spread = 45) {
    return polyline({polar(tip, length, degrees + 180 - spread), tip, polar(tip, length, degrees + 180 + spread)});
}

// A filled triangle whose base is centred on `base`, pointing `degrees` with its tip `length`
// ahead and `halfWidth` to each side: the head at the end of an arc or a line.
inline QPainterPath arrowHead(QPointF base, qreal degrees, qreal length, qreal halfWidth) {
    return polygon({polar(base, length, degrees), polar(base, halfWidth, degrees + 90),
                    polar(base, halfWidth, degrees - 90)});
}

// The drawing steps under short names, with arcs in whole degrees as the artwork gives them.
inline void fill(QPainter& p, const QPainterPath& path, const QuilFlatPaint& paint) {
    QuilFlatDraw::fillShape(p, path, paint);
}
inline void stroke(QPainter& p, const QPainterPath& path, const QuilFlatPaint& paint, qreal width) {
    QuilFlatDraw::strokeShape(p, path, paint, width);
}
inline void oval(QPainter& p, const QRectF& rect, const QuilFlatPaint& paint) {
    QuilFlatDraw::fillOval(p, rect, paint);
}
inline void ring(QPainter& p, const QRectF& rect, const QuilFlatPaint& paint, qreal width) {
    QuilFlatDraw::strokeOval(p, rect, paint, width);
}
inline void arc(QPainter& p, QPointF centre, qreal radius, qreal startDegrees, qreal endDegrees,
                const QuilFlatPaint& paint, qreal width) {
    QuilFlatDraw::strokeArc(p, centre, radius, deg(startDegrees), deg(endDegrees), paint, width);
}

// A separation margin: in white glass, erases `grown` (the next element's outline grown a
// little) so the element stands apart from what lies beneath; nothing in a flat tone.
inline void separate(QPainter& p, const QuilEmblemTone& tone, const QPainterPath& grown) {
    if (tone.isWhiteGlass) {
        QuilFlatDraw::fillShape(p, grown, QuilFlatPaint::cutout(1));
    }
}

} // namespace quilkit::emblemshapes
