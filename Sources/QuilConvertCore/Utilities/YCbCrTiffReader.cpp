/*
 * Recognises TIFFs whose first directory is YCbCr without JPEG compression, and decodes them
 * through libtiff's RGBA interface into a libvips image. Both entry points open the file anew
 * through openTiff and go on only with files that ycbcrOutsideJpeg accepts. layoutOf then reports
 * size and alpha without reading pixels. decode reads the whole picture, repacks libtiff's packed
 * words into interleaved bytes and hands a copy to libvips, failing through refuse.
 */
#include "QuilConvertCore/Utilities/YCbCrTiffReader.hpp"

#include <memory>
#include <tiffio.h>
#include <vector>

namespace quilconvert {
namespace {

// Lets unique_ptr close the TIFF on every return and throw path, refuse's included.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// libvips has routed libtiff's messages to its own error buffer, which the caller clears.
TiffFile openTiff(const std::filesystem::path& path) { return TiffFile(TIFFOpen(path.c_str(), "rm")); }

// True only when the photometric tag is present and says YCbCr and the compression, defaulted when
// absent, is neither JPEG form.
bool ycbcrOutsideJpeg(TIFF* tiff) {
    std::uint16_t photometric = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_YCBCR) {
        return false;
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // libjpeg turns the colours into RGB itself, and libvips reads such a file right.
    return compression != COMPRESSION_JPEG && compression != COMPRESSION_OJPEG;
}

// The reason goes into libvips' error buffer first, so the VError thrown next reports it like any
// libvips failure.
[[noreturn]] void refuse(const char* why) {
    vips_error("YCbCrTiffReader", "%s", why);
    throw vips::VError();
}

// Any extra sample counts as alpha, whatever kind the file declares.
bool hasAlpha(TIFF* tiff) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    return TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count > 0;
}

} // namespace

std::optional<YCbCrTiffReader::Layout> YCbCrTiffReader::layoutOf(const std::filesystem::path& path) {
    const TiffFile tiff = openTiff(path);
    if (!tiff || !ycbcrOutsideJpeg(tiff.get())) {
        return std::nullopt;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // The upper bound keeps the casts to int in Layout from going negative.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        return std::nullopt;
    }
    return Layout{static_cast<int>(width), static_cast<int>(height), hasAlpha(tiff.get())};
}

vips::VImage YCbCrTiffReader::decode(const std::filesystem::path& path, std::int64_t maxPixels) {
    const TiffFile tiff = openTiff(path);
    if (!tiff || !ycbcrOutsideJpeg(tiff.get())) {
        refuse("not a YCbCr TIFF");
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // The product is taken in 64 bits: 70000 x 70000 = 4.9e9 would overflow 32 bits and slip under
    // the budget.
    if (width == 0 || height == 0 || static_cast<std::int64_t>(width) * height > maxPixels) {
        refuse("no picture within the pixel budget");
    }
    // One packed word per pixel, allocated only after the budget check so an oversized header
    // never reaches it.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // Stopping at the first error: a strip that does not decode is damage, not a grey band.
    if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1) != 1) {
        refuse("the pixels do not decode");
    }
    const bool alpha = hasAlpha(tiff.get());
    // libtiff packs each pixel as A B G R from the high byte down.
    std::vector<std::uint8_t> bytes(raster.size() * 4);
    // Rewritten as R, G, B, A bytes per pixel, the band order of a four-band uchar image in
    // libvips.
    for (std::size_t i = 0; i < raster.size(); ++i) {
        bytes[4 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        bytes[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        bytes[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
        bytes[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
    }
    // Frees the raster before libvips copies the bytes, so at most two full buffers exist at once:
    // for 1000 x 1000 pixels, 8 MB rather than 12 MB.
    raster = {};
    VipsImage* copied = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), static_cast<int>(width),
                                                        static_cast<int>(height), 4, VIPS_FORMAT_UCHAR);
    if (!copied) {
        throw vips::VError();
    }
    vips::VImage image(copied);
    // Without extra samples the fourth band is dropped.
    if (!alpha) {
        image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

} // namespace quilconvert
