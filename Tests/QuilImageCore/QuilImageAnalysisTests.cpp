/*
 * Tests QuilImageCodecEngine's three analysis calls: inspectMetadata on files written to a
 * temporary directory, and computeHistogram and extractDominantHexPalette on in-memory bitmaps.
 * The metadata checks write images with libvips and edit the PNG bytes directly, so the file holds
 * exactly the fields under test. The histogram and palette checks use painted bitmaps whose
 * expected bins and colours can be worked out by hand.
 */
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>

#include <vips/vips8>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::solidBitmap;

TEST(QuilImageAnalysis, SummaryReadsTheHeaderOnly) {
    quiltest::TempDir dir;
    const QuilImageCodecEngine codec;
    // A missing file and a file holding plain text must both give an empty result rather than a
    // summary.
    EXPECT_FALSE(codec.inspectMetadata(dir / "missing.jpg"));
    quiltest::writeFile(dir / "text.png", "hello");
    EXPECT_FALSE(codec.inspectMetadata(dir / "text.png"));

    const auto photo = codec.inspectMetadata(
        quiltest::makeImage(dir / "photo.jpg", {.width = 64, .height = 48, .orientation = 6, .cameraExif = true, .gps = true}));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->width, 48); // stored size, before the turn
    EXPECT_EQ(photo->height, 64);
    EXPECT_TRUE(photo->hasGPS);
    EXPECT_TRUE(photo->cameraModel.has_value());
    EXPECT_EQ(photo->colorSpaceName, "RGB");

    // No pHYs chunk: libvips would report 72 dpi, the file states none.
    vips::VImage::black(6, 4, vips::VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave((dir / "plain.png").c_str());
    std::string png = quiltest::readFile(dir / "plain.png");
    const auto phys = png.find("pHYs");
    if (phys != std::string::npos) {
        // A PNG chunk is a 4-byte length, a 4-byte type, 9 bytes of pHYs data and a 4-byte CRC, so
        // the cut starts 4 bytes before the type name and removes 21 bytes.
        png.erase(phys - 4, 4 + 4 + 9 + 4);
        quiltest::writeFile(dir / "plain.png", png);
    }
    const auto plain = codec.inspectMetadata(dir / "plain.png");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 6);
    EXPECT_TRUE(plain->hasAlpha);
    EXPECT_FALSE(plain->hasGPS);
    EXPECT_FALSE(plain->cameraModel);
    EXPECT_FALSE(plain->dpi);

    // xres and yres are in pixels per millimetre: 300 / 25.4 per mm is 300 per inch, which the
    // summary reports as dpi.
    vips::VImage::black(6, 4).cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("xres", 300 / 25.4)->set("yres", 300 / 25.4))
        .pngsave((dir / "print.png").c_str());
    EXPECT_EQ(codec.inspectMetadata(dir / "print.png")->dpi, 300);
    // A one-band image built by black() is expected to be named "Gray".
    EXPECT_EQ(codec.inspectMetadata(dir / "print.png")->colorSpaceName, "Gray");
    vips::VImage::black(6, 4).cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("xres", 150 / 25.4)->set("yres", 150 / 25.4))
        .jpegsave((dir / "print.jpg").c_str());
    EXPECT_EQ(codec.inspectMetadata(dir / "print.jpg")->dpi, 150);
}

TEST(QuilImageAnalysis, HistogramSamplesAtMost220By220) {
    const QuilImageCodecEngine codec;
    // 4000 x 10: a quarter red on the left. Sampled at 220 x 16, 55 of 220 columns are red.
    const auto wide = paintedBitmap(4000, 10, [](int x, int) {
        return x < 1000 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 0, 255};
    });
    const auto histogram = codec.computeHistogram(wide, 8);
    // Bins are scaled by the fullest bin: 165 black columns fill red bin 0 (1.0) and 55 red
    // columns fill bin 7, giving 55/165.
    EXPECT_DOUBLE_EQ(histogram.red[7], 55.0 / 165.0);
    EXPECT_DOUBLE_EQ(histogram.red[0], 1.0);

    // bins 3 acts as 8; 224-255 land in the last bin, 223 in the one before.
    const auto bands = paintedBitmap(32, 32, [](int x, int) {
        const std::uint8_t v = x < 16 ? 224 : 223;
        return std::array<std::uint8_t, 4>{v, 255, 0, 255};
    });
    const auto eight = codec.computeHistogram(bands, 3);
    ASSERT_EQ(eight.red.size(), 8u);
    // With 8 bins each bin spans 32 levels: 224 / 32 = 7 and 223 / 32 = 6.97, which truncates to
    // 6. The two halves are equal in size, so both bins scale to 1.
    EXPECT_EQ(eight.red, (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(eight.green, (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(eight.blue, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0}));

    // Fully transparent: every sample counts as black.
    const auto clear = codec.computeHistogram(solidBitmap(50, 50, {0, 0, 0, 0}), 16);
    for (const auto* counts : {&clear.red, &clear.green, &clear.blue, &clear.luma}) {
        // Every sample lands in bin 0, so that bin scales to 1 and the other 15 of the 16 bins
        // stay 0.
        EXPECT_EQ((*counts)[0], 1.0);
        EXPECT_EQ(std::count(counts->begin(), counts->end(), 0.0), 15);
    }
    // Luma rounds halves away from zero: grey 128 stays 128.
    const auto grey = codec.computeHistogram(solidBitmap(20, 20, {128, 128, 128, 255}), 256);
    // With 256 bins each level has its own bin, so a luma of 128 must land in bin 128.
    EXPECT_EQ(grey.luma[128], 1.0);
}

TEST(QuilImageAnalysis, PaletteCountsCellsOfTheUpperFourBits) {
    const QuilImageCodecEngine codec;
    for (int maxColors : {0, 1, 5}) {
        // A solid image fills one cell, so maxColors 0, 1 and 5 all yield that single colour.
        EXPECT_EQ(codec.extractDominantHexPalette(solidBitmap(300, 200, {255, 0, 0, 255}), maxColors),
                  std::vector<std::string>{"#FF0000"});
    }
    EXPECT_TRUE(codec.extractDominantHexPalette(solidBitmap(30, 30, {0, 0, 0, 0}), 5).empty());
    // Alpha 32 is too faint, 33 counts.
    EXPECT_TRUE(codec.extractDominantHexPalette(solidBitmap(48, 48, {32, 0, 0, 32}), 5).empty());
    // 33 is 0x21, so the red channel shows as 21.
    EXPECT_EQ(codec.extractDominantHexPalette(solidBitmap(48, 48, {33, 0, 0, 33}), 5), std::vector<std::string>{"#210000"});

    // Two shades in one cell average; a larger area comes first. 48 x 48 is read pixel for pixel.
    const auto image = paintedBitmap(48, 48, [](int x, int y) {
        if (y < 12) return std::array<std::uint8_t, 4>{0, 0, 255, 255};
        return (x % 2 == 0) ? std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 255}
                            : std::array<std::uint8_t, 4>{0x1E, 0x2E, 0x3E, 255};
    });
    // 0x10 and 0x1E share the upper nibble 1 and average to 0x17, and likewise for the other
    // channels. The shaded cell covers 36 rows against 12 blue rows, so it comes first.
    EXPECT_EQ(codec.extractDominantHexPalette(image, 4), (std::vector<std::string>{"#172737", "#0000FF"}));
    EXPECT_EQ(codec.extractDominantHexPalette(image, 1), (std::vector<std::string>{"#172737"}));
}
