/*
 * Defines a clickable tile for choosing an AI provider. The tile lays out a row with a symbol and,
 * when selected, a check-mark symbol, then a title and a subtitle below it. It draws its own
 * rounded background and border in paintEvent. The selected flag given to the constructor picks
 * the symbol colour, whether the check mark is added, the fill and the border.
 */
#include "QuilKit/UI/QuilAIProviderTile.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quilkit {
namespace {

QLabel* symbolLabel(const QString& name, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(QuilSymbol::pixmap(name, color, 13));
    // Lets clicks on the icon fall through to the tile, which is the button that handles them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

QuilAIProviderTile::QuilAIProviderTile(QuilAIProvider provider, const QString& title, const QString& subtitle,
                                       const QString& symbol, bool selected, QColor accent, QWidget* parent)
    : QAbstractButton(parent), provider_(provider), selected_(selected), accent_(std::move(accent)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    // The tile widens to fill its row but takes only the height its labels need.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // The provider symbol uses the accent colour when selected and the secondary text colour
    // otherwise.
    top->addWidget(symbolLabel(symbol, selected_ ? accent_ : quilColor(QuilGlassTokens::textSecondary())));
    top->addStretch(1);
    if (selected_) {
        auto* mark = symbolLabel(QStringLiteral("checkmark.circle.fill"), accent_);
        // The object name lets the check mark be found among the tile's children.
        mark->setObjectName(QStringLiteral("selectedMark"));
        top->addWidget(mark);
    }
    column->addLayout(top);
    column->addWidget(
        quilTileLabel(title, quilFont(12, QuilFontWeight::semibold), quilColor(QuilGlassTokens::textPrimary())));
    column->addWidget(quilTileLabel(subtitle, quilFont(10.5), quilColor(QuilGlassTokens::textSecondary())));
}

void QuilAIProviderTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel stroke on pixel centres, so its outer edge is not
    // clipped by the widget bounds.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    painter.fillPath(shape, quilColor(selected_ ? QuilGlassTokens::surface3() : QuilGlassTokens::surface1()));
    QColor stroke = accent_;
    // The border keeps 85% of the accent's own opacity; for example, an opaque accent gives a
    // stroke with alpha 0.85.
    stroke.setAlphaF(accent_.alphaF() * 0.85);
    painter.setPen(QPen(selected_ ? stroke : quilColor(QuilGlassTokens::borderSubtle()), 1));
    painter.drawPath(shape);
}

} // namespace quilkit
