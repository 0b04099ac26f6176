#include "QuilConvertApp/Views/MediaThumbnailView.hpp"

#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>

namespace quilconvert {

MediaThumbnailView::MediaThumbnailView(MediaKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(side, side);
}

void MediaThumbnailView::setKind(MediaKind kind) {
    if (kind != kind_) {
        kind_ = kind;
        update();
    }
}

void MediaThumbnailView::setImage(const QImage& image) {
    image_ = image;
    update();
}

QString MediaThumbnailView::symbolName() const { return QString::fromStdString(kind_.symbolName()); }

void MediaThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    quilkit::quilFillRounded(painter, bounds, 10, WorkspaceLook::token(quilkit::QuilGlassTokens::surface2()));
    quilkit::quilStrokeInside(painter, bounds, 10, WorkspaceLook::token(quilkit::QuilGlassTokens::borderSubtle()));
    if (!image_.isNull()) {
        // Scaled to fill: the shorter side meets the frame, the rest is cropped evenly.
        const QSizeF scaled = QSizeF(image_.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(bounds.center().x() - scaled.width() / 2, bounds.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.save();
        painter.setClipPath(quilkit::quilRoundedRectPath(bounds, 9));
        painter.drawImage(target, image_);
        painter.restore();
        return;
    }
    const qreal symbol = 22;
    const QRectF box(bounds.center().x() - symbol / 2, bounds.center().y() - symbol / 2, symbol, symbol);
    quilkit::QuilSymbol::paint(painter, box, symbolName(), WorkspaceLook::accent());
}

} // namespace quilconvert
