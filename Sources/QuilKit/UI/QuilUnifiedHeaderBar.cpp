/*
 * Gives the window a horizontal bar that also serves as a drag area and is filled with one solid
 * colour. Its children sit in a row whose left margin is the rounded-up leadingClearance of the
 * current metrics. The trailing and vertical paddings are rounded once, at construction, and are
 * reused each time setMetrics runs.
 */
#include "QuilKit/UI/QuilUnifiedHeaderBar.hpp"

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
    // Rounded up so the bar is never shorter than asked: a minHeight of 27.2 gives 28.
    setMinimumHeight(static_cast<int>(std::ceil(minHeight)));
    layout_->setSpacing(8);
    // Applies the stored metrics so the margins are set before any child joins the row.
    setMetrics(metrics_);
}

void QuilUnifiedHeaderBar::setMetrics(const QuilUnifiedTitlebarMetrics& metrics) {
    metrics_ = metrics;
    // Only the leading margin follows the metrics; a leadingClearance of 70.3 gives a left margin
    // of 71.
    layout_->setContentsMargins(static_cast<int>(std::ceil(metrics.leadingClearance)), vertical_, trailing_, vertical_);
}

void QuilUnifiedHeaderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

} // namespace quilkit
