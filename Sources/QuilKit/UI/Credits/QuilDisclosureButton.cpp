/*
 * A flat disclosure row: a chevron symbol, a title and an optional trailing label laid out in a
 * row that acts as one button. `setOpen` swaps the chevron between right and down. `setTitle` and
 * `setTrailing` update the labels. The button paints nothing itself and takes its size from the
 * row layout, so the labels alone are what shows.
 */
#include "QuilKit/UI/Credits/QuilDisclosureButton.hpp"

#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include <cmath>

namespace quilkit {

QuilDisclosureButton::QuilDisclosureButton(const Style& style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    // Symbols need whole pixels, so a fractional size is rounded up. Example: 9.5 becomes 10.
    // `setOpen` rounds the same way so the size never changes between states.
    const int chevronPx = static_cast<int>(std::ceil(style.chevronPx));
    chevron_ = QuilCreditsViewKit::symbol(chevronSymbol(), style.chevronColor, chevronPx, this);
    title_ = QuilCreditsViewKit::label({}, style.titleFont, style.titleColor, this);
    trailing_ = QuilCreditsViewKit::label({}, style.titleFont, style.titleColor, this);
    // Hidden until `setTrailing` is given non-empty text.
    trailing_->hide();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(style.spacing);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
    // The labels only show; every click belongs to the row.
    for (QWidget* child : {static_cast<QWidget*>(chevron_), static_cast<QWidget*>(title_), static_cast<QWidget*>(trailing_)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString QuilDisclosureButton::chevronSymbol() const {
    return open_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

void QuilDisclosureButton::setOpen(bool open) {
    // The pixmap is rebuilt only on a real change, so repeated calls with the same state cost
    // nothing.
    if (open != open_) {
        open_ = open;
        QuilCreditsViewKit::setSymbol(chevron_, chevronSymbol(), style_.chevronColor,
                                      static_cast<int>(std::ceil(style_.chevronPx)));
    }
}

void QuilDisclosureButton::setTitle(const QString& title) {
    // The button's own text is set too, so `text()` reports the title even though only the label
    // draws it.
    setText(title);
    title_->setText(title);
}

void QuilDisclosureButton::setTrailing(const QString& text, const QFont& font, const QColor& color) {
    trailing_->setText(text);
    trailing_->setFont(font);
    QuilCreditsViewKit::setLabelColor(trailing_, color);
    // Empty text hides the label, so no space is reserved for it.
    trailing_->setVisible(!text.isEmpty());
}

QString QuilDisclosureButton::trailingText() const { return trailing_->text(); }

// The hints come from the row layout, since the button draws nothing of its own to measure.
QSize QuilDisclosureButton::sizeHint() const { return layout()->sizeHint(); }
QSize QuilDisclosureButton::minimumSizeHint() const { return layout()->minimumSize(); }

// Deliberately empty: the child labels draw all content, and the button adds no background.
void QuilDisclosureButton::paintEvent(QPaintEvent*) {}

} // namespace quilkit
