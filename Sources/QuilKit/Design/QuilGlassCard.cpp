/*
 * Paints a rounded panel behind the card's children and holds one content widget, placed in a
 * zero-margin vertical box created on the first setContent unless a layout already exists.
 */
#include "QuilKit/Design/QuilGlassCard.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quilkit {

QuilGlassCard::QuilGlassCard(qreal padding, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), padding_(padding), cornerRadius_(cornerRadius) {
    // Margins are whole pixels: lround turns a padding of 12.5 into 13.
    const int margin = static_cast<int>(std::lround(padding));
    setContentsMargins(margin, margin, margin, margin);
}

void QuilGlassCard::setContent(QWidget* content) {
    // A layout the caller set on the card is used as it is; only a card without one gets the box.
    if (layout() == nullptr) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    if (content_ != nullptr) {
        layout()->removeWidget(content_);
        // The old content is deleted later, so callers must stop using it; a null content just
        // clears the card.
        content_->deleteLater();
    }
    content_ = content;
    if (content_ != nullptr) {
        layout()->addWidget(content_);
    }
}

void QuilGlassCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    quilFillRounded(painter, bounds, cornerRadius_, quilColor(QuilGlassTokens::surface1()));
    quilStrokeInside(painter, bounds, cornerRadius_, quilColor(QuilGlassTokens::borderSubtle()));
}

} // namespace quilkit
