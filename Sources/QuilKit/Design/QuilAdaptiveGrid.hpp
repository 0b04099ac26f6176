#pragma once

#include <QRectF>
#include <QtGlobal>

#include <vector>

namespace quilkit {

// An adaptive grid: as many equal columns as fit at `minimumCellWidth` with `spacing` between
// them, max(1, floor((width + spacing) / (minimumCellWidth + spacing))), the columns sharing the
// width. Pure; any thread.
int quilAdaptiveGridColumns(qreal width, qreal minimumCellWidth, qreal spacing);

// The cells of `count` items in reading order, in a grid as wide as `width` whose top-left corner
// is `origin`: rows of `cellHeight`, `rowSpacing` apart.
std::vector<QRectF> quilAdaptiveGridCells(int count, QPointF origin, qreal width, qreal minimumCellWidth,
                                          qreal columnSpacing, qreal rowSpacing, qreal cellHeight);

// The grid's height for `count` items (0 for none).
qreal quilAdaptiveGridHeight(int count, qreal width, qreal minimumCellWidth, qreal columnSpacing, qreal rowSpacing,
                             qreal cellHeight);

} // namespace quilkit
