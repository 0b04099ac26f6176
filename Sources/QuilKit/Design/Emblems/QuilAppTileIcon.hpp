#pragma once

#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"

#include <QImage>
#include <QRectF>
#include <QTransform>

class QPainter;

namespace quilkit {

// An application's icon for the desktop (launchers, file managers, taskbars, trays): its emblem in
// white glass on a rounded tile of its product palette's ground, with the ground's glow and a light
// rim. The dark tile carries it on light panels and the white emblem and rim on dark ones, where
// the bare emblem would vanish on white. Stateless; any thread (it draws only into the painter or
// the image it is given or makes).
class QuilAppTileIcon {
public:
    // The tile inside a square icon: a margin of 1/32 of the side all round, none below 32 pixels
    // (small icons need every pixel).
    static QRectF tileRect(const QRectF& icon);
    // The tile's corner radius: 22 % of its side.
    static qreal cornerRadius(const QRectF& tile);
    // Paints the tile alone: the ground gradient from the top-left corner, the glow and the rim.
    static void paintTile(QPainter& painter, const QRectF& tile, QuilProductPalette palette);
    // Maps the emblems' 100 × 100 design space onto the tile: the design square from 20 to 80
    // spans 62 % of the tile, centred.
    static QTransform emblemTransform(const QRectF& tile);

    // The whole icon at `pixelSize` × `pixelSize` on a transparent ground; null for a size below
    // 1 or above 4096.
    static QImage image(QuilAppIdentity identity, QuilProductPalette palette, int pixelSize);
};

} // namespace quilkit
