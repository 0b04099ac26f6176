/*
 * Paints a ProgressLine by hand: a rounded track filling the widget, and above zero an accent bar
 * whose length is the value's share of the width, anchored at the leading edge.
 */
#include "QuilConvertApp/Views/ProgressLine.hpp"

#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quilconvert {

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
    // 6 px high, so the radius of 3 turns both track and fill into pills.
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::setValue(double value) {
    // NaN and infinities count as 0, anything else is clamped to 0..1, and a repaint happens only
    // when the stored value changes.
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    if (value != value_) {
        value_ = value;
        update();
    }
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const qreal radius = track.height() / 2;
    quilkit::quilFillRounded(painter, track, radius, WorkspaceLook::token(quilkit::QuilGlassTokens::surface2()));
    if (value_ > 0) {
        // Never narrower than it is high, so a small share still shows a round dot: 1 % of 200 px
        // would be 2 px, drawn as 6.
        const QRectF fill(track.left(), track.top(), std::max(track.height(), track.width() * value_), track.height());
        // Right to left, the same width is anchored at the track's right end.
        quilkit::quilFillRounded(painter, layoutDirection() == Qt::RightToLeft
                                              ? QRectF(track.right() - fill.width(), track.top(), fill.width(), fill.height())
                                              : fill,
                                 radius, WorkspaceLook::accent());
    }
}

} // namespace quilconvert
