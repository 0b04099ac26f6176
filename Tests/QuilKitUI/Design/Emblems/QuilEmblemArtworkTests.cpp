/*
 * Renders every app emblem into small images and checks alpha and colour at design coordinates.
 * render maps the 100-unit design space so that design 50 falls at the image centre and the span
 * 20 to 80 covers 88 percent of the width. designToPixel, pixelToDesign and at use the same
 * mapping to probe points. The tests check that each emblem stays inside its window, that flat
 * tones never lower alpha, that every pair of emblems differs, that fixed alphas hold at design
 * points, that glass and flat paints appear at chosen points, and that each group dispatcher draws
 * only its own identities.
 */
#include "QuilKit/Design/Emblems/QuilEmblemArtworkProductivity.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemArtworkSystemNet.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using quilkit::QuilAppIdentity;
using quilkit::QuilEmblemRenderer;
using quilkit::QuilEmblemTone;

namespace {

// n × n pixels with the renderer's mapping of the design space (20 to 80 fills 88 %).
QImage render(QuilAppIdentity identity, const QuilEmblemTone& tone, int n, const QColor& ground = Qt::transparent,
              bool* drew = nullptr) {
    // Premultiplied ARGB with antialiasing; the ground is transparent by default, so alpha shows
    // exactly what was painted.
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // k is pixels per design unit: for n = 256, 256 * 0.88 / 60 is about 3.755, so design 20 lands
    // near 15.4 px and design 80 near 240.6 px.
    const qreal k = n * 0.88 / 60;
    painter.translate(n / 2.0, n / 2.0);
    painter.scale(k, k);
    painter.translate(-50, -50);
    // drew receives drawFlatEmblem's result when a pointer is given.
    const bool result = QuilEmblemRenderer::drawFlatEmblem(identity, painter, tone);
    if (drew != nullptr) {
        *drew = result;
    }
    // Painting ends here so every stroke is in the image before it is returned.
    painter.end();
    return image;
}

// designToPixel and pixelToDesign invert each other and use the same 0.88 / 60 scale as render.
qreal designToPixel(qreal design, int n) { return n / 2.0 + (design - 50) * n * 0.88 / 60; }
qreal pixelToDesign(qreal pixel, int n) { return 50 + (pixel - n / 2.0) * 60 / (n * 0.88); }

// Floors the mapped point to the pixel that contains it.
QColor at(const QImage& image, QPointF design) {
    const int n = image.width();
    return image.pixelColor(static_cast<int>(std::floor(designToPixel(design.x(), n))),
                            static_cast<int>(std::floor(designToPixel(design.y(), n))));
}

qreal alphaAt(const QImage& image, QPointF design) { return at(image, design).alphaF(); }

std::string name(QuilAppIdentity identity) { return identity.rawValue(); }

const QColor navy(20, 40, 90);
const QColor orange(220, 90, 30);
const QuilEmblemTone flatTone = QuilEmblemTone::flatLight(navy, orange);
// Each alpha probe may differ from its expected value by up to 0.03.
constexpr qreal tolerance = 0.03;

} // namespace

TEST(QuilEmblemArtwork, EveryEmblemDrawsInsideItsWindow) {
    constexpr int n = 128;
    for (QuilAppIdentity identity : QuilAppIdentity::allCases()) {
        SCOPED_TRACE(name(identity));
        bool drew = false;
        // White glass on a transparent ground, so only the emblem adds alpha.
        const QImage image = render(identity, QuilEmblemTone::whiteGlass(), n, Qt::transparent, &drew);
        EXPECT_TRUE(drew);
        int opaque = 0;
        int outside = 0;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                // At n = 128, more than 128 * 128 / 16 = 1024 pixels must be more than half
                // opaque.
                if (alpha > 128) {
                    ++opaque;
                }
                // One unit of slack around the window for antialiasing.
                const qreal dx = pixelToDesign(x + 0.5, n);
                const qreal dy = pixelToDesign(y + 0.5, n);
                // Any pixel above alpha 8 whose centre maps outside 18 to 82 across, or outside 13
                // to 81 down, counts as outside.
                if (alpha > 8 && (dx < 18 || dx > 82 || dy < 13 || dy > 81)) {
                    ++outside;
                }
            }
        }
        EXPECT_GT(opaque, n * n / 16) << "too little of the emblem is solid";
        EXPECT_EQ(outside, 0);
    }
}

