/*
 * Places two items, a lead and a trailing one, either side by side or with the trailing one
 * stacked under the lead at the trailing end. wrapsAt makes the choice, and both heightForWidth
 * and setGeometry rely on it, so the height Qt asks for always matches the placement that follows.
 * Beside the lead, trailingWidthBeside sets the trailing width, shrinking it toward its minimum
 * only when setTrailingMayShrink allowed that. The layout owns both items and deletes them when it
 * is destroyed.
 */
#include "QuilConvertApp/Views/WrapPairLayout.hpp"

#include <QStyle>
#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace quilconvert {

// With no leadNeed function, leadNeed() falls back to the lead's preferred width. Margins start at
// zero.
WrapPairLayout::WrapPairLayout(int sideSpacing, int stackSpacing, std::function<int()> leadNeed, QWidget* parent)
    : QLayout(parent), sideSpacing_(sideSpacing), stackSpacing_(stackSpacing), leadNeed_(std::move(leadNeed)) {
    setContentsMargins(0, 0, 0, 0);
}

// Items handed out by takeAt have already been cleared from their slot, so they are never deleted
// twice.
WrapPairLayout::~WrapPairLayout() {
    delete lead_;
    delete trailing_;
}

void WrapPairLayout::setLead(QLayout* layout) {
    addChildLayout(layout);
    lead_ = layout;
    invalidate();
}

void WrapPairLayout::setTrailing(QLayout* layout) {
    addChildLayout(layout);
    trailing_ = layout;
    invalidate();
}

void WrapPairLayout::setTrailing(QWidget* widget) {
    addChildWidget(widget);
    trailing_ = new QWidgetItem(widget);
    invalidate();
}

// The first item fills the lead and the second the trailing slot; any item after that is deleted,
// so the layout never holds more than two.
void WrapPairLayout::addItem(QLayoutItem* item) {
    if (lead_ == nullptr) {
        lead_ = item;
    } else if (trailing_ == nullptr) {
        trailing_ = item;
    } else {
        delete item;
    }
}

int WrapPairLayout::count() const { return (lead_ != nullptr ? 1 : 0) + (trailing_ != nullptr ? 1 : 0); }

// Index 0 is the lead, or the trailing item when there is no lead; index 1 exists only when both
// are set, which matches count().
QLayoutItem* WrapPairLayout::itemAt(int index) const {
    if (index == 0) {
        return lead_ != nullptr ? lead_ : trailing_;
    }
    return index == 1 && lead_ != nullptr ? trailing_ : nullptr;
}

// Clearing the slot hands ownership to the caller.
QLayoutItem* WrapPairLayout::takeAt(int index) {
    QLayoutItem* item = itemAt(index);
    if (item == lead_) {
        lead_ = nullptr;
    } else if (item == trailing_) {
        trailing_ = nullptr;
    }
    return item;
}

Qt::Orientations WrapPairLayout::expandingDirections() const { return Qt::Horizontal; }

int WrapPairLayout::leadNeed() const {
    if (leadNeed_) {
        return leadNeed_();
    }
    return lead_ != nullptr ? lead_->sizeHint().width() : 0;
}

int WrapPairLayout::leadHeight(int width) const {
    if (lead_ == nullptr) {
        return 0;
    }
    return lead_->hasHeightForWidth() ? lead_->heightForWidth(width) : lead_->sizeHint().height();
}

QSize WrapPairLayout::trailingSize() const {
    // A hidden trailing item counts as 0 x 0, so it never causes wrapping and takes no spacing.
    if (trailing_ == nullptr || trailing_->isEmpty()) {
        return {0, 0};
    }
    return trailing_->sizeHint();
}

void WrapPairLayout::setTrailingMayShrink(bool mayShrink) {
    trailingMayShrink_ = mayShrink;
    invalidate();
}

// With preferred 200 and minimum 120, the result is 120 when shrinking is allowed and 200 when it
// is not.
int WrapPairLayout::trailingLeast() const {
    const int preferred = trailingSize().width();
    if (!trailingMayShrink_ || preferred == 0) {
        return preferred;
    }
    return std::min(preferred, trailing_->minimumSize().width());
}

