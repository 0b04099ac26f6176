#include "QuilConvertApp/Views/MediaThumbnailView.hpp"

#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>

namespace quilconvert {

MediaThumbnailView::MediaThumbnailView(std::optional<MediaKind> kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(side, side);
}

void MediaThumbnailView::setKind(std::optional<MediaKind> kind) {
    if (kind != kind_) {
        kind_ = kind;
        update();
    }
}

void MediaThumbnailView::setImage(const QImage& image) {
    image_ = image;
    picture_.clear();
    update();
}

QString MediaThumbnailView::symbolName() const {
    return kind_ ? QString::fromStdString(kind_->symbolName()) : QStringLiteral("doc.text.magnifyingglass");
}

void MediaThumbnailView::paintEvent(QPaintEvent*) {
    // Drawn once: the row around it repaints many times a second while its job converts, and
    // scaling the picture smoothly through a rounded clip each time was the slowest part of that.
    const Look look{image_.cacheKey(), kind_, WorkspaceLook::token(quilkit::QuilGlassTokens::surface2()),
                    WorkspaceLook::token(quilkit::QuilGlassTokens::borderSubtle()), WorkspaceLook::accent()};
    const QPixmap& picture = picture_.picture(look, size(), devicePixelRatioF(), [&](QPainter& painter) {
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF bounds = rect();
        quilkit::quilFillRounded(painter, bounds, 10, look.fill);
        quilkit::quilStrokeInside(painter, bounds, 10, look.border);
        if (!image_.isNull()) {
            // Scaled to fill: the shorter side meets the frame, the rest is cropped evenly.
            const QSizeF scaled = QSizeF(image_.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(bounds.center().x() - scaled.width() / 2, bounds.center().y() - scaled.height() / 2,
                                scaled.width(), scaled.height());
            painter.setClipPath(quilkit::quilRoundedRectPath(bounds, 9));
            painter.drawImage(target, image_);
            return;
        }
        const qreal symbol = 22;
        const QRectF box(bounds.center().x() - symbol / 2, bounds.center().y() - symbol / 2, symbol, symbol);
        quilkit::QuilSymbol::paint(painter, box, symbolName(), look.accent);
    });
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture);
}

} // namespace quilconvert
