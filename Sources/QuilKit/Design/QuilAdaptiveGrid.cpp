/*
 * Lays out a fixed-height grid whose number of columns follows the width. The column function
 * decides how many columns fit. The cell function and the height function both call it, so the
 * cells and the total height always agree.
 */
#include "QuilKit/Design/QuilAdaptiveGrid.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

int quilAdaptiveGridColumns(qreal width, qreal minimumCellWidth, qreal spacing) {
    const qreal step = minimumCellWidth + spacing;
    // The negated comparisons also catch NaN, so a zero, negative or NaN width or step falls back
    // to one column.
    if (!(width > 0) || !(step > 0)) {
        return 1;
    }
    // Adding one spacing counts only the n−1 gaps: width 330, cell 100 and spacing 10 give
    // floor(340 / 110) = 3 columns.
    const qreal columns = std::floor((width + spacing) / step);
    return static_cast<int>(std::clamp<qreal>(columns, 1, 1000));
}

std::vector<QRectF> quilAdaptiveGridCells(int count, QPointF origin, qreal width, qreal minimumCellWidth,
                                          qreal columnSpacing, qreal rowSpacing, qreal cellHeight) {
    std::vector<QRectF> cells;
    if (count <= 0) {
        return cells;
    }
    const int columns = quilAdaptiveGridColumns(width, minimumCellWidth, columnSpacing);
    // Columns stretch to fill the width: 330 across 3 columns with spacing 10 gives (330 − 20) / 3
    // ≈ 103.3; the width is floored at 0 when the given width is not positive.
    const qreal cellWidth = std::max<qreal>(0, (width - (columns - 1) * columnSpacing) / columns);
    cells.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int row = i / columns;
        const int column = i % columns;
        cells.emplace_back(origin.x() + column * (cellWidth + columnSpacing), origin.y() + row * (cellHeight + rowSpacing),
                           cellWidth, cellHeight);
    }
    return cells;
}

qreal quilAdaptiveGridHeight(int count, qreal width, qreal minimumCellWidth, qreal columnSpacing, qreal rowSpacing,
                             qreal cellHeight) {
    if (count <= 0) {
        return 0;
    }
    const int columns = quilAdaptiveGridColumns(width, minimumCellWidth, columnSpacing);
    // Ceiling division: 7 items over 3 columns give 3 rows, so the height is 3 × cellHeight + 2 ×
    // rowSpacing.
    const int rows = (count + columns - 1) / columns;
    return rows * cellHeight + (rows - 1) * rowSpacing;
}

} // namespace quilkit
