/*
 * Paints a button with no chrome that is only a symbol. The symbol sits centred in a square whose
 * side is the symbol size plus padding on both sides. It dims while disabled or pressed.
 */
#include "QuilConvertApp/Views/SymbolButton.hpp"

#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"

#include <QPainter>

#include <cmath>

namespace quilconvert {

SymbolButton::SymbolButton(const QString& symbol, qreal symbolSize, const QColor& color, qreal padding, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), symbolSize_(symbolSize), color_(color), padding_(padding) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolButton::sizeHint() const {
    // Rounds up so the padding is never cut: a 10-pixel symbol with 3 of padding gives ceil(16), a
    // 16 × 16 square.
    const int side = static_cast<int>(std::ceil(symbolSize_ + 2 * padding_));
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) {
        painter.setOpacity(quilkit::quilDisabledOpacity);
    } else if (isDown()) {
        painter.setOpacity(0.6);
    }
    // Centres the symbol box on the widget whatever size the layout gives it, shifted half a pixel
    // right and down.
    const QRectF box(rect().center().x() - symbolSize_ / 2 + 0.5, rect().center().y() - symbolSize_ / 2 + 0.5, symbolSize_,
                     symbolSize_);
    quilkit::QuilSymbol::paint(painter, box, symbol_, color_);
}

} // namespace quilconvert
