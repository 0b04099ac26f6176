#include "QuilKit/Design/Emblems/QuilAppTileIcon.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace quilkit {
namespace {

constexpr int largestSide = 4096;
// The share of the tile the emblem's 60-unit design square takes.
constexpr qreal emblemShare = 0.62;

} // namespace

QRectF QuilAppTileIcon::tileRect(const QRectF& icon) {
    const qreal side = std::min(icon.width(), icon.height());
    const qreal margin = side < 32 ? 0 : side / 32;
    const QRectF square(icon.center().x() - side / 2, icon.center().y() - side / 2, side, side);
    return square.adjusted(margin, margin, -margin, -margin);
}

qreal QuilAppTileIcon::cornerRadius(const QRectF& tile) { return std::min(tile.width(), tile.height()) * 0.22; }

void QuilAppTileIcon::paintTile(QPainter& painter, const QRectF& tile, QuilProductPalette palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QuilGroundStops stops = palette.groundStops();
    QLinearGradient ground(tile.topLeft(), tile.bottomRight());
    ground.setColorAt(0, quilColor(stops.topLeft));
    ground.setColorAt(0.5, quilColor(stops.middle));
    ground.setColorAt(1, quilColor(stops.bottomRight));
    const qreal radius = cornerRadius(tile);
    const QPainterPath shape = quilRoundedRectPath(tile, radius);
    painter.fillPath(shape, ground);
    // The window ground's glow, brighter and scaled to the tile so it reads at icon sizes.
    QRadialGradient glow(tile.topLeft(), tile.width() * 1.1, tile.topLeft());
    glow.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.22f));
    glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.fillPath(shape, glow);
    // A light rim outlines the tile on dark panels, where its ground alone would sink in.
    const qreal rim = std::max<qreal>(1, tile.width() / 96);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.30f), rim));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(quilRoundedRectPath(tile.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2), radius - rim / 2));
    painter.restore();
}

QTransform QuilAppTileIcon::emblemTransform(const QRectF& tile) {
    const qreal k = tile.width() * emblemShare / 60;
    QTransform transform;
    transform.translate(tile.center().x(), tile.center().y());
    transform.scale(k, k);
    transform.translate(-50, -50);
    return transform;
}

QImage QuilAppTileIcon::image(QuilAppIdentity identity, QuilProductPalette palette, int pixelSize) {
    if (pixelSize < 1 || pixelSize > largestSide) {
        return {};
    }
    const QRectF tile = tileRect(QRectF(0, 0, pixelSize, pixelSize));
    // The emblem goes on a layer of its own first: white-glass cut-outs erase what lies under
    // them, which must be the emblem, never the tile.
    QImage emblem(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    emblem.fill(Qt::transparent);
    {
        QPainter painter(&emblem);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setTransform(emblemTransform(tile));
        QuilEmblemRenderer::drawFlatEmblem(identity, painter, QuilEmblemTone::whiteGlass());
    }
    QImage icon(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    paintTile(painter, tile, palette);
    painter.drawImage(0, 0, emblem);
    painter.end();
    return icon;
}

} // namespace quilkit
