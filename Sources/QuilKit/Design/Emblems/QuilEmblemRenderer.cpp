/*
 * Turns application identities into emblem pixels. drawFlatEmblem hands an identity first to the
 * productivity collection, then to a media switch, then to the system and network collection.
 * makeBitmap maps the design space onto a transparent square and paints it in white glass. image()
 * adds size rules and a process-wide least-recently-used cache whose recency list and key map
 * change together under one mutex; pngData renders without the cache and encodes.
 */
#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemArtworkMedia.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemArtworkProductivity.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemArtworkSystemNet.hpp"
#include "QuilKit/Design/Emblems/QuilFlatDraw.hpp"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quilkit {
namespace {

// When an insert pushes the count past this, entries are evicted oldest first until 256 remain.
constexpr std::size_t cacheLimit = 256;
// pixelSize returns 0 above this side, which image() turns into a null image.
constexpr qreal largestImageSide = 16384;
constexpr int largestPngSide = 4096;

// The rendered emblems, least recently used first out. QImage copies share their pixels, so
// handing one out under the lock costs a reference count.
class EmblemCache {
public:
    std::optional<QImage> find(const QString& key) {
        std::lock_guard guard(lock_);
        auto found = entries_.find(key);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        // Moving the key to the back marks it most recently used; splice keeps the list iterator
        // stored in the map valid.
        order_.splice(order_.end(), order_, found->second.second);
        return found->second.first;
    }

    // Keeps the image first stored under a key, as two threads may render the same emblem.
    QImage insert(const QString& key, QImage image) {
        std::lock_guard guard(lock_);
        // A second thread rendering the same key gets the first thread's image back, and its own
        // is dropped.
        if (auto found = entries_.find(key); found != entries_.end()) {
            return found->second.first;
        }
        order_.push_back(key);
        // The map keeps the key's list position so find() can splice it and eviction needs no
        // search.
        entries_.emplace(key, std::make_pair(image, std::prev(order_.end())));
        while (entries_.size() > cacheLimit) {
            // The map entry is erased before pop_front because order_.front() is the key being
            // passed and would dangle once popped.
            entries_.erase(order_.front());
            order_.pop_front();
        }
        return image;
    }

private:
    std::mutex lock_;
    std::list<QString> order_;
    std::unordered_map<QString, std::pair<QImage, std::list<QString>::iterator>> entries_;
};

EmblemCache& cache() {
    // A function-local static is initialised once, even when first reached from several threads.
    static EmblemCache shared;
    return shared;
}

// The studio emblem is drawn here rather than by the media collection, in design units like the
// others.
void drawQuilStudio(QPainter& painter, const QuilEmblemTone& tone) {
    QuilFlatDraw::displayFrame(painter, tone);
    QPainterPath play(QPointF(44, 36.5));
    play.lineTo(60, 44.5);
    play.lineTo(44, 52.5);
    play.closeSubpath();
    QuilFlatDraw::fillShape(painter, play, tone.primary());
    QuilFlatDraw::fillOval(painter, QRectF(27.8, 30.3, 6.4, 6.4), tone.accent());
}

// Replaces NaN or infinity with the fallback so the clamps below get an ordered value.
qreal finiteOr(qreal value, qreal fallback) { return std::isfinite(value) ? value : fallback; }

} // namespace

