/*
 * A QLayout that wraps its items onto lines like words. measure finds the size a list of item
 * sizes needs at a given width, and place computes each item's origin; both break lines by the
 * same rule. heightForWidth, sizeHint and minimumSize feed Qt's size negotiation from the visible
 * items' size hints. setGeometry places the items and mirrors them for a right-to-left parent.
 * Items whose isEmpty is true take no room, and the layout deletes its items when it is destroyed.
 */
#include "QuilKit/Design/QuilFlowLayout.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quilkit {

QuilFlowLayout::QuilFlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

QuilFlowLayout::~QuilFlowLayout() {
    // takeAt removes each item from the list, so the loop ends when it returns null for an empty
    // list; deleting a widget item does not delete its widget.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void QuilFlowLayout::setItemSpacing(qreal spacing) {
    spacing_ = spacing;
    // invalidate drops cached sizes so the parent lays out again with the new spacing.
    invalidate();
}

void QuilFlowLayout::setLineSpacing(qreal lineSpacing) {
    lineSpacing_ = lineSpacing;
    invalidate();
}

QSizeF QuilFlowLayout::measure(const std::vector<QSizeF>& sizes, std::optional<qreal> width, qreal spacing,
                               qreal lineSpacing) {
    // No width means unbounded, so every item stays on one line.
    const qreal available = width.value_or(std::numeric_limits<qreal>::infinity());
    qreal x = 0;
    qreal y = 0;
    qreal lineHeight = 0;
    qreal widest = 0;
    for (const QSizeF& size : sizes) {
        // A line wraps only when it already holds something, so an item wider than the whole width
        // still gets a line of its own.
        if (x > 0 && x + size.width() > available) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        const qreal lineEnd = x + size.width();
        widest = std::max(widest, lineEnd);
        // Spacing is added after each item, so a trailing gap never counts toward widest.
        x = lineEnd + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    const bool finite = width.has_value() && std::isfinite(*width);
    // Example: sizes 60×20, 50×30 and 40×20 at width 120, spacing 10 and line spacing 8. The first
    // two fit, since 60 + 10 + 50 = 120. The third wraps to y = 30 + 8 = 38, giving a height of 58
    // and a width of 120.
    return {finite ? *width : widest, y + lineHeight};
}

std::vector<QPointF> QuilFlowLayout::place(const std::vector<QSizeF>& sizes, const QRectF& bounds, qreal spacing,
                                           qreal lineSpacing) {
    std::vector<QPointF> origins;
    origins.reserve(sizes.size());
    qreal x = bounds.left();
    qreal y = bounds.top();
    qreal lineHeight = 0;
    for (const QSizeF& size : sizes) {
        // Uses the same rule as measure but allows half a unit past the right edge before
        // wrapping, so a line that exactly fits is never broken here.
        if (x > bounds.left() && x + size.width() > bounds.right() + 0.5) {
            y += lineHeight + lineSpacing;
            x = bounds.left();
            lineHeight = 0;
        }
        origins.emplace_back(x, y);
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    return origins;
}

void QuilFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int QuilFlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* QuilFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* QuilFlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

// No expanding direction: the layout takes only the size its items need.
Qt::Orientations QuilFlowLayout::expandingDirections() const { return {}; }

// Tells Qt to call heightForWidth, because the number of lines depends on the width.
bool QuilFlowLayout::hasHeightForWidth() const { return true; }

std::vector<QSizeF> QuilFlowLayout::visibleSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            sizes.emplace_back(item->sizeHint());
        }
    }
    return sizes;
}

int QuilFlowLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const qreal inner = width - margins.left() - margins.right();
    // sizeHint reports only the one-line size; the real height at a given width comes from here.
    const QSizeF size = measure(visibleSizes(), inner, spacing_, lineSpacing_);
    return static_cast<int>(std::ceil(size.height())) + margins.top() + margins.bottom();
}

QSize QuilFlowLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QSizeF size = measure(visibleSizes(), std::nullopt, spacing_, lineSpacing_);
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())))
           + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize QuilFlowLayout::minimumSize() const {
    // As narrow as the widest item: every item fits a line of its own.
    QSize minimum;
    for (const QSizeF& size : visibleSizes()) {
        // expandedTo grows width and height separately, so the minimum may pair the widest item's
        // width with the tallest item's height.
        minimum = minimum.expandedTo(QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))));
    }
    const QMargins margins = contentsMargins();
    return minimum + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void QuilFlowLayout::setGeometry(const QRect& rect) {
    // The base call records the rect as the layout's geometry before the items are placed.
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    std::vector<QLayoutItem*> visible;
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            visible.push_back(item);
            sizes.emplace_back(item->sizeHint());
        }
    }
    // Placed left to right in the widget's own coordinates, then mirrored for right-to-left
    // layouts so the first item sits at the leading edge.
    const QRectF bounds(inner);
    const std::vector<QPointF> origins = place(sizes, bounds, spacing_, lineSpacing_);
    const bool rightToLeft = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        QRectF frame(origins[i], sizes[i]);
        if (rightToLeft) {
            // Mirrors about the inner rect as left + right − frame right: with bounds from 0 to
            // 200, an item at 10..60 moves to 140..190.
            frame.moveLeft(bounds.left() + bounds.right() - frame.right());
        }
        // toRect rounds the fractional frame to whole pixels.
        visible[i]->setGeometry(frame.toRect());
    }
}

} // namespace quilkit
