/*
 * Paints a draggable header strip in a fixed colour and lays out its children in a horizontal row.
 * The row's leading margin leaves room for the title-bar buttons given by setMetrics, placed on
 * the left or right side according to the current layout direction.
 */
#include "QuilKit/UI/Window/QuilUnifiedHeaderBar.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace quilkit {

QuilUnifiedHeaderBar::QuilUnifiedHeaderBar(const QColor& backgroundColor, QWidget* parent, double minHeight,
                                           double trailingPadding, double verticalPadding)
    : QuilWindowDragArea(parent), background_(backgroundColor), layout_(new QHBoxLayout(this)),
      trailing_(static_cast<int>(std::lround(trailingPadding))),
      vertical_(static_cast<int>(std::lround(verticalPadding))) {
    setObjectName(QStringLiteral("quilUnifiedHeaderBar"));
    // The minimum height is rounded up so a fractional height such as 37.2 still fits, as 38.
    setMinimumHeight(static_cast<int>(std::ceil(minHeight)));
    layout_->setSpacing(8);
    // Applies margins from the default metrics_ so the layout has them before any setMetrics call.
    setMetrics(metrics_);
}

void QuilUnifiedHeaderBar::setMetrics(const QuilUnifiedTitlebarMetrics& metrics) {
    metrics_ = metrics;
    applyMargins();
}

void QuilUnifiedHeaderBar::applyMargins() {
    // A layout's margins are not mirrored with its direction: the clearance goes on whichever side
    // leads.
    const int leading = static_cast<int>(std::ceil(metrics_.leadingClearance));
    if (layoutDirection() == Qt::RightToLeft) {
        layout_->setContentsMargins(trailing_, vertical_, leading, vertical_);
    } else {
        layout_->setContentsMargins(leading, vertical_, trailing_, vertical_);
    }
}

void QuilUnifiedHeaderBar::changeEvent(QEvent* event) {
    QuilWindowDragArea::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        applyMargins();
    }
}

void QuilUnifiedHeaderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

} // namespace quilkit
