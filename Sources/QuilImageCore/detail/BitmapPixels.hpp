#pragma once

#include "QuilImageCore/QuilBitmap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <vips/vips8>

namespace quilimage::detail {

// A libvips image over the bitmap's own bytes (4 bands, premultiplied), nothing copied. The
// bitmap must outlive every image derived from it.
vips::VImage vipsView(const QuilBitmap& bitmap);

// Renders `image` (4 bands, 8 bits, premultiplied) into a new bitmap that adopts libvips' buffer.
// Throws vips::VError when libvips fails.
QuilBitmap::Ptr bitmapFromVips(const vips::VImage& image);

// Multiplies colour by alpha in place: c = round(c x a / 255).
void premultiplyInPlace(std::uint8_t* rgba, std::size_t pixelCount);

// A straight-alpha copy (c = round(c x 255 / a), 0 where a = 0), as PNG, TIFF and HEIC store it.
std::vector<std::uint8_t> straightAlphaCopy(const QuilBitmap& bitmap);

// Keeps each colour byte at or below its alpha byte, after a resampler overshot.
void clampToAlphaInPlace(std::uint8_t* rgba, std::size_t pixelCount);

// Runs `body(firstRow, endRow)` over [0, rows) in bands on up to all cores, and waits.
void parallelRows(int rows, const std::function<void(int, int)>& body);

// A float taken to the nearest byte, halves away from zero; NaN becomes 0.
inline std::uint8_t toByte(double value) {
    if (!(value > 0)) {
        return 0;
    }
    if (value >= 255) {
        return 255;
    }
    return static_cast<std::uint8_t>(std::lround(value));
}

} // namespace quilimage::detail
