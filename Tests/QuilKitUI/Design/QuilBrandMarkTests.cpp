/*
 * Checks the suite's vector brand mark: the mark painted into a transparent square fills each
 * geometry piece with an opaque light colour and leaves the corners empty at 64 and 32 pixels. The
 * sheen test compares red channels against a model of the base gradient alone, and the geometry
 * test fixes the piece count and the bounds of every vertex.
 */
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilBrandMarkGeometry.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <vector>

using quilkit::QuilBrandMark;
using quilkit::QuilBrandMarkGeometry;

namespace {

QImage renderMark(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QuilBrandMark::paintVectorMark(painter, QRectF(0, 0, side, side));
    painter.end();
    return image;
}

QPointF centroid(const QuilBrandMarkGeometry::Piece& piece) {
    QPointF sum;
    for (QPointF point : piece) {
        sum += point;
    }
    // The mean of the vertices, not the area centroid, but it falls inside each of these pieces.
    return sum / static_cast<qreal>(piece.size());
}

// The base gradient alone at a point of the 64-unit square, as its three stops give it.
qreal baseRed(QPointF point) {
    // t runs from 0 at the top-left to 1 at (64,64); red falls from 255 to 238 at t = 0.55, then
    // to 195 at t = 1. At (8.5,50.5), t ≈ 0.461 and red ≈ 240.7.
    const qreal t = (point.x() + point.y()) / 128;
    if (t <= 0.55) {
        return 255 + (238 - 255) * t / 0.55;
    }
    return 238 + (195 - 238) * (t - 0.55) / 0.45;
}

} // namespace

TEST(QuilBrandMark, VectorMarkFillsItsPiecesAndNothingElse) {
    for (int side : {64, 32}) {
        SCOPED_TRACE(side);
        const QImage image = renderMark(side);
        const qreal scale = side / 64.0;
        for (const auto& piece : QuilBrandMarkGeometry::allPieces()) {
            const QPointF c = centroid(piece) * scale;
            const QColor color = image.pixelColor(static_cast<int>(c.x()), static_cast<int>(c.y()));
            EXPECT_EQ(color.alpha(), 255);
            EXPECT_GE(color.red(), 195);
            EXPECT_GE(color.blue(), 210);
        }
        for (QPointF empty : {QPointF(5, 5), QPointF(60, 5), QPointF(32, 62)}) {
            const QPointF p = empty * scale;
            EXPECT_EQ(qAlpha(image.pixel(static_cast<int>(p.x()), static_cast<int>(p.y()))), 0)
                << empty.x() << "," << empty.y();
        }
    }
}

TEST(QuilBrandMark, SheenBrightensTheBaseAlongTheAntiDiagonal) {
    const QImage image = renderMark(64);
    // On the sheen's middle line the white band is strongest; far from it the base shows alone.
    const QPointF lit(40, 35);
    // Adding 0.5 models the pixel's centre; the lit pixel must beat the bare gradient by more than
    // 6.
    EXPECT_GT(image.pixelColor(40, 35).red(), baseRed(lit + QPointF(0.5, 0.5)) + 6);
    const QPointF plain(8, 50);
    EXPECT_NEAR(image.pixelColor(8, 50).red(), baseRed(plain + QPointF(0.5, 0.5)), 2);
}

TEST(QuilBrandMarkGeometry, PiecesStayInsideTheirSquare) {
    ASSERT_EQ(QuilBrandMarkGeometry::allPieces().size(), 3u);
    EXPECT_EQ(QuilBrandMarkGeometry::topRightPiece()[0], QPointF(31.95, 3.93));
    EXPECT_EQ(QuilBrandMarkGeometry::leftPiece()[5], QPointF(1.81, 51.66));
    EXPECT_EQ(QuilBrandMarkGeometry::bottomRightPiece()[4], QPointF(48.08, 60.07));
    for (const auto& piece : QuilBrandMarkGeometry::allPieces()) {
        for (QPointF point : piece) {
            // These bounds are the extremes the listed vertices reach, so every point of the mark
            // lies within them.
            EXPECT_GE(point.x(), 1.81);
            EXPECT_LE(point.x(), 62.19);
            EXPECT_GE(point.y(), 3.93);
            EXPECT_LE(point.y(), 60.07);
        }
    }
}
