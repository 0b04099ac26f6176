/*
 * Paints the overlay shown while a drag hovers: first the backdrop of the nearest
 * QuilGroundBackground ancestor, then an accent wash with a dashed accent border, then a symbol
 * above one localized line, centred as a single block. The text is read from the model at paint
 * time, so a language change only needs a repaint.
 */
#include "QuilConvertApp/Views/DropHighlightView.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QFontMetricsF>
#include <QPainter>

namespace quilconvert {

DropHighlightView::DropHighlightView(ConverterViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("dropHighlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // qOverload selects the no-argument QWidget::update, which is overloaded; a repaint suffices
    // because paintEvent rereads text().
    connect(&model_, &ConverterViewModel::languageChanged, this, qOverload<>(&QWidget::update));
}

QString DropHighlightView::text() const {
    return WorkspaceLook::qt(model_.text("Drop Media Files to Enqueue", "Kuyruğa Eklemek İçin Dosyaları Bırakın"));
}

void DropHighlightView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // The window's own ground first, so that what lies under the target (the empty panel's
    // texts, the queue's rows) does not show through and run into its words.
    for (const QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        // Stops at the first ground ancestor; if there is none, the wash is drawn with nothing
        // opaque beneath it.
        if (const auto* ground = qobject_cast<const quilkit::QuilGroundBackground*>(ancestor)) {
            painter.save();
            // Clipped to the same 16-radius shape as the wash, so the ground never shows past its
            // corners.
            painter.setClipPath(quilkit::quilRoundedRectPath(bounds, 16));
            // Shifts the painter so the ground paints in its own coordinates: at offset (200, 40)
            // inside the ground, its point (200, 40) lands on this widget's origin.
            painter.translate(-mapTo(ground, QPoint(0, 0)));
            quilkit::QuilGroundBackground::paint(painter, ground->rect(), ground->productPalette(),
                                                 ground->layoutDirection());
            painter.restore();
            break;
        }
    }
    quilkit::quilFillRounded(painter, bounds, 16, WorkspaceLook::accent(0.14));
    QPen dashed(WorkspaceLook::accent(), 2);
    // Dash lengths are in pen widths, so at width 2 these make 8 pixels on and 6 off.
    dashed.setDashPattern({8 / 2.0, 6 / 2.0});
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width, with the radius cut to 15, so the stroke stays inside and
    // concentric with the wash.
    painter.drawPath(quilkit::quilRoundedRectPath(bounds.adjusted(1, 1, -1, -1), 15));

    const QFont font = quilkit::quilFont(15, quilkit::QuilFontWeight::semibold);
    const QFontMetricsF metrics(font);
    const qreal symbol = 36;
    // The symbol, an 8-pixel gap and one text line are stacked and centred vertically as a block.
    const qreal height = symbol + 8 + metrics.height();
    const qreal top = bounds.center().y() - height / 2;
    quilkit::QuilSymbol::paint(painter, QRectF(bounds.center().x() - symbol / 2, top, symbol, symbol),
                               QStringLiteral("arrow.down.doc.fill"), WorkspaceLook::accent());
    painter.setFont(font);
    painter.setPen(WorkspaceLook::token(quilkit::QuilGlassTokens::textPrimary()));
    // A 16-pixel margin on each side, with the text kept to a single line.
    painter.drawText(QRectF(bounds.left() + 16, top + symbol + 8, bounds.width() - 32, metrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace quilconvert
