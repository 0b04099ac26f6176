/*
 * Builds a fixed-size pill widget: a horizontal row of a symbol label and a message label, drawn
 * over a capsule that the widget paints itself. The constructor lays out the row, tints the glyph
 * by the error flag, makes the message plain white text, then applies fonts and a drop shadow.
 * changeEvent re-applies the message font whenever the widget's font changes, and paintEvent
 * redraws the capsule under the child labels on every paint.
 */
#include "QuilKit/Design/QuilToastBanner.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace quilkit {
namespace {

// Used both to render the glyph and to fix the icon label's size, so the pixmap always fills its
// label exactly.
constexpr int symbolPixels = 15;

} // namespace

QuilToastBanner::QuilToastBanner(const QString& message, bool isError, QWidget* parent)
    : QWidget(parent), isError_(isError), icon_(new QLabel(this)), message_(new QLabel(this)) {
    // Passing this makes the row the widget's layout; its size hint, with the fixed size policy,
    // sets the banner's size.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(message_, 0, Qt::AlignVCenter);

    // The tint reads the same isError_ flag as symbolName, so the colour and the glyph always
    // agree.
    icon_->setPixmap(QuilSymbol::pixmap(symbolName(),
                                        quilColor(isError ? QuilGlassTokens::warning() : QuilGlassTokens::success()),
                                        symbolPixels));
    icon_->setFixedSize(symbolPixels, symbolPixels);

    // Messages carry file names and server replies: never let them become markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setText(message);
    // Only WindowText is overridden, so the message stays white on the dark capsule whatever the
    // application palette says.
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    message_->setPalette(palette);
    applyFonts();

    // Parented to the banner, and setGraphicsEffect hands ownership to the widget.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    // Fixed in both directions, so a host layout keeps the banner at its hint instead of
    // stretching it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString QuilToastBanner::message() const { return message_->text(); }

QString QuilToastBanner::symbolName() const {
    return isError_ ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill");
}

void QuilToastBanner::applyFonts() {
    message_->setFont(quilEffectiveFont(*this, quilFont(12, QuilFontWeight::medium)));
}

// The message font is derived from the widget's font, so it is recomputed here before the base
// class handles the event.
void QuilToastBanner::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        applyFonts();
    }
    QWidget::changeEvent(event);
}

// The stroke is drawn after the fill so that it stays visible; both use one radius, so the line
// follows the fill's edge.
void QuilToastBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    const qreal radius = quilCapsuleRadius(bounds);
    quilFillRounded(painter, bounds, radius, QColor::fromRgbF(0, 0, 0, 0.84f));
    quilStrokeInside(painter, bounds, radius, quilColor(QuilGlassTokens::borderSubtle()));
}

} // namespace quilkit
