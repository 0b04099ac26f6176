/*
 * Draws a combo box's closed state by hand: a rounded panel whose fill lightens under the mouse,
 * the current item's text elided to fit, and a chevron on the trailing side. The popup list is
 * made dark and opaque through a style sheet on the view. The width comes from the widest item
 * plus padding and chevron room, and the height is always the fixed height constant.
 */
#include "QuilKit/Design/QuilGlassComboBox.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quilkit {
namespace {

// HexArgb keeps the alpha, which style sheet colours accept.
QString css(const QColor& color) { return color.name(QColor::HexArgb); }

// The room the chevron and its gaps take on the trailing side.
constexpr qreal chevronRoom = 28;

} // namespace

QuilGlassComboBox::QuilGlassComboBox(QWidget* parent) : QComboBox(parent) {
    setFont(quilFont(12.5, QuilFontWeight::medium));
    setCursor(Qt::PointingHandCursor);
    // Hover tracking, together with the update calls in enterEvent and leaveEvent, repaints the
    // fill as the mouse comes and goes.
    setAttribute(Qt::WA_Hover);
    // A dark, opaque list: the app's own palette may be light (a host without the suite's dark look).
    const QColor panel(24, 30, 44);
    // %2 serves as both the text and the selected-text colour; %4 colours both the selection and
    // the selected item.
    view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
                                         " selection-background-color: %4; selection-color: %2; outline: none;"
                                         " padding: 4px; }"
                                         "QAbstractItemView::item { padding: 3px 6px; border-radius: 4px; }"
                                         "QAbstractItemView::item:selected { background: %4; color: %2; }"
                                         "QAbstractItemView::item:disabled { color: %5; }")
                              .arg(css(panel), css(quilColor(QuilGlassTokens::textPrimary())),
                                   css(quilColor(QuilGlassTokens::borderStrong())),
                                   css(quilColor(QuilGlassTokens::surface3())),
                                   css(quilColor(QuilGlassTokens::textMuted()))));
}

QSize QuilGlassComboBox::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (int i = 0; i < count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    }
    // An empty box has widest 0, so its hint is just the padding plus chevron room; the height
    // ignores the font.
    return {static_cast<int>(std::ceil(horizontalPadding + widest + chevronRoom)), height};
}

QSize QuilGlassComboBox::minimumSizeHint() const {
    // Leaves room for about six average characters; the cast truncates rather than rounds.
    return {static_cast<int>(horizontalPadding + chevronRoom + QFontMetricsF(font()).averageCharWidth() * 6), height};
}

void QuilGlassComboBox::enterEvent(QEnterEvent* event) {
    QComboBox::enterEvent(event);
    update();
}

void QuilGlassComboBox::leaveEvent(QEvent* event) {
    QComboBox::leaveEvent(event);
    update();
}

void QuilGlassComboBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(quilDisabledOpacity);
    }
    const QRectF bounds = rect();
    // A disabled box never shows hover, even under the mouse.
    const bool hovered = isEnabled() && underMouse();
    quilFillRounded(painter, bounds, cornerRadius,
                    quilColor(hovered ? QuilGlassTokens::surface3() : QuilGlassTokens::surface2()));
    quilStrokeInside(painter, bounds, cornerRadius, quilColor(QuilGlassTokens::borderSubtle()));

    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    // The text box leaves chevronRoom on the chevron's side: the right in left-to-right, the left
    // in right-to-left.
    const QRectF textBox = rightToLeft ? bounds.adjusted(chevronRoom, 0, -horizontalPadding, 0)
                                       : bounds.adjusted(horizontalPadding, 0, -chevronRoom, 0);
    // An entry may carry its own font (a language's name in its own letters).
    const QVariant itemFont = currentIndex() >= 0 ? itemData(currentIndex(), Qt::FontRole) : QVariant();
    const QFont textFont = itemFont.canConvert<QFont>() ? itemFont.value<QFont>() : font();
    painter.setFont(textFont);
    painter.setPen(quilColor(QuilGlassTokens::textPrimary()));
    // Absolute: the painter already mirrors in a right-to-left widget, and took the right edge for
    // the left one.
    painter.drawText(textBox,
                     Qt::AlignAbsolute | Qt::AlignVCenter | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                         Qt::TextSingleLine,
                     QFontMetricsF(textFont).elidedText(currentText(), Qt::ElideRight, textBox.width()));
    // Left to right in a 200 px box, the chevron's right edge sits 8 px in, at 192.
    const qreal chevronLeft = rightToLeft ? bounds.left() + chevronRoom - 8 - chevronSide : bounds.right() - 8 - chevronSide;
    QuilSymbol::paint(painter, QRectF(chevronLeft, bounds.center().y() - chevronSide / 2, chevronSide, chevronSide),
                      QStringLiteral("chevron.down"), quilColor(QuilGlassTokens::textSecondary()));
}

} // namespace quilkit
