/*
 * Builds and paints one clickable model row. The constructor lays out three parts from a
 * QuilUnifiedModelRowItem: a title line, an optional summary of at most two lines, and a strip of
 * badges. paintEvent draws the tile behind them, and selected rows look different. The row, the
 * selected flag and the accent are fixed at construction, so showing a different selection or
 * accent needs a new view. sizeHint and heightForWidth ask the layout for the height at a given
 * width, so the row can grow when its contents need more lines.
 */
#include "QuilKit/UI/AI/QuilAIModelRowView.hpp"

#include "QuilKit/Cloud/AI/QuilModelRowBadges.hpp"
#include "QuilKit/Design/QuilFlowLayout.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/UI/AI/QuilAIBadge.hpp"
#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quilkit {
namespace {

// Converts catalog strings to QString; fromStdString reads the bytes as UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

QuilAIModelRowView::QuilAIModelRowView(QuilUnifiedModelRowItem row, bool selected, QuilLanguage language,
                                       QColor accent, QWidget* parent)
    : QAbstractButton(parent), row_(std::move(row)), selected_(selected), accent_(std::move(accent)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(q(row_.displayName));
    // Maps a badge tint to a colour. Accent uses this row's accent, and the three status tints use
    // their glass tokens. textSecondary falls out of the switch to the secondary text colour, as
    // does any value the switch does not list.
    const auto tintColor = [this](QuilModelRowBadges::Tint tint) {
        switch (tint) {
        case QuilModelRowBadges::Tint::accent:
            return accent_;
        case QuilModelRowBadges::Tint::success:
            return quilColor(QuilGlassTokens::success());
        case QuilModelRowBadges::Tint::warning:
            return quilColor(QuilGlassTokens::warning());
        case QuilModelRowBadges::Tint::danger:
            return quilColor(QuilGlassTokens::danger());
        case QuilModelRowBadges::Tint::textSecondary:
            break;
        }
        return quilColor(QuilGlassTokens::textSecondary());
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(5);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* name = quilTileLabel(q(row_.displayName), quilFont(12, QuilFontWeight::semibold),
                               quilColor(QuilGlassTokens::textPrimary()));
    name->setObjectName(QStringLiteral("name"));
    title->addWidget(name);
    // The two title badges are independent: a row that is both the managed auto router and
    // installed locally shows both, Recommended first.
    if (row_.isManagedAutoRouter) {
        title->addWidget(new QuilAIBadge(q(quilText("Recommended", "Önerilen", language)), accent_));
    }
    if (row_.isInstalledLocally) {
        title->addWidget(new QuilAIBadge(q(quilText("Ready on this computer", "Bu bilgisayarda hazır", language)),
                                         quilColor(QuilGlassTokens::success())));
    }
    title->addStretch(1);
    title->addWidget(
        quilTileLabel(q(row_.vendor), quilFont(10.5, QuilFontWeight::medium), quilColor(QuilGlassTokens::textMuted())));
    // Only the selected row gets the check mark; the object name selectedMark lets it be found by
    // name.
    if (selected_) {
        auto* mark = new QLabel;
        mark->setObjectName(QStringLiteral("selectedMark"));
        mark->setPixmap(QuilSymbol::pixmap(QStringLiteral("checkmark.circle.fill"), accent_, 13));
        title->addWidget(mark);
    }
    column->addLayout(title);

    if (!row_.summaryText.empty()) {
        auto* summary = quilTileLabel(q(row_.summaryText), quilFont(11), quilColor(QuilGlassTokens::textSecondary()));
        summary->setWordWrap(true);
        // With a line spacing of 14 px the cap is 30 px, so a longer summary is cut off instead of
        // making the row taller.
        summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 2 + 2); // at most two lines
        column->addWidget(summary);
    }

    auto* badges = new QWidget;
    // The badge strip lets mouse events pass through to the row button, so a click on a badge
    // still counts as choosing the row.
    badges->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* flow = new QuilFlowLayout(5, 4, badges);
    flow->setContentsMargins(0, 0, 0, 0);
    // The price badge is always present, while the memory and capability badges appear only when
    // QuilModelRowBadges returns a value for them.
    const auto price = QuilModelRowBadges::priceLabel(row_, language);
    auto* priceBadge = new QuilAIBadge(q(price.text), tintColor(price.tint));
    priceBadge->setObjectName(QStringLiteral("price"));
    flow->addWidget(priceBadge);
    // The memory badge prefers the ready-made minimumText; otherwise the byte count sizeBytes is
    // formatted.
    if (const auto ram = QuilModelRowBadges::ramBadge(row_)) {
        auto* ramBadge = new QuilAIBadge(ram->minimumText ? q(*ram->minimumText)
                                                            : q(QuilCreditsUIFormatter::formatBytes(*ram->sizeBytes)),
                                         tintColor(ram->tint));
        ramBadge->setObjectName(QStringLiteral("ram"));
        flow->addWidget(ramBadge);
    }
    if (const auto capability = QuilModelRowBadges::capabilityBadge(row_, language)) {
        flow->addWidget(new QuilAIBadge(q(capability->text), tintColor(capability->tint)));
    }
    column->addWidget(badges);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Width comes from the layout. Height comes from heightForWidth at the current width, or at the
// layout's own width while the row has not been laid out yet (width 0).
QSize QuilAIModelRowView::sizeHint() const {
    const QSize hint = layout()->sizeHint();
    return {hint.width(), heightForWidth(width() > 0 ? width() : hint.width())};
}

// Falls back to the layout's plain height when the layout does not vary with width.
int QuilAIModelRowView::heightForWidth(int width) const {
    return layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
}

// Draws only the tile background with corner radius 9; the labels and badges paint on top of it.
void QuilAIModelRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    quilPaintSelectableTile(painter, rect(), 9, selected_, quilColor(QuilGlassTokens::surface3()), accent_, 0.8);
}

} // namespace quilkit
