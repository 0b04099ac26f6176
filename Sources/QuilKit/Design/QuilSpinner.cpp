/*
 * Draws a spinner as twelve round-capped spokes whose opacity falls off behind a bright leading
 * spoke. A member timer advances phase_ every 80 ms and repaints. showEvent starts the timer and
 * hideEvent stops it. phase_ survives hiding, so a spinner shown again resumes where it stopped.
 * The size enum sets only the size hints; painting scales to the widget's actual shorter side.
 */
#include "QuilKit/Design/QuilSpinner.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace quilkit {
namespace {

constexpr int spokeCount = 12;
constexpr int stepMilliseconds = 80;

} // namespace

QuilSpinner::QuilSpinner(QuilSpinnerSize size, QWidget* parent)
    : QWidget(parent), size_(size), color_(quilColor(QuilGlassTokens::textSecondary())) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(stepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps from 11 back to 0, so the phase never leaves 0...11.
        phase_ = (phase_ + 1) % spokeCount;
        update();
    });
}

int QuilSpinner::sideLength(QuilSpinnerSize size) {
    switch (size) {
    case QuilSpinnerSize::mini: return 10;
    case QuilSpinnerSize::small: return 16;
    case QuilSpinnerSize::regular: return 24;
    }
    // Reached only for values outside the enum's three members; these get the small side.
    return 16;
}

void QuilSpinner::setSpinnerSize(QuilSpinnerSize size) {
    if (size == size_) return;
    size_ = size;
    updateGeometry();
    update();
}

void QuilSpinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize QuilSpinner::sizeHint() const {
    const int side = sideLength(size_);
    return {side, side};
}

QSize QuilSpinner::minimumSizeHint() const { return sizeHint(); }

void QuilSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void QuilSpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void QuilSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn from the widget's real size, not the size hint, so a layout that stretches the widget
    // still gets a centred round spinner.
    const qreal side = std::min(width(), height());
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen;
    // The pen width grows with the spinner but never drops below 1.2. It is 1.78 at 16 px and 1.2
    // at 10 px.
    pen.setWidthF(std::max<qreal>(1.2, side / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int spoke = 0; spoke < spokeCount; ++spoke) {
        // The brightest spoke is the phase; the ones behind it fade towards a quarter.
        const int behind = (phase_ - spoke + spokeCount) % spokeCount;
        QColor colour = color_;
        // The opacity goes from full at behind 0 to a quarter at behind 11. Behind 4 gives about
        // 0.73 of the colour's own alpha.
        colour.setAlphaF(color_.alphaF() * (1.0 - 0.75 * behind / (spokeCount - 1.0)));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(spoke * 360.0 / spokeCount);
        // The spoke runs from 45 % of the radius to the edge minus half the pen width, so the
        // round cap ends at the widget edge. At 24 px it runs from 5.4 to about 10.67.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -(outer - pen.widthF() / 2.0)));
        painter.restore();
    }
}

} // namespace quilkit