TEST(QuilEmblemArtwork, FlatTonesNeverErase) {
    for (QuilAppIdentity identity : QuilAppIdentity::allCases()) {
        SCOPED_TRACE(name(identity));
        // The ground is nearly white and opaque, so any pixel below alpha 255 means a flat paint
        // cleared or erased it.
        const QImage image = render(identity, flatTone, 64, QColor(245, 246, 250));
        int erased = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                erased += qAlpha(image.pixel(x, y)) != 255 ? 1 : 0;
            }
        }
        EXPECT_EQ(erased, 0);
    }
}

TEST(QuilEmblemArtwork, EveryEmblemDiffersFromEveryOther) {
    constexpr int n = 64;
    std::vector<QImage> maps;
    for (QuilAppIdentity identity : QuilAppIdentity::allCases()) {
        maps.push_back(render(identity, QuilEmblemTone::whiteGlass(), n));
    }
    // A copied routine, or one that differs by a detail too small to see, fails here.
    constexpr int noticeable = n * n * 4 / 100;
    const auto& cases = QuilAppIdentity::allCases();
    int pairs = 0;
    for (std::size_t a = 0; a < maps.size(); ++a) {
        for (std::size_t b = a + 1; b < maps.size(); ++b) {
            ++pairs;
            int differing = 0;
            for (int y = 0; y < n; ++y) {
                // The images are premultiplied ARGB32, so each scan line reads as QRgb values.
                const auto* ra = reinterpret_cast<const QRgb*>(maps[a].constScanLine(y));
                const auto* rb = reinterpret_cast<const QRgb*>(maps[b].constScanLine(y));
                for (int x = 0; x < n; ++x) {
                    differing += std::abs(qAlpha(ra[x]) - qAlpha(rb[x])) > 40 ? 1 : 0;
                }
            }
            EXPECT_GE(differing, noticeable) << name(cases[a]) << " and " << name(cases[b]);
        }
    }
    // 2850 pairs is 76 * 75 / 2, so allCases holds 76 identities.
    EXPECT_EQ(pairs, 2850);
}

TEST(QuilEmblemArtwork, FixedNumbersHoldAtTheirDesignPoints) {
    const QuilEmblemTone& glass = QuilEmblemTone::whiteGlass();
    struct Probe { QPointF point; qreal alpha; };
    struct Case { QuilAppIdentity identity; std::vector<Probe> probes; };
    for (const Case& c : std::vector<Case>{
             // The camera: accent centre (13 across) in a transparent ring (21 across) in the disc.
             {QuilAppIdentity::quilCam, {{{50, 50}, 0.72}, {{50, 46}, 0.72}, {{50, 41.5}, 0}, {{58, 50}, 0},
                                         {{24.8, 50}, 0.98}, {{50, 23.5}, 0}}},
             // The machine: window (22, 25, 56, 36) over base (27, 55, 46, 20) kept apart by a margin.
             {QuilAppIdentity::quilVM, {{{30, 30}, 0.98}, {{74, 45}, 0.98}, {{50, 62.5}, 0}, {{50, 70}, 0.46},
                                        {{50, 42}, 0.72}, {{42.5, 42}, 0}}},
             // The lifebuoy: bands of 24° erased at 0.62 from the 0.98 ring.
             {QuilAppIdentity::quilRescue, {{{50, 29}, 0.98 * 0.38}, {{71, 50}, 0.98 * 0.38},
                                            {{50, 71}, 0.98 * 0.38}, {{29, 50}, 0.98 * 0.38},
                                            {{64.8, 35.2}, 0.98}, {{50, 50}, 0}}},
             // The picture: frame (22, 25, 56, 50) with the sun cut at 0.86.
             {QuilAppIdentity::quilView, {{{23, 50}, 0.98}, {{77, 50}, 0.98}, {{21, 50}, 0}, {{50, 24}, 0},
                                          {{63, 38}, 0.98 * 0.14}}},
             // The arcs: the magnifier's highlight runs from 210° to 270° only.
             {QuilAppIdentity::quilFind, {{{45 - 11 * 0.707, 45 - 11 * 0.707}, 0.72 + 0.16 * 0.28},
                                          {{45 + 11 * 0.707, 45 + 11 * 0.707}, 0.16}}},
             // The feed's three arcs around the dot, from -86° to -4°.
             {QuilAppIdentity::quilBeam, {{{30 + 17 * 0.707, 70 - 17 * 0.707}, 0.72},
                                          {{30 + 30 * 0.707, 70 - 30 * 0.707}, 0.98},
                                          {{30 + 43 * 0.707, 70 - 43 * 0.707}, 0.46},
                                          {{26.25, 27.16}, 0}}}}) {
        SCOPED_TRACE(name(c.identity));
        // Layered probes follow source-over: the magnifier's 0.16 highlight over 0.72 gives 0.72 +
        // 0.16 * 0.28, about 0.765. The feed's probes lie on the 45 degree diagonal from (30, 70)
        // at radii 17, 30 and 43, where 0.707 is that angle's cosine.
        const QImage image = render(c.identity, glass, 256);
        for (const Probe& probe : c.probes) {
            EXPECT_NEAR(alphaAt(image, probe.point), probe.alpha, tolerance)
                << probe.point.x() << "," << probe.point.y();
        }
    }
}

