/*
 * Draws a thin, fixed-height bar that fills a rounded track by a ratio. `fillWidth` clamps the
 * ratio and keeps a minimum visible fill, `paintEvent` draws the track and then the fill, and the
 * setters repaint only on a real change.
 */
#include "QuilKit/UI/Credits/QuilCompactProgressBar.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilCompactProgressBar::QuilCompactProgressBar(double ratio, const QColor& tint, QWidget* parent)
    : QWidget(parent), ratio_(ratio), tint_(tint) {
    // The bar stretches to any width but keeps `barHeight`.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
}

void QuilCompactProgressBar::setRatio(double ratio) {
    // NaN never equals itself, which would repaint needlessly: compare bit for bit instead.
    if (ratio == ratio_ || (std::isnan(ratio) && std::isnan(ratio_))) {
        return;
    }
    ratio_ = ratio;
    update();
}

void QuilCompactProgressBar::setTint(const QColor& tint) {
    if (tint != tint_) {
        tint_ = tint;
        update();
    }
}

// For example, a ratio of 0.5 on a width of 120 gives 60. A tiny positive ratio gets at least
// `minimumFill`, ratios above 1 fill the whole track, and 0, negatives and NaN draw no fill.
qreal QuilCompactProgressBar::fillWidth(double ratio, qreal width) {
    const double r = ratio > 0 ? std::min(ratio, 1.0) : 0.0; // NaN fails "> 0"
    if (r <= 0 || width <= 0) {
        return 0;
    }
    return std::min(width, std::max(minimumFill, r * width));
}

QSize QuilCompactProgressBar::sizeHint() const { return {120, barHeight}; }
QSize QuilCompactProgressBar::minimumSizeHint() const { return {0, barHeight}; }

void QuilCompactProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF track(0, 0, width(), barHeight);
    quilFillRounded(painter, track, quilCapsuleRadius(track), quilColor(QuilGlassTokens::surface2()));
    const qreal fill = fillWidth(ratio_, width());
    if (fill > 0) {
        QRectF bar(0, 0, fill, barHeight);
        // In right-to-left layouts the fill grows from the right edge.
        if (layoutDirection() == Qt::RightToLeft) {
            bar.moveRight(width());
        }
        quilFillRounded(painter, bar, quilCapsuleRadius(bar), tint_);
    }
}

} // namespace quilkit
