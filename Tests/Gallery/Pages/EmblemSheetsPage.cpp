// Contact sheets of every suite application's emblem in table order with its slug: white glass
// on the cobalt ground at 64 and 128 pixels, and a dark flat tone on a light ground at 64.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include <optional>

namespace {

using namespace quilkit;

// Emblems per row; sizeHint and paintEvent both use it to place cells, so they agree on the grid.
constexpr int columns = 10;

// A flat-tone emblem at n pixels, drawn as the renderer draws its white-glass images.
QImage flatEmblem(QuilAppIdentity identity, int n, const QuilEmblemTone& tone) {
    // Premultiplied ARGB with a transparent fill, so only the emblem's own strokes cover the light
    // ground when the image is drawn.
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Puts emblem coordinate (50, 50) at the image centre and scales so that 60 emblem units span
    // 88% of n. For n = 64, k = 64 × 0.88 / 60 ≈ 0.939, so 60 units cover about 56 pixels.
    const qreal k = n * 0.88 / 60;
    painter.translate(n / 2.0, n / 2.0);
    painter.scale(k, k);
    painter.translate(-50, -50);
    QuilEmblemRenderer::drawFlatEmblem(identity, painter, tone);
    return image;
}

// The optional tone picks both the ground (light flat or cobalt gradient) and how each emblem
// image is produced.
class EmblemSheet final : public QWidget {
public:
    // Without a tone the emblems are the renderer's white glass on the cobalt ground.
    EmblemSheet(int emblemSize, std::optional<QuilEmblemTone> flatTone)
        : emblemSize_(emblemSize), flatTone_(std::move(flatTone)) {}

    QSize sizeHint() const override {
        // Rows are rounded up so a partial last row still gets space; for example, 23 identities
        // in 10 columns need 3 rows.
        const int rows = (QuilAppIdentity::caseCount + columns - 1) / columns;
        return QSize(16 + columns * cellWidth(), 16 + rows * cellHeight());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (flatTone_) {
            painter.fillRect(rect(), QColor(244, 246, 250));
        } else {
            const QuilGroundStops stops = QuilProductPalette(QuilProductPalette::deepCobalt).groundStops();
            QLinearGradient ground(rect().topLeft(), rect().bottomRight());
            ground.setColorAt(0, quilColor(stops.topLeft));
            ground.setColorAt(0.5, quilColor(stops.middle));
            ground.setColorAt(1, quilColor(stops.bottomRight));
            painter.fillRect(rect(), ground);
        }
        painter.setFont(QuilTextStyle::caption());
        painter.setPen(flatTone_ ? QColor(40, 48, 64) : QColor(255, 255, 255, 210));
        int index = 0;
        for (QuilAppIdentity identity : QuilAppIdentity::allCases()) {
            const int x = 8 + (index % columns) * cellWidth();
            const int y = 8 + (index / columns) * cellHeight();
            // Each emblem is centred horizontally in its cell, 4 pixels below the cell top; the
            // slug sits in an 18-pixel band 6 pixels under the emblem.
            const QRectF target(x + (cellWidth() - emblemSize_) / 2.0, y + 4, emblemSize_, emblemSize_);
            // Glass images come from the renderer, while flat ones are painted locally with the
            // stored tone through flatEmblem.
            const QImage image = flatTone_ ? flatEmblem(identity, emblemSize_, *flatTone_)
                                           : QuilEmblemRenderer::image(identity, emblemSize_, 1, false);
            painter.drawImage(target, image);
            painter.drawText(QRect(x, y + emblemSize_ + 6, cellWidth(), 18), Qt::AlignHCenter | Qt::AlignTop,
                             QString::fromStdString(identity.rawValue()));
            ++index;
        }
    }

private:
    // Cells are at least 112 pixels wide so slugs fit under small emblems: a 64-pixel emblem gives
    // 112 by 94, and a 128-pixel emblem gives 152 by 158.
    int cellWidth() const { return std::max(emblemSize_ + 24, 112); }
    int cellHeight() const { return emblemSize_ + 30; }

    int emblemSize_;
    std::optional<QuilEmblemTone> flatTone_;
};

// The shot takes the sheet's own size hint, so the capture matches the grid; at 64 pixels the
// width is 16 + 10 × 112 = 1136.
quilgallery::GalleryShot sheet(int size, std::optional<QuilEmblemTone> tone) {
    auto widget = std::make_unique<EmblemSheet>(size, std::move(tone));
    const QSize hint = widget->sizeHint();
    return {.widget = std::move(widget), .size = hint};
}

const quilgallery::GalleryPageRegistration glass64("emblems-64", [] { return sheet(64, std::nullopt); });
const quilgallery::GalleryPageRegistration glass128("emblems-128", [] { return sheet(128, std::nullopt); });
// Passing a tone also switches the sheet to the light ground and dark slug text.
const quilgallery::GalleryPageRegistration flat64("emblems-flat", [] {
    return sheet(64, QuilEmblemTone::flatLight(QColor(24, 42, 86), QColor(222, 96, 34)));
});

} // namespace
