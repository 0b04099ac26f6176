/*
 * Draws a primary button whose label can switch to a spinner plus text. When idle, every call
 * defers to `QuilPrimaryButton`. When busy, the button measures, places and paints its own
 * spinner-plus-text group, centred in the button. `setBusy`, resizes and font changes each
 * re-place the spinner child so it stays aligned with the painted text.
 */
#include "QuilKit/UI/Credits/QuilBusyPrimaryButton.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilBusyPrimaryButton::QuilBusyPrimaryButton(const QString& text, const QString& symbol, qreal spacing, QWidget* parent)
    : QuilPrimaryButton(text, symbol, parent), spacing_(spacing), spinner_(new QuilSpinner(QuilSpinnerSize::mini, this)) {
    // Dark spokes: the button is white.
    spinner_->setColor(QColor::fromRgbF(0, 0, 0, 0.7f));
    // Clicks on the spinner pass through to the button underneath.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
}

// Busy and idle have different size hints, so the layout is told to re-measure and the spinner is
// re-placed.
void QuilBusyPrimaryButton::setBusy(bool busy) {
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    spinner_->setVisible(busy);
    updateGeometry();
    placeSpinner();
    update();
}

QFont QuilBusyPrimaryButton::font13() const { return quilEffectiveFont(*this, quilFont(13, QuilFontWeight::semibold)); }

// The busy width is the spinner side, plus spacing and the rounded-up text advance when there is
// text, plus padding on both sides. The height is the taller of the text and the spinner, plus
// padding.
QSize QuilBusyPrimaryButton::sizeHint() const {
    if (!busy_) {
        return QuilPrimaryButton::sizeHint();
    }
    const QFontMetricsF metrics(font13());
    const qreal side = QuilSpinner::sideLength(QuilSpinnerSize::mini);
    const qreal textWidth = text().isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(text()));
    const qreal width = side + (text().isEmpty() ? 0 : spacing_) + textWidth;
    const qreal height = std::max<qreal>(std::ceil(metrics.height()), side);
    return {static_cast<int>(std::ceil(width + 2 * horizontalPadding)),
            static_cast<int>(std::ceil(height + 2 * verticalPadding))};
}

// Matching the size hint keeps layouts from squeezing the busy label.
QSize QuilBusyPrimaryButton::minimumSizeHint() const { return sizeHint(); }

// Centres the spinner-plus-text group but never starts it inside the left padding. For example, a
// width of 120 and a group of 80 give a left edge of 20.
qreal QuilBusyPrimaryButton::busyLabelLeft() const {
    const QFontMetricsF metrics(font13());
    const qreal side = QuilSpinner::sideLength(QuilSpinnerSize::mini);
    const qreal total = side + (text().isEmpty() ? 0 : spacing_ + metrics.horizontalAdvance(text()));
    return std::max<qreal>(horizontalPadding, (width() - total) / 2);
}

void QuilBusyPrimaryButton::placeSpinner() {
    const int side = QuilSpinner::sideLength(QuilSpinnerSize::mini);
    spinner_->setGeometry(static_cast<int>(std::round(busyLabelLeft())), (height() - side) / 2, side, side);
}

// The centred position depends on the width, so every resize moves the spinner.
void QuilBusyPrimaryButton::resizeEvent(QResizeEvent* event) {
    QuilPrimaryButton::resizeEvent(event);
    placeSpinner();
}

void QuilBusyPrimaryButton::changeEvent(QEvent* event) {
    QuilPrimaryButton::changeEvent(event);
    // Text metrics change with the font, which moves both the size hint and the spinner's place.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        placeSpinner();
    }
}

void QuilBusyPrimaryButton::paintEvent(QPaintEvent* event) {
    if (!busy_) {
        QuilPrimaryButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    if (!isEnabled()) {
        painter.setOpacity(quilDisabledOpacity);
    }
    const QRectF bounds = rect();
    // This repeats the idle button's look: it scales around the centre and blends the fill from
    // resting to pressed by `pressAmount()`.
    const qreal scale = 1 - (1 - pressedScale) * pressAmount();
    painter.translate(bounds.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    const qreal fill = restingFill - (restingFill - pressedFill) * pressAmount();
    quilFillRounded(painter, bounds, cornerRadius, QColor::fromRgbF(1, 1, 1, static_cast<float>(fill)));

    // The text starts right after the spinner and spacing and ends at the right padding; text that
    // does not fit is elided with "…".
    const qreal textLeft = busyLabelLeft() + QuilSpinner::sideLength(QuilSpinnerSize::mini) + spacing_;
    const QRectF textRect(textLeft, 0, std::max<qreal>(0, width() - horizontalPadding - textLeft), height());
    const QFont font = font13();
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.9f));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace quilkit
