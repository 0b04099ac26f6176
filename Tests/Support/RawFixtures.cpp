/*
 * Writes a small DNG with libtiff. It first writes a directory holding a flat 16 x 12 grey 8-bit
 * preview and the camera and colour tags, then, through a reserved SubIFD, a second directory with
 * the full picture as 16-bit linear samples. For each stored pixel, uprightAt finds where it lands
 * once the orientation is applied, colourAt picks that point's quadrant colour, and linearFromSRGB
 * turns each 8-bit channel into linear light scaled to 65535. Every libtiff call goes through
 * check, and the handle's deleter closes the file on return or throw.
 */
#include "Support/RawFixtures.hpp"

#include "Support/MediaFixtures.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace quiltest {
namespace {

constexpr std::uint16_t photometricLinearRaw = 34892;

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

void check(int status, const char* what) {
    // libtiff's set, scanline and directory calls answer 1 on success; any other value throws with
    // the step's name.
    if (status != 1) {
        throw std::runtime_error(std::string("libtiff: cannot ") + what);
    }
}

double linearFromSRGB(int value) {
    const double v = value / 255.0;
    // The sRGB decoding curve, linear below the knee and a 2.4 power above. Example: value 10
    // gives 0.0392, under 0.04045, so 0.0392 / 12.92 = 0.00304, which makeDng scales to
    // lround(198.9) = 199; 255 gives exactly 1.0, so 65535.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Rgba colourAt(int x, int y, int width, int height) {
    // Integer halving puts the middle column and row of an odd size on the right and bottom: with
    // width 5, x from 2 up counts as right.
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    return quadrantColour(bottom ? (right ? Quadrant::bottomRight : Quadrant::bottomLeft)
                                 : (right ? Quadrant::topRight : Quadrant::topLeft),
                          false);
}

// The upright coordinates shown at stored pixel (x, y) once `orientation` is applied.
void uprightAt(int orientation, int x, int y, int storedWidth, int storedHeight, int& ux, int& uy) {
    // Example, orientation 6 with an upright 4 x 2 picture stored as 2 x 4: stored (0, 0) gives ux
    // = 4 - 1 - 0 = 3 and uy = 0, the upright top-right corner.
    switch (orientation) {
    case 1: ux = x; uy = y; return;
    case 3: ux = storedWidth - 1 - x; uy = storedHeight - 1 - y; return;
    case 6: ux = storedHeight - 1 - y; uy = x; return;
    case 8: ux = y; uy = storedWidth - 1 - x; return;
    default: throw std::runtime_error("test DNGs support orientations 1, 3, 6 and 8");
    }
}

} // namespace

std::filesystem::path makeDng(const std::filesystem::path& path, int width, int height, int orientation) {
    // Quarter turns store the picture with width and height swapped: upright 6 x 4 with
    // orientation 6 is stored 4 x 6, and the raw directory's size tags give the stored size.
    const bool quarterTurn = orientation == 6 || orientation == 8;
    const int storedWidth = quarterTurn ? height : width;
    const int storedHeight = quarterTurn ? width : height;
    std::filesystem::create_directories(path.parent_path());
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff) {
        throw std::runtime_error("libtiff: cannot create " + path.string());
    }
    TIFF* t = tiff.get();

    // Main directory: the preview, and the tags that describe the camera and the file.
    constexpr int previewWidth = 16;
    constexpr int previewHeight = 12;
    static const std::uint8_t dngVersion[4] = {1, 4, 0, 0};
    static const std::uint8_t backwardVersion[4] = {1, 1, 0, 0};
    // XYZ (D65) to linear sRGB: the camera sees the world as linear sRGB.
    static const float colorMatrix[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                         0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    static const float neutral[3] = {1.0f, 1.0f, 1.0f};
    // One placeholder offset for the SUBIFD tag; libtiff writes the next directory as that
    // sub-directory and records its real offset there.
    std::uint64_t subDirectory[1] = {0};
    check(TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE), "set subfile type");
    check(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, previewWidth), "set width");
    check(TIFFSetField(t, TIFFTAG_IMAGELENGTH, previewHeight), "set height");
    check(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8), "set bits");
    check(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3), "set samples");
    check(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), "set photometric");
    check(TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "set planar");
    check(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, previewHeight), "set rows");
    // Only the main directory carries the orientation; the sub-directory's pixels are already
    // stored turned to match it.
    check(TIFFSetField(t, TIFFTAG_ORIENTATION, orientation), "set orientation");
    check(TIFFSetField(t, TIFFTAG_MAKE, "QuilCam"), "set make");
    check(TIFFSetField(t, TIFFTAG_MODEL, "Q1"), "set model");
    check(TIFFSetField(t, TIFFTAG_DNGVERSION, dngVersion), "set DNG version");
    check(TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backwardVersion), "set DNG backward version");
    check(TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "QuilCam Q1"), "set camera model");
    check(TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, colorMatrix), "set colour matrix");
    check(TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21), "set illuminant"); // D65
    check(TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral), "set neutral");
    // Must be set before the main directory is written, so that the next directory libtiff writes
    // becomes the sub-directory.
    check(TIFFSetField(t, TIFFTAG_SUBIFD, 1, subDirectory), "set sub-directory");
    std::vector<std::uint8_t> previewRow(previewWidth * 3, 128);
    for (int y = 0; y < previewHeight; ++y) {
        check(TIFFWriteScanline(t, previewRow.data(), static_cast<std::uint32_t>(y), 0), "write preview");
    }
    // Writing a directory starts a fresh one, so every tag of the sub-directory is set again
    // below.
    check(TIFFWriteDirectory(t), "write main directory");

    // The sub-directory: the full picture, linear light in 16 bits.
    check(TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0), "set subfile type");
    check(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, storedWidth), "set width");
    check(TIFFSetField(t, TIFFTAG_IMAGELENGTH, storedHeight), "set height");
    check(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16), "set bits");
    check(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3), "set samples");
    check(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometricLinearRaw), "set photometric");
    check(TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "set planar");
    check(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1), "set rows");
    std::vector<std::uint16_t> row(static_cast<std::size_t>(storedWidth) * 3);
    for (int y = 0; y < storedHeight; ++y) {
        for (int x = 0; x < storedWidth; ++x) {
            int ux = 0, uy = 0;
            // For each stored pixel, find the upright point it shows, so the picture looks right
            // only once the orientation is applied.
            uprightAt(orientation, x, y, storedWidth, storedHeight, ux, uy);
            const Rgba colour = colourAt(ux, uy, width, height);
            const int channels[3] = {colour.r, colour.g, colour.b};
            for (int c = 0; c < 3; ++c) {
                row[static_cast<std::size_t>(x) * 3 + c] =
                    static_cast<std::uint16_t>(std::lround(linearFromSRGB(channels[c]) * 65535.0));
            }
        }
        check(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), "write raw data");
    }
    check(TIFFWriteDirectory(t), "write raw directory");
    return path;
}

} // namespace quiltest
