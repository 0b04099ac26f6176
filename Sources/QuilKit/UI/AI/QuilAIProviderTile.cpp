/*
 * Builds and paints one provider tile. The constructor lays out the symbol, a check mark when
 * selected, the title and the subtitle, and paintEvent draws the selectable background. Provider,
 * selection and accent are fixed, so QuilAIOwnKeySection builds new tiles to change them.
 */
#include "QuilKit/UI/AI/QuilAIProviderTile.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quilkit {
namespace {

// Symbol icons let mouse events pass through to the tile, so clicking an icon still presses the
// button.
QLabel* symbolLabel(const QString& name, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(QuilSymbol::pixmap(name, color, 13));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

QuilAIProviderTile::QuilAIProviderTile(QuilAIProvider provider, const QString& title, const QString& subtitle,
                                       const QString& symbol, bool selected, QColor accent, QWidget* parent)
    : QAbstractButton(parent), provider_(provider), selected_(selected), accent_(std::move(accent)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // The symbol takes the accent only when the tile is selected, and the secondary text colour
    // otherwise.
    top->addWidget(symbolLabel(symbol, selected_ ? accent_ : quilColor(QuilGlassTokens::textSecondary())));
    top->addStretch(1);
    if (selected_) {
        auto* mark = symbolLabel(QStringLiteral("checkmark.circle.fill"), accent_);
        mark->setObjectName(QStringLiteral("selectedMark"));
        top->addWidget(mark);
    }
    column->addLayout(top);
    column->addWidget(
        quilTileLabel(title, quilFont(12, QuilFontWeight::semibold), quilColor(QuilGlassTokens::textPrimary())));
    column->addWidget(quilTileLabel(subtitle, quilFont(10.5), quilColor(QuilGlassTokens::textSecondary())));
}

// Draws only the background with corner radius 10; the labels paint on top of it.
void QuilAIProviderTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    quilPaintSelectableTile(painter, rect(), 10, selected_, quilColor(QuilGlassTokens::surface3()), accent_, 0.85);
}

} // namespace quilkit
