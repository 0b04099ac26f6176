/*
 * Header and body handling of the collapsible frame. The constructor puts a header button (chevron
 * and title) at the top of an inner column and forwards its clicks as headerClicked(); setBody()
 * appends the content below it. refresh() applies expanded_ to the chevron symbol, the title
 * colour, the spacing and the body's visibility, and runs after every change of either.
 */
#include "QuilKit/UI/AI/QuilAIDisclosureCard.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QVBoxLayout>

namespace quilkit {
namespace {

// The header is its labels alone: no button face of the platform style behind them.
class HeaderButton final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

// The first refresh() draws the collapsed look before any owner calls setExpanded().
QuilAIDisclosureCard::QuilAIDisclosureCard(QWidget* parent) : QuilGlassCard(12, 14, parent) {
    auto* inner = new QWidget;
    column_ = new QVBoxLayout(inner);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    auto* header = new HeaderButton;
    header->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    chevron_ = new QLabel;
    chevron_->setFixedWidth(12);
    chevron_->setAlignment(Qt::AlignCenter);
    title_ = new QLabel;
    // Plain text, so a translated title is never read as markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(quilFont(12, QuilFontWeight::semibold));
    row->addWidget(chevron_);
    row->addWidget(title_);
    row->addStretch();
    header->setMinimumHeight(18);
    header_ = header;
    column_->addWidget(header);
    connect(header, &QAbstractButton::clicked, this, &QuilAIDisclosureCard::headerClicked);
    setContent(inner);
    refresh();
}

void QuilAIDisclosureCard::setTitle(const QString& title) { title_->setText(title); }

QString QuilAIDisclosureCard::title() const { return title_->text(); }

void QuilAIDisclosureCard::setExpanded(bool expanded) {
    expanded_ = expanded;
    refresh();
}

void QuilAIDisclosureCard::setBody(QWidget* content) {
    // The old body is deleted later and the new one is added below the header, where the layout
    // reparents it into the card.
    if (body_) {
        body_->deleteLater();
    }
    body_ = content;
    column_->addWidget(content);
    refresh();
}

void QuilAIDisclosureCard::refresh() {
    chevron_->setPixmap(QuilSymbol::pixmap(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                           quilColor(QuilGlassTokens::textSecondary()), 11));
    // Labels inside a button draw in its ButtonText role.
    const QColor titleColor = quilColor(expanded_ ? QuilGlassTokens::textPrimary() : QuilGlassTokens::textSecondary());
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, titleColor);
    palette.setColor(QPalette::ButtonText, titleColor);
    title_->setPalette(palette);
    // No gap under the header while collapsed; 12 px between header and body while open.
    column_->setSpacing(expanded_ ? 12 : 0);
    if (body_) {
        body_->setVisible(expanded_);
    }
}

} // namespace quilkit
