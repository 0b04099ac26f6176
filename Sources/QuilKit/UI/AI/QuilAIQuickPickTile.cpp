/*
 * Builds and paints one quick-pick tile: a title with a badge, a short description, and the
 * display name of the row it was given. Clicking it, as a QAbstractButton, is what the quick picks
 * section listens to. A selected tile replaces the given badge with a success-coloured check badge
 * made from content.selectedText.
 */
#include "QuilKit/UI/AI/QuilAIQuickPickTile.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/AI/QuilAIBadge.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quilkit {

QuilAIQuickPickTile::QuilAIQuickPickTile(Content content, QuilUnifiedModelRowItem row, bool selected, QColor accent,
                                         QWidget* parent)
    : QAbstractButton(parent), row_(std::move(row)), selected_(selected), accent_(std::move(accent)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(content.title);
    setMinimumHeight(84);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(5);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(quilTileLabel(content.title, quilFont(12.5, QuilFontWeight::semibold),
                                 quilColor(QuilGlassTokens::textPrimary()), 1));
    top->addStretch(1);
    // When the tile is selected, the badge text and tint in Content are ignored.
    badge_ = selected_ ? new QuilAIBadge(QStringLiteral("✓ ") + content.selectedText, quilColor(QuilGlassTokens::success()))
                       : new QuilAIBadge(content.badge, content.badgeTint);
    badge_->setFont(quilFont(10, QuilFontWeight::semibold));
    badge_->setContentsMargins(6, 2, 6, 2);
    top->addWidget(badge_);
    column->addLayout(top);
    column->addWidget(quilTileLabel(content.description, quilFont(11), quilColor(QuilGlassTokens::textSecondary()), 2));
    column->addWidget(quilTileLabel(QString::fromStdString(row_.displayName), quilFont(10.5, QuilFontWeight::medium),
                                    quilColor(QuilGlassTokens::textMuted()), 1));
    // The stretch keeps the labels packed at the top when the tile is taller than its content.
    column->addStretch(1);
}

// Reads the text back from the badge, so a selected tile reports the check and the selected text.
QString QuilAIQuickPickTile::badgeText() const { return badge_->text(); }

// The fill is the accent at 16% of its own opacity, so a fully opaque accent gives alpha 0.16.
void QuilAIQuickPickTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = accent_;
    fill.setAlphaF(accent_.alphaF() * 0.16);
    quilPaintSelectableTile(painter, rect(), 11, selected_, fill, accent_, 0.8);
}

} // namespace quilkit
