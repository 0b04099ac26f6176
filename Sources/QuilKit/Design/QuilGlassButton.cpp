/*
 * Paints the glass button as a rounded panel, an inner border and a label drawn by
 * QuilButtonLabel, with colours chosen by the active state. Size comes from the label's measured
 * size plus fixed padding and is also the minimum, clicks are tested against the rounded shape,
 * and event hands tooltip handling to QuilButtonLabel before the base class. The text-only
 * constructor delegates with an empty symbol.
 */
#include "QuilKit/Design/QuilGlassButton.hpp"

#include "QuilKit/Design/QuilButtonLabel.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>

#include <cmath>

namespace quilkit {

QuilGlassButton::QuilGlassButton(const QString& text, bool isActive, QWidget* parent)
    : QuilGlassButton(text, QString(), isActive, parent) {}

QuilGlassButton::QuilGlassButton(const QString& text, const QString& symbol, bool isActive, QWidget* parent)
    : QAbstractButton(parent), isActive_(isActive), symbol_(symbol) {
    setText(text);
    // Fixed policy: layouts give the button exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QuilGlassButton::setActive(bool active) {
    // Repaints only on a real change; setSymbol always updates geometry because the symbol changes
    // the size hint.
    if (isActive_ != active) {
        isActive_ = active;
        update();
    }
}

void QuilGlassButton::setLabelLeading(bool leading) {
    if (labelLeading_ != leading) {
        labelLeading_ = leading;
        update();
    }
}

void QuilGlassButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    updateGeometry();
    update();
}

QFont QuilGlassButton::labelFont() const {
    return quilEffectiveFont(*this, quilFont(12.5, QuilFontWeight::medium));
}

QSize QuilGlassButton::sizeHint() const {
    const QSizeF label = QuilButtonLabel::size(labelFont(), text(), symbol_);
    // A label of 60 × 15.3 gives ceil(60 + 22) = 82 by ceil(15.3 + 12) = 28.
    return {static_cast<int>(std::ceil(label.width() + 2 * horizontalPadding)),
            static_cast<int>(std::ceil(label.height() + 2 * verticalPadding))};
}

// The minimum equals the hint, so a layout never squeezes the button.
QSize QuilGlassButton::minimumSizeHint() const { return sizeHint(); }

void QuilGlassButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) {
        // Disabled wins over pressed, and the opacity applies to everything painted after it.
        painter.setOpacity(quilDisabledOpacity);
    } else if (isDown()) {
        painter.setOpacity(pressedOpacity);
    }
    const QRectF bounds = rect();
    quilFillRounded(painter, bounds, cornerRadius,
                    quilColor(isActive_ ? QuilGlassTokens::surface3() : QuilGlassTokens::surface2()));
    quilStrokeInside(painter, bounds, cornerRadius,
                     quilColor(isActive_ ? QuilGlassTokens::borderStrong() : QuilGlassTokens::borderSubtle()));
    QuilButtonLabel::paint(painter, labelRect(), labelFont(), text(), symbol_, quilColor(QuilGlassTokens::textPrimary()),
                           layoutDirection(), labelLeading_);
}

QRectF QuilGlassButton::labelRect() const {
    return QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
}

bool QuilGlassButton::event(QEvent* event) {
    // When QuilButtonLabel handles the event it returns true and the base class never sees it.
    if (QuilButtonLabel::showWholeText(event, *this, labelRect(), labelFont(), text(), symbol_)) {
        return true;
    }
    return QAbstractButton::event(event);
}

bool QuilGlassButton::hitButton(const QPoint& position) const {
    // Testing the pixel's centre keeps corner pixels that lie outside the curve from counting as
    // hits.
    return quilRoundedRectPath(QRectF(rect()), cornerRadius).contains(QPointF(position) + QPointF(0.5, 0.5));
}

} // namespace quilkit
