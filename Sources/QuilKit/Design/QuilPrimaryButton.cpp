/*
 * Paints a white rounded button whose press look is a single value, pressAmount_, from 0 to 1. A
 * QVariantAnimation drives it toward 1 on pressed() and back to 0 on released(). Each animation
 * step stores the value and repaints. paintEvent derives both the fill opacity and the shrink
 * factor from it. Size hints, label placement and hit testing all come from the same padding and
 * radius constants.
 */
#include "QuilKit/Design/QuilPrimaryButton.hpp"

#include "QuilKit/Design/QuilButtonLabel.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilShapes.hpp"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace quilkit {

QuilPrimaryButton::QuilPrimaryButton(const QString& text, QWidget* parent) : QuilPrimaryButton(text, QString(), parent) {}

QuilPrimaryButton::QuilPrimaryButton(const QString& text, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), animation_(new QVariantAnimation(this)) {
    setText(text);
    // Fixed size: a layout keeps the button at sizeHint instead of stretching it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setDuration(pressDurationMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // Animation steps only store the value and schedule a repaint. All drawing happens in
    // paintEvent.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pressAmount_ = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
}

QuilPrimaryButton::~QuilPrimaryButton() = default;

void QuilPrimaryButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    updateGeometry();
    update();
}

// The animation starts from the current pressAmount_, not from 0 or 1, so a release halfway
// through a press reverses smoothly from there. It still takes the full 120 ms to finish.
void QuilPrimaryButton::animatePress(bool down) {
    animation_->stop();
    animation_->setStartValue(pressAmount_);
    animation_->setEndValue(down ? 1.0 : 0.0);
    animation_->start();
}

QFont QuilPrimaryButton::labelFont() const {
    return quilEffectiveFont(*this, quilFont(13, QuilFontWeight::semibold));
}

QSize QuilPrimaryButton::sizeHint() const {
    // The padding is added on both sides and the result is rounded up. A 60×16 label gives 88×30.
    const QSizeF label = QuilButtonLabel::size(labelFont(), text(), symbol_);
    return {static_cast<int>(std::ceil(label.width() + 2 * horizontalPadding)),
            static_cast<int>(std::ceil(label.height() + 2 * verticalPadding))};
}

// Layouts cannot shrink the button below its label.
QSize QuilPrimaryButton::minimumSizeHint() const { return sizeHint(); }

QRectF QuilPrimaryButton::labelRect() const {
    return QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
}

bool QuilPrimaryButton::event(QEvent* event) {
    // A window squeezed below its layout's needs cuts even this fixed-size label short.
    if (QuilButtonLabel::showWholeText(event, *this, labelRect(), labelFont(), text(), symbol_)) {
        return true;
    }
    return QAbstractButton::event(event);
}

void QuilPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) {
        painter.setOpacity(quilDisabledOpacity);
    }
    const QRectF bounds = rect();
    // Both values move linearly with pressAmount_. At 0.5 the scale is 0.99 and the fill is 0.89;
    // at 1 they are 0.98 and 0.82.
    const qreal scale = 1 - (1 - pressedScale) * pressAmount_;
    // Scaling about the centre rather than the origin keeps the button in place while it shrinks.
    painter.translate(bounds.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());

    const qreal fill = restingFill - (restingFill - pressedFill) * pressAmount_;
    quilFillRounded(painter, bounds, cornerRadius, QColor::fromRgbF(1, 1, 1, static_cast<float>(fill)));
    QuilButtonLabel::paint(painter, labelRect(),
                           labelFont(), text(), symbol_, QColor::fromRgbF(0, 0, 0, 0.9f), layoutDirection());
}

bool QuilPrimaryButton::hitButton(const QPoint& position) const {
    // Adding 0.5 tests the centre of the clicked pixel. The corner pixels just outside the rounded
    // outline then do not count as hits.
    return quilRoundedRectPath(QRectF(rect()), cornerRadius).contains(QPointF(position) + QPointF(0.5, 0.5));
}

} // namespace quilkit
