/*
 * Checks the emblem renderer's pixel sizing, cache keys and PNG export, and the flat drawing
 * helpers, by drawing into offscreen images and reading alpha at points of the design space.
 * renderDesign maps a 60-unit window centred on design point (50,50) onto 88% of an n-pixel
 * square, and `at` applies the same mapping to find the pixel under a design point, so the two
 * must change together. Expected alphas come from the tone's paints: 0.98 primary, 0.72 accent,
 * 0.46 mid and 0.16 soft. The caching tests share the renderer's process-wide cache, so an image
 * asked for earlier under the same key comes back as it was first made.
 */
#include "QuilKit/Design/Emblems/QuilEmblemArtworkProductivity.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemArtworkSystemNet.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Design/Emblems/QuilFlatDraw.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

using quilkit::QuilAppIdentity;
using quilkit::QuilEmblemRenderer;
using quilkit::QuilEmblemTone;
using quilkit::QuilFlatDraw;
using quilkit::QuilFlatPaint;

namespace {

using Drawing = std::function<void(QPainter&)>;

// Draws into a transparent n × n image with the renderer's mapping of the design space.
QImage renderDesign(int n, const Drawing& draw, const QColor& ground = Qt::transparent) {
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    // The default transparent ground means any alpha read back was laid down by the drawing alone.
    image.fill(ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // For n = 100, k is about 1.4667, so the 60 design units span 88 pixels with 6 pixels spare on
    // each side.
    const qreal k = n * 0.88 / 60;
    // Order matters: move to the image centre, scale, then shift by -50 so design (50,50) lands on
    // pixel (n/2, n/2); design (20,20) lands near pixel 6.
    painter.translate(n / 2.0, n / 2.0);
    painter.scale(k, k);
    painter.translate(-50, -50);
    draw(painter);
    painter.end();
    return image;
}

QImage renderEmblem(QuilAppIdentity identity, const QuilEmblemTone& tone, int n = 100) {
    return renderDesign(n, [&](QPainter& p) { QuilEmblemRenderer::drawFlatEmblem(identity, p, tone); });
}

// The pixel under a design point.
QColor at(const QImage& image, QPointF design) {
    const qreal n = image.width();
    const qreal k = n * 0.88 / 60;
    // Floor picks the pixel that contains the point; for n = 100, design (53.1,26.2) gives x = 50
    // + 3.1 × 1.4667 ≈ 54.5, so pixel 54, and y ≈ 15.1, so pixel 15.
    const int x = static_cast<int>(std::floor(n / 2 + (design.x() - 50) * k));
    const int y = static_cast<int>(std::floor(n / 2 + (design.y() - 50) * k));
    return image.pixelColor(x, y);
}

qreal alphaAt(const QImage& image, QPointF design) { return at(image, design).alphaF(); }

QPainterPath rectPath(const QRectF& rect) {
    QPainterPath path;
    path.addRect(rect);
    return path;
}

bool isBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// One 8-bit alpha step is about 0.004, so this allows about five steps of rounding and
// antialiasing.
constexpr qreal tolerance = 0.02;

// Flat tone with a navy primary and an orange accent; flat cutouts with it paint near-white
// instead of erasing, and foldedSheet must show its accent exactly.
const QuilEmblemTone darkTone = QuilEmblemTone::flatLight(QColor(20, 40, 90), QColor(220, 90, 30));

} // namespace

TEST(QuilEmblemRenderer, PixelSizesFollowPointSizeAndClampedScale) {
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    const qreal inf = std::numeric_limits<qreal>::infinity();
    // The table expects results under 16 pixels to be raised to 16, halves to round up (14.25 × 2
    // = 28.5 gives 29), scale held between 1 and 3 (32 pt at 8 gives 96), non-finite points
    // treated as 10, non-finite scale as 1, and huge sizes to give 0.
    struct Case { qreal points, scale; int pixels; };
    for (const Case& c : std::vector<Case>{
             {4, 1, 16}, {10, 1, 16}, {16, 1, 16}, {20, 1, 20}, {14.3, 2, 29}, {14.25, 2, 29},
             {32, 0.5, 32}, {32, 8, 96}, {64, 2, 128}, {nan, 2, 20}, {inf, 1, 16}, {-inf, 3, 30},
             {20, nan, 20}, {20, inf, 20}, {1e9, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.points << " pt at " << c.scale);
        EXPECT_EQ(QuilEmblemRenderer::pixelSize(c.points, c.scale), c.pixels);
    }
}

TEST(QuilEmblemRenderer, ImagesAreCachedByPixelSizeAndTemplateFlag) {
    const QImage small = QuilEmblemRenderer::image(QuilAppIdentity::quilDesk, 4, 1, false);
    EXPECT_EQ(small.size(), QSize(16, 16));
    // 4 pt at scale 1 gives a 16-pixel image whose device-independent size is 10, a device pixel
    // ratio of 1.6.
    EXPECT_EQ(small.deviceIndependentSize(), QSizeF(10, 10));
    EXPECT_EQ(QuilEmblemRenderer::cacheKey(QuilAppIdentity::quilDesk, 16, false), "quildesk_16_glass");
    EXPECT_EQ(QuilEmblemRenderer::cacheKey(QuilAppIdentity::quilConvert, 64, true), "quilconvert_64_tpl");

    // The point size is not part of the key: the second request gets the first image.
    const QImage first = QuilEmblemRenderer::image(QuilAppIdentity::quilCam, 16, 2, false);
    // 32 pt at 1 is also 32 pixels, the same key as 16 pt at 2, so the cached image returns with
    // the first request's ratio and a logical size of 16.
    const QImage second = QuilEmblemRenderer::image(QuilAppIdentity::quilCam, 32, 1, false);
    EXPECT_EQ(first.size(), QSize(32, 32));
    EXPECT_EQ(second.cacheKey(), first.cacheKey());
    EXPECT_EQ(second.deviceIndependentSize(), QSizeF(16, 16));

    // Template and glass are two entries with the same pixels.
    const QImage glass = QuilEmblemRenderer::image(QuilAppIdentity::quilConvert, 24, 2, false);
    const QImage tpl = QuilEmblemRenderer::image(QuilAppIdentity::quilConvert, 24, 2, true);
    // The template flag ends the key in "tpl" rather than "glass", so a distinct cached image is
    // made, though its pixels are equal.
    EXPECT_NE(glass.cacheKey(), tpl.cacheKey());
    EXPECT_EQ(glass, tpl);
    EXPECT_EQ(QuilEmblemRenderer::image(QuilAppIdentity::quilConvert, 24, 2, true).cacheKey(), tpl.cacheKey());

    // 1e9 pt sizes to 0 pixels, and the renderer then returns a null image.
    EXPECT_TRUE(QuilEmblemRenderer::image(QuilAppIdentity::quilConvert, 1e9, 1, false).isNull());
}

TEST(QuilEmblemRenderer, CachedImageIsTheWhiteGlassDrawing) {
    const QImage cached = QuilEmblemRenderer::image(QuilAppIdentity::quilConvert, 50, 2, false);
    const QImage drawn = renderEmblem(QuilAppIdentity::quilConvert, QuilEmblemTone::whiteGlass());
    ASSERT_EQ(cached.size(), QSize(100, 100));
    QImage plain = cached;
    // The cached image carries ratio 2; dropping it to 1 matches the helper's image, so the
    // comparison turns on size and pixels.
    plain.setDevicePixelRatio(1);
    // Equality also pins renderDesign's mapping to the renderer's own.
    EXPECT_EQ(plain, drawn);
}

TEST(QuilEmblemRenderer, PngDataHasTheGivenSideAndRefusesOthers) {
    for (int side : {1, 16, 64}) {
        const auto bytes = QuilEmblemRenderer::pngData(QuilAppIdentity::quilConvert, side);
        ASSERT_FALSE(bytes.empty()) << side;
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG"));
        EXPECT_EQ(decoded.size(), QSize(side, side));
    }
    // Sides of 0 or below, and 4097, give an empty buffer instead of an image.
    for (int side : {0, -1, 4097, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_TRUE(QuilEmblemRenderer::pngData(QuilAppIdentity::quilConvert, side).empty()) << side;
    }
}

TEST(QuilEmblemRenderer, DrawsTheConverterAtItsDesignPoints) {
    const QImage image = renderEmblem(QuilAppIdentity::quilConvert, QuilEmblemTone::whiteGlass());
    struct Case { QPointF point; qreal alpha; };
    for (const Case& c : std::vector<Case>{
             {{53.1, 26.2}, 0.98}, {{46.9, 73.8}, 0.46}, {{50, 50}, 0.72}, {{20, 20}, 0},
             {{62, 29.2}, 0.98}, {{34.6, 68.4}, 0.46}, {{50, 36}, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_NEAR(alphaAt(image, c.point), c.alpha, tolerance);
    }
    const QColor diamond = at(image, {50, 50});
    // White glass paints white, so the diamond's red channel is full.
    EXPECT_EQ(diamond.red(), 255);
}

TEST(QuilEmblemRenderer, ConverterIsTheSameInBothTones) {
    const QImage glass = renderEmblem(QuilAppIdentity::quilConvert, QuilEmblemTone::whiteGlass());
    const QImage flat = renderEmblem(QuilAppIdentity::quilConvert,
                                     QuilEmblemTone::flatLight(QColor::fromRgbF(1, 1, 1, 0.98f),
                                                               QColor::fromRgbF(1, 1, 1, 0.72f)));
    // A flat tone of white at 0.98 and 0.72 gives the same pixels, so the converter draws nothing
    // that these two tones paint differently.
    EXPECT_EQ(glass, flat);
}

TEST(QuilEmblemRenderer, StudioIsDrawnByTheRendererItself) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Neither artwork set draws the studio: both return false and leave the image blank, so the
    // studio pixels below come from the renderer's own code.
    EXPECT_FALSE(quilkit::QuilEmblemArtworkProductivity::draw(QuilAppIdentity::quilStudio, painter,
                                                              QuilEmblemTone::whiteGlass()));
    EXPECT_FALSE(quilkit::QuilEmblemArtworkSystemNet::draw(QuilAppIdentity::quilStudio, painter,
                                                           QuilEmblemTone::whiteGlass()));
    painter.end();
    EXPECT_TRUE(isBlank(image));

    const QImage studio = renderEmblem(QuilAppIdentity::quilStudio, QuilEmblemTone::whiteGlass());
    // Accent 0.72 over soft 0.16 by source-over: 0.72 + 0.16 × (1 − 0.72) ≈ 0.765.
    EXPECT_NEAR(alphaAt(studio, {31, 33.5}), 0.72 + 0.16 * 0.28, tolerance); // the dot, painted over the screen
    EXPECT_NEAR(alphaAt(studio, {48, 44.5}), 0.98, tolerance); // the play triangle
    EXPECT_NEAR(alphaAt(studio, {65, 55}), 0.16, tolerance);   // the soft screen
    EXPECT_NEAR(alphaAt(studio, {50, 72.3}), 0.82, tolerance); // the stand
}

TEST(QuilEmblemTone, PaintsReplaceAlpha) {
    const QuilEmblemTone& glass = QuilEmblemTone::whiteGlass();
    const QuilEmblemTone flat = QuilEmblemTone::flatLight(QColor(10, 20, 30, 128), QColor(200, 100, 50));
    struct Case { QuilFlatPaint paint; qreal alpha; };
    for (const Case& c : std::vector<Case>{
             {glass.primary(), 0.98}, {glass.accent(), 0.72}, {glass.mid(), 0.46}, {glass.soft(), 0.16},
             {glass.stroke(), 0.42}, {glass.primaryAlpha(0.8), 0.8}, {glass.accentAlpha(0.95), 0.95},
             {flat.primary(), 128 / 255.0}, {flat.mid(), 0.46}, {flat.soft(), 0.11}, {flat.stroke(), 0.28},
             {flat.accentAlpha(0.92), 0.92}, {flat.cutout(0.3), 0.3}, {flat.onPrimaryAccent(), 1}}) {
        ASSERT_FALSE(c.paint.isCutout());
        EXPECT_NEAR(c.paint.colorValue().alphaF(), c.alpha, 0.002);
    }
    EXPECT_EQ(flat.mid().colorValue().red(), 10);
    // A flat cutout is a colour, (238,241,247) at the asked alpha, rather than an eraser.
    EXPECT_EQ(flat.cutout(0.3).colorValue().rgb(), QColor(238, 241, 247).rgb());
    EXPECT_EQ(flat.onPrimaryAccent().colorValue().rgb(), QColor(200, 100, 50).rgb());
    struct Strength { qreal a, strength; };
    // Glass cutouts turn the asked alpha into an erase strength: 0.3 gives 0.55 and anything from
    // 0.9 up erases fully.
    for (const Strength& s : std::vector<Strength>{{0.3, 0.55}, {0.5, 0.575}, {0.62, 0.713}, {0.9, 1}, {1, 1}}) {
        ASSERT_TRUE(glass.cutout(s.a).isCutout());
        EXPECT_NEAR(glass.cutout(s.a).strength(), s.strength, 1e-9) << s.a;
    }
    EXPECT_EQ(glass.onPrimaryAccent(), QuilFlatPaint::cutout(0.86));
}

TEST(QuilFlatDraw, CutoutsEraseInGlassAndPaintNearWhiteFlat) {
    const QuilEmblemTone& glass = QuilEmblemTone::whiteGlass();
    const QRectF body(30, 30, 40, 40);
    const QRectF hole(40, 40, 20, 20);
    struct Case { const char* name; QuilEmblemTone tone; QuilFlatPaint cut; qreal alpha; };
    for (const Case& c : std::vector<Case>{
             {"glass 1", glass, glass.cutout(1), 0},
             {"glass 0.3", glass, glass.cutout(0.3), 0.98 * 0.45},
             {"glass 0.9", glass, glass.cutout(0.9), 0},
             {"glass onPrimaryAccent", glass, glass.onPrimaryAccent(), 0.98 * 0.14}}) {
        SCOPED_TRACE(c.name);
        const QImage image = renderDesign(100, [&](QPainter& p) {
            QuilFlatDraw::fillOval(p, body, c.tone.primary());
            QuilFlatDraw::fillShape(p, rectPath(hole), c.cut);
        });
        EXPECT_NEAR(alphaAt(image, {50, 50}), c.alpha, tolerance);
        // Outside the hole the body keeps its full primary alpha, so erasing stays inside the
        // shape.
        EXPECT_NEAR(alphaAt(image, {35, 50}), 0.98, tolerance);
    }

    // A flat tone never erases: on a transparent ground the mark itself is near-white at 0.3,
    // and over an opaque body everything stays opaque.
    const QImage mark = renderDesign(100, [&](QPainter& p) {
        QuilFlatDraw::fillOval(p, hole, darkTone.cutout(0.3));
    });
    EXPECT_NEAR(alphaAt(mark, {50, 50}), 0.3, tolerance);
    // 238 and 247 are the flat cutout colour; the slack of 4 covers premultiplied rounding at
    // alpha 0.3.
    EXPECT_NEAR(at(mark, {50, 50}).red(), 238, 4);
    EXPECT_NEAR(at(mark, {50, 50}).blue(), 247, 4);
    const QImage over = renderDesign(100, [&](QPainter& p) {
        QuilFlatDraw::fillOval(p, body, QuilFlatPaint::color(QColor(20, 40, 90)));
        QuilFlatDraw::fillOval(p, hole, darkTone.cutout(1));
    });
    EXPECT_NEAR(alphaAt(over, {50, 50}), 1, tolerance);
    // Over an opaque body the flat cutout(1) replaces the colour with near-white and the pixel
    // stays opaque.
    EXPECT_NEAR(at(over, {50, 50}).green(), 241, 2);
}

TEST(QuilFlatDraw, ArcsGrowClockwiseFromStartToEnd) {
    constexpr qreal quarter = std::numbers::pi / 2;
    struct Case { const char* name; qreal start, end; std::vector<QPointF> on, off; };
    for (const Case& c : std::vector<Case>{
             {"0 to 90", 0, quarter, {{64.1, 64.1}}, {{64.1, 35.9}, {35.9, 64.1}}},
             {"-90 to 0", -quarter, 0, {{64.1, 35.9}}, {{64.1, 64.1}, {35.9, 35.9}}},
             {"270 to 0 wraps", 3 * quarter, 0, {{64.1, 35.9}}, {{64.1, 64.1}, {35.9, 35.9}}},
             {"0 to -90 is the long way", 0, -quarter, {{64.1, 64.1}, {35.9, 35.9}, {35.9, 64.1}}, {{64.1, 35.9}}},
             {"equal is whole", 1, 1, {{64.1, 64.1}, {35.9, 35.9}, {64.1, 35.9}, {35.9, 64.1}}, {}}}) {
        SCOPED_TRACE(c.name);
        const QImage image = renderDesign(100, [&](QPainter& p) {
            QuilFlatDraw::strokeArc(p, {50, 50}, 20, c.start, c.end, QuilEmblemTone::whiteGlass().primary(), 3);
        });
        for (QPointF point : c.on) {
            EXPECT_NEAR(alphaAt(image, point), 0.98, 0.05) << point.x() << "," << point.y();
        }
        for (QPointF point : c.off) {
            // A 3-unit stroke leaves no coverage at the probes off the arc, so these compare to
            // exactly 0.
            EXPECT_EQ(alphaAt(image, point), 0) << point.x() << "," << point.y();
        }
    }
}

TEST(QuilFlatDraw, MotifsPaintTheirPartsWithTheTonesPaints) {
    const QuilEmblemTone& glass = QuilEmblemTone::whiteGlass();
    const QImage sheet = renderDesign(100, [&](QPainter& p) { QuilFlatDraw::foldedSheet(p, glass); });
    EXPECT_NEAR(alphaAt(sheet, {40, 50}), 0.98, tolerance);
    // Glass erases the dog-ear at strength 0.55, leaving 0.98 × 0.45.
    EXPECT_NEAR(alphaAt(sheet, {60, 33}), 0.98 * 0.45, tolerance); // the dog-ear, erased at 0.55
    EXPECT_EQ(alphaAt(sheet, {68, 26}), 0);                         // cut off beyond the fold
    const QImage flatSheet = renderDesign(100, [&](QPainter& p) { QuilFlatDraw::foldedSheet(p, darkTone); });
    // In a flat tone the dog-ear is painted in the accent, fully opaque.
    EXPECT_EQ(at(flatSheet, {60, 33}).rgba(), QColor(220, 90, 30).rgba());

    const QImage shield = renderDesign(100, [&](QPainter& p) { QuilFlatDraw::splitShield(p, glass); });
    EXPECT_NEAR(alphaAt(shield, {38, 40}), 0.98, tolerance);
    // The shield's left half is primary (0.98) and its right half mid (0.46).
    EXPECT_NEAR(alphaAt(shield, {62, 40}), 0.46, tolerance);
    EXPECT_EQ(alphaAt(shield, {50, 50}), 0); // the gap between the halves
    EXPECT_EQ(alphaAt(shield, {28, 70}), 0);

    const QImage outline = renderDesign(100, [&](QPainter& p) {
        QuilFlatDraw::fillShape(p, QuilFlatDraw::shieldOutline(), glass.primary());
    });
    EXPECT_NEAR(alphaAt(outline, {50, 50}), 0.98, tolerance);
    EXPECT_NEAR(alphaAt(outline, {50, 24}), 0.98, tolerance);
    EXPECT_EQ(alphaAt(outline, {28, 70}), 0);
}
