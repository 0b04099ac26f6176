#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <string>

namespace quiltest {

// A widget's pixels as the user would see them, in ARGB32 premultiplied at device pixel ratio 1.
QImage grabImage(QWidget& widget);

// `color` blended over an opaque `base`, as a painter would composite it.
QColor over(const QColor& color, const QColor& base);

// Whether each channel (alpha included) of `actual` lies within `tolerance` (0 to 255) of
// `expected`; a readable failure message otherwise.
::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance = 3);

// The colour at `point` of `image`, unpremultiplied.
QColor pixel(const QImage& image, QPoint point);

// Shows the widget as a top-level window of the given size and lets it lay out and paint.
void showAndSettle(QWidget& widget, QSize size = {});

} // namespace quiltest
