#pragma once

#include <QColor>
#include <QtGlobal>

#include <algorithm>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace quilkit {

// The outlines of the glass look. Qt has no continuous-curvature corner; a rounded rectangle with
// the same radius is the closest it draws, and at these sizes the two are indistinguishable.
QPainterPath quilRoundedRectPath(const QRectF& rect, qreal radius);
// A rounded rectangle whose radius is half its shorter side.
QPainterPath quilCapsulePath(const QRectF& rect);

// Fills the rounded rectangle (a radius of at least half the shorter side makes a capsule).
void quilFillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
// A 1-pixel line along the inside of the rounded rectangle's outline: the rectangle inset by 0.5,
// radius − 0.5, antialiased, so the line never spills outside the shape it outlines.
void quilStrokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// A tile the user picks from: the rounded rectangle 0.5 px inside `rect`, filled with `surface1` and
// outlined in `borderSubtle`; a selected one is filled with `selectedFill` and outlined in `accent` at
// `strokeOpacity` times its own opacity. Antialiased, with a 1 px line on the outline.
void quilPaintSelectableTile(QPainter& painter, const QRectF& rect, qreal radius, bool selected,
                             const QColor& selectedFill, const QColor& accent, qreal strokeOpacity);

// The opacity a control that cannot be used is painted at, label and fill together, so that it
// reads as unavailable at a glance on any ground.
inline constexpr qreal quilDisabledOpacity = 0.55;

// The radius that makes `rect` a capsule.
inline qreal quilCapsuleRadius(const QRectF& rect) { return std::min(rect.width(), rect.height()) / 2; }

} // namespace quilkit