// Example: inner 500, leadNeed 300, sideSpacing 8 gives 192, which stays between the least (120)
// and the preferred width (200), so the result is 192.
int WrapPairLayout::trailingWidthBeside(int inner) const {
    const int preferred = trailingSize().width();
    return std::clamp(inner - leadNeed() - sideSpacing_, std::min(trailingLeast(), preferred), preferred);
}

bool WrapPairLayout::wrapsAt(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    const int least = trailingLeast();
    // Example: leadNeed 300 + spacing 8 + least 120 = 428 against an inner width of 420, so the
    // layout wraps. An absent or hidden trailing item never wraps.
    return least > 0 && leadNeed() + sideSpacing_ + least > inner;
}

int WrapPairLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    const QSize trailing = trailingSize();
    int height = 0;
    if (wrapsAt(width)) {
        // Stacked, the lead gets the full inner width and the trailing item adds its own height
        // plus stackSpacing_.
        height = leadHeight(inner) + (trailing.height() > 0 ? stackSpacing_ + trailing.height() : 0);
    } else {
        const int beside = trailing.width() > 0 ? trailingWidthBeside(inner) + sideSpacing_ : 0;
        // Side by side, the lead's height is measured at the width left after the trailing piece
        // and its spacing.
        height = std::max(leadHeight(inner - beside), trailing.height());
    }
    return height + margins.top() + margins.bottom();
}

QSize WrapPairLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QSize lead = lead_ != nullptr ? lead_->sizeHint() : QSize();
    const QSize trailing = trailingSize();
    const int width = lead.width() + (trailing.width() > 0 ? sideSpacing_ + trailing.width() : 0);
    return {width + margins.left() + margins.right(),
            std::max(lead.height(), trailing.height()) + margins.top() + margins.bottom()};
}

QSize WrapPairLayout::minimumSize() const {
    const QMargins margins = contentsMargins();
    const QSize lead = lead_ != nullptr ? lead_->minimumSize() : QSize();
    const QSize trailing = trailingSize();
    // The pieces can stack, so the narrowest width is that of the wider piece, not their sum.
    const int width = std::max(lead.width(), trailing.width());
    return {width + margins.left() + margins.right(),
            std::max(lead.height(), trailing.height()) + margins.top() + margins.bottom()};
}

void WrapPairLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const Qt::LayoutDirection direction = parentWidget() != nullptr ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    // Placed left to right, then mirrored for a right-to-left window.
    const auto place = [&](QLayoutItem* item, const QRect& box) {
        // visualRect mirrors the box within the whole rect, so the trailing piece lands on the
        // left in a right-to-left window.
        item->setGeometry(QStyle::visualRect(direction, rect, box));
    };
    const QSize trailing = trailingSize();
    if (wrapsAt(rect.width())) {
        const int leadH = leadHeight(inner.width());
        if (lead_ != nullptr) {
            place(lead_, QRect(inner.left(), inner.top(), inner.width(), leadH));
        }
        if (trailing_ != nullptr && trailing.width() > 0) {
            // Wider than the line (the queue's two buttons in Turkish in the narrowest window, by
            // a few pixels), it reaches into the margin on the lead's side rather than be cut.
            const int width = std::min(trailing.width(), inner.width() + contentsMargins().left());
            place(trailing_, QRect(inner.right() + 1 - width, inner.top() + leadH + stackSpacing_, width, trailing.height()));
        }
        return;
    }
    const int trailingWidth = trailing.width() > 0 ? trailingWidthBeside(inner.width()) : 0;
    const int beside = trailingWidth > 0 ? trailingWidth + sideSpacing_ : 0;
    const int leadWidth = inner.width() - beside;
    // The lead is capped at the given height and centred vertically, like the trailing piece.
    const int leadH = std::min(leadHeight(leadWidth), inner.height());
    if (lead_ != nullptr) {
        place(lead_, QRect(inner.left(), inner.top() + (inner.height() - leadH) / 2, leadWidth, leadH));
    }
    if (trailing_ != nullptr && trailingWidth > 0) {
        place(trailing_, QRect(inner.right() + 1 - trailingWidth, inner.top() + (inner.height() - trailing.height()) / 2,
                               trailingWidth, trailing.height()));
    }
}

} // namespace quilconvert
