#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

class QPainter;

namespace quilkit {

// Turns an application's emblem into pixels. The drawing itself touches only the painter it is
// given; the images are kept in one process-wide cache (at most 256, guarded by a mutex), so
// every member may be called from any thread.
class QuilEmblemRenderer {
public:
    // Draws the identity's emblem with `tone`; the painter's transform must already map the
    // 100 × 100 design space. Returns whether a routine drew.
    static bool drawFlatEmblem(QuilAppIdentity identity, QPainter& painter, const QuilEmblemTone& tone);

    // The emblem in white glass as a square image of `pointSize` logical pixels at `scale`
    // device pixels per logical pixel: the point size counts as at least 10 (10 when it is not
    // finite), the scale is clamped to [1, 3] (1 when not finite), and the pixel side is their
    // product rounded, at least 16. Cached by slug, pixel side and template flag; the point size
    // is not part of the key, so a later request of another point size but the same pixel side
    // gets the first image. A template image has the same pixels; the flag is kept for callers
    // that tint. A null image when the bitmap cannot be made (sides beyond 16384 pixels).
    static QImage image(QuilAppIdentity identity, qreal pointSize, qreal scale, bool asTemplate);

    // PNG bytes of the emblem at exactly `pixelSize` × `pixelSize`, never cached; empty for a
    // size below 1 or above 4096, or when encoding fails.
    static std::vector<std::uint8_t> pngData(QuilAppIdentity identity, int pixelSize);

    // The cache key of image(): slug, pixel side and "tpl" or "glass", e.g. quilconvert_64_glass.
    static QString cacheKey(QuilAppIdentity identity, int pixelSize, bool asTemplate);
    // The pixel side image() renders for these arguments (0 when it is too large to make).
    static int pixelSize(qreal pointSize, qreal scale);

private:
    static QImage makeBitmap(QuilAppIdentity identity, int pixelSize);
};

} // namespace quilkit
