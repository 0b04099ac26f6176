/*
 * Checks the codec's camera raw path. A LinearRaw DNG written with libtiff must develop at full
 * size with its red and blue halves intact. A raw-named file of garbage must fail with an error
 * naming the file.
 */
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>

#include <tiffio.h>

using namespace quilimage;

namespace {

// A LinearRaw DNG: already demosaiced linear RGB whose camera space is linear sRGB, left half
// red and right half blue, `orientation` in the TIFF tag.
void writeLinearDng(const std::filesystem::path& path, int width, int height, int orientation = 1) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // ASSERT_* can be used here because the function returns void. On failure it returns early and
    // writes nothing.
    ASSERT_NE(tiff, nullptr);
    const unsigned char version[4] = {1, 4, 0, 0};
    const unsigned char backward[4] = {1, 1, 0, 0};
    // XYZ to camera (here: linear sRGB).
    const float colorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 34892); // LinearRaw
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    // One strip holds every row, so the scanlines fill a single uncompressed strip in order.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Quil");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Quil Test Camera");
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    // One row of 16-bit samples, three per pixel in RGB order.
    std::vector<std::uint16_t> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            // The strong channel is 20 times the weak one (40000 against 2000), a margin large
            // enough to survive development.
            row[std::size_t(x) * 3] = left ? 40000 : 2000;
            row[std::size_t(x) * 3 + 1] = 2000;
            row[std::size_t(x) * 3 + 2] = left ? 2000 : 40000;
        }
        // TIFFWriteScanline returns 1 on success. Rows are written in increasing order with
        // contiguous planes.
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0), 1);
    }
    TIFFClose(tiff);
}

} // namespace

TEST(QuilImageCodecEngineRaw, DevelopsALinearDngAtFullSize) {
    quiltest::TempDir dir;
    writeLinearDng(dir / "shot.dng", 96, 64);
    const QuilImageCodecEngine codec;
    // The developed image keeps the full 96 x 64 size, not a reduced preview.
    const auto image = codec.loadCGImage(dir / "shot.dng");
    EXPECT_EQ(image->width(), 96);
    EXPECT_EQ(image->height(), 64);
    const auto left = quiltest::pixelOf(*image, 10, 32);
    const auto right = quiltest::pixelOf(*image, 86, 32);
    // Red beating blue by more than 60 on the left, and the reverse on the right, shows the halves
    // kept their colours and stayed in place under orientation 1.
    EXPECT_GT(left[0], left[2] + 60);
    EXPECT_GT(right[2], right[0] + 60);
    EXPECT_EQ(left[3], 255);
}

TEST(QuilImageCodecEngineRaw, UnreadableRawNamesTheFile) {
    quiltest::TempDir dir;
    // 4096 bytes of 'x' under a .nef name, with no structure any raw decoder accepts.
    quiltest::writeFile(dir / "broken.nef", std::string(4096, 'x'));
    try {
        QuilImageCodecEngine().loadCGImage(dir / "broken.nef");
        FAIL() << "decoded garbage";
    } catch (const QuilImageCoreError& error) {
        // what() carries the same text as errorDescription, naming only the file.
        EXPECT_EQ(std::string(error.what()), "Could not decode image: broken.nef");
    }
}
