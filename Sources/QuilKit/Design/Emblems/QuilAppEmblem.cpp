/*
 * A widget that shows one app emblem at a fixed logical size and hands all drawing to the static
 * paintEmblem, so other painters can reuse the same drawing. paintEmblem asks QuilEmblemRenderer
 * for an image at scale 2 and draws it, smoothly scaled, into a square of side size centred in the
 * bounds; a size that is not finite or not positive, or a null image, draws nothing.
 */
#include "QuilKit/Design/Emblems/QuilAppEmblem.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"

#include <QPainter>

#include <cmath>

namespace quilkit {

QuilAppEmblem::QuilAppEmblem(QuilAppIdentity app, qreal size, bool asTemplate, QWidget* parent)
    : QWidget(parent), app_(app), size_(size), asTemplate_(asTemplate) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuilAppEmblem::sizeHint() const {
    // Rounds the size up to whole pixels, so 20.3 gives 21 by 21; NaN, infinity and sizes of zero
    // or less give 0 by 0.
    const int side = std::isfinite(size_) && size_ > 0 ? static_cast<int>(std::ceil(size_)) : 0;
    return QSize(side, side);
}

void QuilAppEmblem::paintEmblem(QPainter& painter, const QRectF& bounds, QuilAppIdentity app, qreal size,
                                bool asTemplate) {
    if (!std::isfinite(size) || size <= 0) {
        return;
    }
    const QImage image = QuilEmblemRenderer::image(app, size, 2, asTemplate);
    if (image.isNull()) {
        return;
    }
    const QRectF target(bounds.center().x() - size / 2, bounds.center().y() - size / 2, size, size);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image, QRectF(0, 0, image.width(), image.height()));
    painter.restore();
}

void QuilAppEmblem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintEmblem(painter, QRectF(rect()), app_, size_, asTemplate_);
}

} // namespace quilkit
