/*
 * Checks the app emblem widget and the brand mark widget by showing them and grabbing their
 * pixels. The brand mark in its current-app style resolves the process-wide main bundle each time
 * it paints, so the tests swap that bundle around a live widget and restore it afterwards.
 * showsVectorMark separates the suite's vector mark from the converter's emblem by probing each
 * piece's centroid.
 */
#include "QuilKit/Design/Emblems/QuilAppEmblem.hpp"
#include "QuilKit/Design/QuilBrandMark.hpp"
#include "QuilKit/Design/QuilBrandMarkGeometry.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include "Support/PixelProbe.hpp"

#include <gtest/gtest.h>

#include <QImage>

using quilkit::QuilAppEmblem;
using quilkit::QuilAppIdentity;
using quilkit::QuilBrandMark;
using quilkit::QuilBrandMarkGeometry;
using quilkit::QuilBrandMarkStyle;
using quilkit::QuilBundle;

namespace {

// Tests replace the process-wide main bundle; this puts the saved one back however the test ends.
class MainBundleGuard {
public:
    MainBundleGuard() : saved_(QuilBundle::main()) {}
    ~MainBundleGuard() { QuilBundle::setMain(saved_); }

private:
    QuilBundle saved_;
};

QPoint centroidPixel(const QuilBrandMarkGeometry::Piece& piece, qreal side) {
    QPointF sum;
    for (QPointF point : piece) {
        sum += point;
    }
    // Scales from the geometry's view box to the grabbed width, then truncates to a pixel.
    const QPointF c = sum / static_cast<qreal>(piece.size()) * (side / QuilBrandMarkGeometry::viewBoxSize);
    return QPoint(static_cast<int>(c.x()), static_cast<int>(c.y()));
}

// Whether the grab shows the vector mark: every piece's centroid solid and near-white, which no
// point of the converter's emblem is at the left piece's centroid.
bool showsVectorMark(const QImage& image) {
    for (const auto& piece : QuilBrandMarkGeometry::allPieces()) {
        const QColor color = image.pixelColor(centroidPixel(piece, image.width()));
        // The converter's emblem is not solid and light at the left piece's centroid, so one
        // failing piece rules the vector mark out.
        if (color.alpha() != 255 || color.red() < 195) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(QuilAppEmblem, PaintsTheEmblemCentredInItsSquare) {
    QuilAppEmblem emblem(QuilAppIdentity::quilConvert, 64, false);
    EXPECT_EQ(emblem.sizeHint(), QSize(64, 64));
    quiltest::showAndSettle(emblem);
    const QImage image = quiltest::grabImage(emblem);
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_NEAR(image.pixelColor(32, 32).alphaF(), 0.72, 0.04); // the diamond
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);

    QuilAppEmblem asTemplate(QuilAppIdentity::quilConvert, 64, true);
    quiltest::showAndSettle(asTemplate);
    // The template flag does not change what the widget paints.
    EXPECT_EQ(quiltest::grabImage(asTemplate), image);
}

TEST(QuilBrandMark, ShowsTheRunningApplicationOrElseTheSuiteMark) {
    MainBundleGuard guard;
    QuilBrandMark mark(64, QuilBrandMarkStyle::currentApp());
    // The bundle is set after the mark is built but before its first paint, and it still shows the
    // converter's emblem.
    QuilBundle::setMain(QuilBundle::make("com.lumigrove.quilconvert", "QuilConvertApp", "QuilConvert"));
    quiltest::showAndSettle(mark);
    const QImage asConverter = quiltest::grabImage(mark);
    EXPECT_FALSE(showsVectorMark(asConverter));
    EXPECT_NEAR(asConverter.pixelColor(32, 32).alphaF(), 0.72, 0.04);

    // Asked again at the next paint: nothing of the suite resolves now.
    QuilBundle::setMain(QuilBundle::make("com.example.viewer", "viewer", "Viewer"));
    // No new show is needed: grabbing repaints, and the paint resolves the new bundle, which names
    // no suite app.
    const QImage asStranger = quiltest::grabImage(mark);
    EXPECT_TRUE(showsVectorMark(asStranger));
    for (QPoint empty : {QPoint(5, 5), QPoint(60, 5), QPoint(32, 62)}) {
        EXPECT_EQ(asStranger.pixelColor(empty).alpha(), 0) << empty.x() << "," << empty.y();
    }

    QuilBrandMark suite(32, QuilBrandMarkStyle::quilSuite());
    quiltest::showAndSettle(suite);
    EXPECT_TRUE(showsVectorMark(quiltest::grabImage(suite)));

    QuilBrandMark app(64, QuilBrandMarkStyle::app(QuilAppIdentity::quilConvert));
    quiltest::showAndSettle(app);
    // An explicit converter style paints the same as the current-app style when the converter is
    // running.
    EXPECT_EQ(quiltest::grabImage(app), asConverter);
}