bool QuilEmblemRenderer::drawFlatEmblem(QuilAppIdentity identity, QPainter& painter, const QuilEmblemTone& tone) {
    // Identities the productivity collection draws never reach the switch below.
    if (QuilEmblemArtworkProductivity::draw(identity, painter, tone)) {
        return true;
    }
    using A = QuilAppIdentity;
    using M = QuilEmblemArtworkMedia;
    switch (identity.value()) {
    case A::quilView: M::drawQuilView(painter, tone); return true;
    case A::quilShot: M::drawQuilShot(painter, tone); return true;
    case A::quilCam: M::drawQuilCam(painter, tone); return true;
    case A::quilStudio: drawQuilStudio(painter, tone); return true;
    case A::quilCut: M::drawQuilCut(painter, tone); return true;
    case A::quilPlay: M::drawQuilPlay(painter, tone); return true;
    case A::quilConvert: M::drawQuilConvert(painter, tone); return true;
    case A::quilPDF: M::drawQuilPDF(painter, tone); return true;
    case A::quilRead: M::drawQuilRead(painter, tone); return true;
    case A::quilMixer: M::drawQuilMixer(painter, tone); return true;
    case A::quilMusic: M::drawQuilMusic(painter, tone); return true;
    case A::quilVoice: M::drawQuilVoice(painter, tone); return true;
    case A::quilWave: M::drawQuilWave(painter, tone); return true;
    case A::quilCanvas: M::drawQuilCanvas(painter, tone); return true;
    case A::quilDesign: M::drawQuilDesign(painter, tone); return true;
    case A::quilPhoto: M::drawQuilPhoto(painter, tone); return true;
    default: break;
    }
    // Any identity left over goes to the system and network collection, which returns false when
    // it has no routine either.
    return QuilEmblemArtworkSystemNet::draw(identity, painter, tone);
}

int QuilEmblemRenderer::pixelSize(qreal pointSize, qreal scale) {
    const qreal points = std::max(finiteOr(pointSize, 10), qreal(10));
    const qreal factor = std::clamp(finiteOr(scale, 1), qreal(1), qreal(3));
    // std::round takes halves away from zero: 14.25 at scale 2 gives 29 pixels.
    const qreal pixels = std::max(std::round(points * factor), qreal(16));
    // The comparison is made on the qreal before the cast, so a huge product cannot overflow int.
    return pixels > largestImageSide ? 0 : static_cast<int>(pixels);
}

QString QuilEmblemRenderer::cacheKey(QuilAppIdentity identity, int pixelSize, bool asTemplate) {
    return QString::fromStdString(identity.rawValue()) + QLatin1Char('_') + QString::number(pixelSize) +
           (asTemplate ? QStringLiteral("_tpl") : QStringLiteral("_glass"));
}

QImage QuilEmblemRenderer::makeBitmap(QuilAppIdentity identity, int pixelSize) {
    QImage bitmap(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when the pixels cannot be allocated.
    if (bitmap.isNull()) {
        return bitmap;
    }
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The design square from 20 to 80 fills 88 % of the bitmap. The design space is already
    // y-down like the image, so there is no flip.
    const qreal n = pixelSize;
    // At 64 pixels k ≈ 0.939, so the 60-unit design square spans about 56.3 pixels.
    const qreal k = n * 0.88 / 60;
    // The last translate applies first: design point (50, 50) moves to the origin, is scaled, then
    // lands on the bitmap centre.
    painter.translate(n / 2, n / 2);
    painter.scale(k, k);
    painter.translate(-50, -50);
    drawFlatEmblem(identity, painter, QuilEmblemTone::whiteGlass());
    // Ending the painter before returning finishes the drawing into the bitmap.
    painter.end();
    return bitmap;
}

QImage QuilEmblemRenderer::image(QuilAppIdentity identity, qreal pointSize, qreal scale, bool asTemplate) {
    const int n = pixelSize(pointSize, scale);
    if (n == 0) {
        return QImage();
    }
    const QString key = cacheKey(identity, n, asTemplate);
    if (auto cached = cache().find(key)) {
        return *cached;
    }
    QImage bitmap = makeBitmap(identity, n);
    if (bitmap.isNull()) {
        return bitmap;
    }
    // Recomputed exactly as pixelSize does, so 14.25 at scale 2 gives 29 pixels and a ratio of
    // about 2.035; a side raised to 16 at 10 points gives 1.6.
    const qreal points = std::max(finiteOr(pointSize, 10), qreal(10));
    bitmap.setDevicePixelRatio(n / points);
    // Returns whichever image ended up stored under the key.
    return cache().insert(key, std::move(bitmap));
}

std::vector<std::uint8_t> QuilEmblemRenderer::pngData(QuilAppIdentity identity, int pixelSize) {
    if (pixelSize < 1 || pixelSize > largestPngSide) {
        return {};
    }
    const QImage bitmap = makeBitmap(identity, pixelSize);
    if (bitmap.isNull()) {
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encode returns empty bytes, as the header promises.
    if (!bitmap.save(&buffer, "PNG")) {
        return {};
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace quilkit
