/*
 * Checks the app tile icon and readable text colours by contrast ratio. onGround paints an icon
 * onto an opaque colour, and shareStandingOut gives the fraction of pixels whose contrast with
 * that colour reaches a ratio. Together they test how visible the icon is on white and on black,
 * while tileRect and alpha probes test the tile's margin and the sizes it refuses.
 * quilReadableTextColor is checked against fixed colours and against every palette accent.
 */
#include "QuilKit/Design/Emblems/QuilAppTileIcon.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"

#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

using namespace quilkit;

namespace {

// The icon composited on an opaque ground.
QImage onGround(const QImage& icon, const QColor& ground) {
    // RGB32 has no alpha, so the result is the icon composited source-over onto the ground.
    QImage image(icon.size(), QImage::Format_RGB32);
    image.fill(ground);
    QPainter painter(&image);
    painter.drawImage(0, 0, icon);
    return image;
}

// The share of the icon's pixels that stand out from the ground by at least `ratio`.
double shareStandingOut(const QImage& image, const QColor& ground, double ratio) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += quilContrastRatio(image.pixelColor(x, y), ground) >= ratio ? 1 : 0;
        }
    }
    // Dividing by the pixel count gives a value from 0 to 1, so 0.6 means 60 percent of the
    // pixels.
    return static_cast<double>(count) / (image.width() * image.height());
}

} // namespace

// The bare white emblem vanished on white panels; the tile must show on white and black alike,
// and its emblem must stand out from the tile.
TEST(QuilAppTileIcon, KeepsContrastOnWhiteAndOnBlack) {
    struct Case { QColor ground; double share; };
    for (const int size : {16, 32, 256}) {
        const QImage icon = QuilAppTileIcon::image(QuilAppIdentity::quilConvert, QuilProductPalette::deepCobalt, size);
        ASSERT_EQ(icon.size(), QSize(size, size));
        // On white at least 60 percent of the pixels must reach 3:1, and on black at least 10
        // percent.
        for (const Case& c : {Case{QColor(255, 255, 255), 0.6}, Case{QColor(0, 0, 0), 0.1}}) {
            SCOPED_TRACE(::testing::Message() << size << " px on " << c.ground.name().toStdString());
            EXPECT_GE(shareStandingOut(onGround(icon, c.ground), c.ground, 3.0), c.share);
        }
        // The emblem's centre (the diamond) against the tile's ground just outside the emblem.
        const QImage flat = onGround(icon, Qt::black);
        // At 256 px the two probes are (128, 128) and (128, 230); at 16 px they are (8, 8) and (8,
        // 14).
        const QColor centre = flat.pixelColor(size / 2, size / 2);
        const QColor tile = flat.pixelColor(size / 2, size * 9 / 10);
        EXPECT_GE(quilContrastRatio(centre, tile), 3.0) << "at " << size << " px";
    }
}

TEST(QuilAppTileIcon, TileFillsSmallIconsAndLeavesAMarginOnLargeOnes) {
    EXPECT_EQ(QuilAppTileIcon::tileRect(QRectF(0, 0, 16, 16)), QRectF(0, 0, 16, 16));
    // Small icons use the whole square, while at 256 px the tile leaves 8 px on every side and is
    // 240 across.
    EXPECT_EQ(QuilAppTileIcon::tileRect(QRectF(0, 0, 256, 256)), QRectF(8, 8, 240, 240));
    const QImage icon = QuilAppTileIcon::image(QuilAppIdentity::quilConvert, QuilProductPalette::deepCobalt, 256);
    // Column 2 lies in that margin and column 12 lies inside the tile.
    EXPECT_EQ(icon.pixelColor(2, 128).alpha(), 0) << "outside the tile";
    EXPECT_EQ(icon.pixelColor(12, 128).alpha(), 255) << "inside the tile";
    // Sizes of 0 and of 5000 both return a null image.
    EXPECT_TRUE(QuilAppTileIcon::image(QuilAppIdentity::quilConvert, QuilProductPalette::deepCobalt, 0).isNull());
    EXPECT_TRUE(QuilAppTileIcon::image(QuilAppIdentity::quilConvert, QuilProductPalette::deepCobalt, 5000).isNull());
}

TEST(QuilReadableTextColor, EveryAccentGetsAnInkOfAtLeastFourAndAHalfToOne) {
    std::vector<QColor> grounds = {QColor(56, 232, 255), QColor(169, 139, 255), QColor(13, 28, 56), QColor(128, 128, 128),
                                   QColor(255, 255, 255), QColor(0, 0, 0)};
    // Every palette's accent joins the fixed grounds, so each palette in allCases is checked.
    for (const QuilProductPalette& palette : QuilProductPalette::allCases()) {
        grounds.push_back(quilColor(palette.accentColor()));
    }
    for (const QColor& ground : grounds) {
        SCOPED_TRACE(ground.name().toStdString());
        EXPECT_GE(quilContrastRatio(quilReadableTextColor(ground), ground), 4.5);
    }
    // The dark navy ground must keep white text.
    EXPECT_EQ(quilReadableTextColor(QColor(13, 28, 56)), QColor(255, 255, 255)) << "white stays on dark grounds";
    // By relative luminance, black against white is (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(quilContrastRatio(QColor(0, 0, 0), QColor(255, 255, 255)), 21, 1e-9);
}