TEST(QuilEmblemArtwork, GlassAndFlatRowsShowTheirTwoPaints) {
    struct Case { QuilAppIdentity identity; QPointF point; qreal glassAlpha; QColor flat; };
    const QColor nearWhite(238, 241, 247);
    // Each row gives a design point, the alpha white glass must have there, and the colour and
    // alpha the flat light tone must have there. The two container rows expect navy at 0.72 and
    // orange at 0.92.
    for (const Case& c : std::vector<Case>{
             {QuilAppIdentity::tagWhisk, {62, 62}, 0.98, orange},
             {QuilAppIdentity::quilRescue, {50, 29}, 0.98 * 0.38, orange},
             {QuilAppIdentity::quilWall, {50, 68}, 0.98 * 0.5, orange},
             {QuilAppIdentity::quilContainer, {34, 60}, 0.65, QColor::fromRgbF(20 / 255.0f, 40 / 255.0f, 90 / 255.0f, 0.72f)},
             {QuilAppIdentity::quilContainer, {66, 60}, 0.38, QColor::fromRgbF(220 / 255.0f, 90 / 255.0f, 30 / 255.0f, 0.92f)},
             {QuilAppIdentity::quilVolt, {50, 49}, 0.98, orange},
             {QuilAppIdentity::quilPDF, {64, 31}, 0.98 * 0.45, orange},
             {QuilAppIdentity::quilTools, {54, 54}, 0.98, navy},
             {QuilAppIdentity::quilDesign, {45.8, 65.8}, 0, nearWhite}}) {
        SCOPED_TRACE(name(c.identity));
        EXPECT_NEAR(alphaAt(render(c.identity, QuilEmblemTone::whiteGlass(), 256), c.point), c.glassAlpha, tolerance);
        // The flat render also uses a transparent ground, so alpha comes from the paint alone;
        // each channel may be off by 4 of 255.
        const QColor flat = at(render(c.identity, flatTone, 256), c.point);
        EXPECT_NEAR(flat.alphaF(), c.flat.alphaF(), tolerance);
        EXPECT_NEAR(flat.red(), c.flat.red(), 4);
        EXPECT_NEAR(flat.green(), c.flat.green(), 4);
        EXPECT_NEAR(flat.blue(), c.flat.blue(), 4);
    }
}

TEST(QuilEmblemArtwork, DispatchersDrawOnlyTheirOwnGroup) {
    using Draw = std::function<bool(QuilAppIdentity, QPainter&)>;
    // first and last bound, inclusively, the identity values a dispatcher owns: productivity owns
    // 0 to 26, and system and network owns 43 to 75.
    struct Case { const char* name; Draw draw; int first, last; };
    for (const Case& c : std::vector<Case>{
             {"productivity",
              [](QuilAppIdentity i, QPainter& p) {
                  return quilkit::QuilEmblemArtworkProductivity::draw(i, p, QuilEmblemTone::whiteGlass());
              },
              0, 26},
             {"system and network",
              [](QuilAppIdentity i, QPainter& p) {
                  return quilkit::QuilEmblemArtworkSystemNet::draw(i, p, QuilEmblemTone::whiteGlass());
              },
              43, 75}}) {
        for (QuilAppIdentity identity : QuilAppIdentity::allCases()) {
            SCOPED_TRACE(std::string(c.name) + " " + name(identity));
            QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            // Scaling by 0.32 fits the 100-unit design space into the 32-pixel image.
            painter.scale(0.32, 0.32);
            const bool drew = c.draw(identity, painter);
            painter.end();
            // An identity outside the range must report false and leave the image fully
            // transparent, compared pixel for pixel with a blank image.
            const bool own = identity.value() >= c.first && identity.value() <= c.last;
            EXPECT_EQ(drew, own);
            if (!own) {
                EXPECT_EQ(image, [] {
                    QImage blank(32, 32, QImage::Format_ARGB32_Premultiplied);
                    blank.fill(Qt::transparent);
                    return blank;
                }());
            }
        }
    }
}
