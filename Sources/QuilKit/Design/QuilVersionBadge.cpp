/*
 * Draws one line of version text in a capsule it paints itself, with no child widgets. text()
 * picks the detailed display or the tag from the stored version by showBuild. sizeHint measures
 * that text with the same font paintEvent uses, so the capsule fits the text plus its padding. The
 * tooltip is set once, from text(), at construction.
 */
#include "QuilKit/Design/QuilVersionBadge.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quilkit {
namespace {

// Padding on each side, so it counts twice: text 40 px wide and 13 px high gives ceil(40 + 14) =
// 54 by ceil(13 + 5) = 18.
constexpr qreal horizontalPadding = 7;
constexpr qreal verticalPadding = 2.5;

} // namespace

QuilVersionBadge::QuilVersionBadge(QuilAppVersion version, bool showBuild, QWidget* parent)
    : QWidget(parent), version_(std::move(version)), showBuild_(showBuild) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(text());
}

QString QuilVersionBadge::text() const {
    return QString::fromStdString(showBuild_ ? version_.detailedDisplay() : version_.tag());
}

// Rebuilt on each call from the widget's current font, so measuring and drawing always use the
// same font.
QFont QuilVersionBadge::textFont() const {
    return quilEffectiveFont(*this, quilFont(10, QuilFontWeight::semibold, QuilFontDesign::monospaced));
}

QSize QuilVersionBadge::sizeHint() const {
    const QFontMetricsF metrics(textFont());
    // Rounding up keeps a fractional advance from clipping the last glyph.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * horizontalPadding)),
            static_cast<int>(std::ceil(metrics.height() + 2 * verticalPadding))};
}

// The minimum equals the hint, so a layout cannot squeeze the text.
QSize QuilVersionBadge::minimumSizeHint() const { return sizeHint(); }

void QuilVersionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    const qreal radius = quilCapsuleRadius(bounds);
    quilFillRounded(painter, bounds, radius, quilColor(QuilGlassTokens::surface2()));
    quilStrokeInside(painter, bounds, radius, quilColor(QuilGlassTokens::borderSubtle()));
    painter.setFont(textFont());
    painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
    // The text is centred in the whole capsule; the padding only sizes the widget.
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace quilkit
