/*
 * Decodes encoded image bytes with Leptonica into tightly packed 8-bit RGBA with straight alpha,
 * and composites the stored pixels over white for analyses. fromFile only reads the file into
 * memory and hands it to fromData. fromData checks the header against the pixel budget, decodes,
 * converts to 32 bits per pixel and copies out the channels, undoing premultiplication for TIFF
 * sources with alpha. PixPtr owns each Leptonica image, so it is released on every throw.
 */
#include "QuilKit/Vision/QuilImage.hpp"

#include "QuilKit/Vision/QuilVisionError.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace quilkit {
namespace {

// pixDestroy takes the address of a pointer, so the deleter passes the address of its local copy.
struct PixDestroy { void operator()(PIX* pix) const { pixDestroy(&pix); } };
using PixPtr = std::unique_ptr<PIX, PixDestroy>;

} // namespace

QuilImage QuilImage::fromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw QuilVisionError(QuilVisionError::imageUnreadable, "cannot open " + file.string());
    }
    // Reads the whole file as bytes; the doubled parentheses keep this from being parsed as a
    // function declaration.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw QuilVisionError(QuilVisionError::imageUnreadable, "cannot read " + file.string());
    }
    return fromData(data);
}

QuilImage QuilImage::fromData(const std::vector<std::uint8_t>& data) {
    // The header is read first so that an image claiming absurd dimensions is refused before
    // any pixel memory is allocated for it.
    l_int32 format = 0, width = 0, height = 0, bitsPerSample = 0, samplesPerPixel = 0, colormapped = 0;
    // An empty buffer is refused before Leptonica sees it.
    if (data.empty() || pixReadHeaderMem(data.data(), data.size(), &format, &width, &height, &bitsPerSample,
                                         &samplesPerPixel, &colormapped) != 0) {
        throw QuilVisionError(QuilVisionError::imageUnreadable, "not a supported image");
    }
    // The product is formed in 64 bits, so two large 32-bit dimensions cannot overflow before the
    // comparison.
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > maximumPixels) {
        throw QuilVisionError(QuilVisionError::imageUnreadable,
                              std::to_string(width) + "x" + std::to_string(height) + " is outside the pixel budget");
    }
    PixPtr decoded(pixReadMem(data.data(), data.size()));
    if (!decoded) {
        throw QuilVisionError(QuilVisionError::imageUnreadable, "the image data is damaged");
    }
    // Alpha is read only when the decoded image carries four samples per pixel; otherwise every
    // output pixel is opaque.
    const bool hasAlpha = pixGetSpp(decoded.get()) == 4;
    // TIFF images come through libtiff's RGBA reader, which premultiplies colour by alpha.
    const bool premultiplied = hasAlpha && (format == IFF_TIFF || format == IFF_TIFF_PACKBITS ||
                                            format == IFF_TIFF_RLE || format == IFF_TIFF_G3 ||
                                            format == IFF_TIFF_G4 || format == IFF_TIFF_LZW ||
                                            format == IFF_TIFF_ZIP || format == IFF_TIFF_JPEG);
    // pixConvertTo32 brings colormapped, gray and low-depth images to one 32-bit word per pixel,
    // so the loop below reads every source layout the same way.
    PixPtr rgb(pixConvertTo32(decoded.get()));
    if (!rgb) {
        throw QuilVisionError(QuilVisionError::imageUnreadable, "unsupported pixel layout");
    }

    // The sizes are taken from the converted image, not from the header values.
    const int w = static_cast<int>(pixGetWidth(rgb.get()));
    const int h = static_cast<int>(pixGetHeight(rgb.get()));
    const l_uint32* words = pixGetData(rgb.get());
    const int wordsPerLine = pixGetWpl(rgb.get());
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    std::uint8_t* out = rgba.data();
    for (int y = 0; y < h; ++y) {
        // Lines may be padded, so each row starts wordsPerLine words after the previous one.
        const l_uint32* line = words + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (int x = 0; x < w; ++x) {
            const l_uint32 pixel = line[x];
            const unsigned alpha = hasAlpha ? (pixel >> L_ALPHA_SHIFT) & 0xff : 0xff;
            for (const int shift : {L_RED_SHIFT, L_GREEN_SHIFT, L_BLUE_SHIFT}) {
                unsigned value = (pixel >> shift) & 0xff;
                // Unpremultiplies with rounding, clamped to 255. Fully transparent pixels keep
                // their stored colour, and opaque ones need no change. For example, value 64 at
                // alpha 128 gives (16320 + 64) / 128 = 128.
                if (premultiplied && alpha > 0 && alpha < 255) {
                    value = std::min(255u, (value * 255 + alpha / 2) / alpha);
                }
                *out++ = static_cast<std::uint8_t>(value);
            }
            *out++ = static_cast<std::uint8_t>(alpha);
        }
    }
    return QuilImage(w, h, std::move(rgba));
}

QuilImage QuilImage::fromPixels(int width, int height, std::vector<std::uint8_t> rgba) {
    // Negative sizes are refused before the multiplication, so a negative side cannot wrap into a
    // matching byte count.
    if (width < 0 || height < 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw std::invalid_argument("QuilImage: pixel data does not match the given size");
    }
    // A zero side with no bytes yields the default empty image, so a 0 x 5 input compares equal to
    // QuilImage().
    if (width == 0 || height == 0) {
        return QuilImage();
    }
    return QuilImage(width, height, std::move(rgba));
}

std::vector<std::uint8_t> QuilImage::rgbOverWhite() const {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
    for (std::size_t i = 0, o = 0; i < rgba_.size(); i += 4, o += 3) {
        const unsigned alpha = rgba_[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Blends as c*a + 255*(255-a) in integers, rounded by adding 127 before dividing by
            // 255. For example, red 0 at alpha 128 gives (0 + 32385 + 127) / 255 = 127.
            rgb[o + c] = static_cast<std::uint8_t>((rgba_[i + c] * alpha + 255u * (255u - alpha) + 127u) / 255u);
        }
    }
    return rgb;
}

void QuilImage::readRowOverWhite(int y, float* rgb) const {
    // y is not checked: the caller must pass 0 to height-1 and a buffer of width x 3 floats.
    const std::uint8_t* in = rgba_.data() + static_cast<std::size_t>(y) * width_ * 4;
    for (int x = 0; x < width_; ++x, in += 4) {
        const float alpha = in[3] / 255.0f;
        for (int c = 0; c < 3; ++c) {
            // The same blend over white in floating point, without rounding: colour times alpha
            // plus the uncovered share of white.
            rgb[x * 3 + c] = (in[c] / 255.0f) * alpha + (1.0f - alpha);
        }
    }
}

} // namespace quilkit
