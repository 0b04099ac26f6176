/*
 * Draws one symbol centred in a fixed-size button and hands its place to a child mini spinner
 * while busy. setBusy shows or hides the spinner and repaints. resizeEvent keeps the spinner
 * centred. paintEvent draws nothing while busy, so the spinner is the only thing visible.
 */
#include "QuilKit/UI/Credits/QuilSymbolButton.hpp"

#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"

#include <QPainter>

#include <algorithm>

namespace quilkit {

QuilSymbolButton::QuilSymbolButton(const QString& symbol, const QColor& color, int px, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), color_(color), px_(px),
      spinner_(new QuilSpinner(QuilSpinnerSize::mini, this)) {
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The spinner passes mouse events through, so presses over it still reach the button beneath.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
}

void QuilSymbolButton::setBusy(bool busy) {
    if (busy != busy_) {
        busy_ = busy;
        spinner_->setVisible(busy);
        update();
    }
}

QSize QuilSymbolButton::sizeHint() const {
    // Square side is the larger of the glyph and the mini spinner, plus 2 px on each side; with px
    // 16 and a spinner side of 12 the hint is 20 × 20.
    const int side = std::max(px_, QuilSpinner::sideLength(QuilSpinnerSize::mini)) + 4;
    return {side, side};
}

void QuilSymbolButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    const int side = QuilSpinner::sideLength(QuilSpinnerSize::mini);
    // Integer centring; an odd leftover pixel goes to the right and bottom.
    spinner_->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

void QuilSymbolButton::paintEvent(QPaintEvent*) {
    // Busy leaves the whole face to the spinner child, which paints itself.
    if (busy_) {
        return;
    }
    QPainter painter(this);
    if (!isEnabled()) {
        // Disabled dimming takes precedence over the pressed look, so a disabled button never
        // shows as pressed.
        painter.setOpacity(quilDisabledOpacity);
    } else if (isDown()) {
        painter.setOpacity(0.6);
    }
    const QRectF glyph((width() - px_) / 2.0, (height() - px_) / 2.0, px_, px_);
    QuilSymbol::paint(painter, glyph, symbol_, color_);
}

} // namespace quilkit
