#pragma once

#include "QuilImageCore/QuilBitmap.hpp"

#include <array>
#include <cstdint>
#include <functional>

namespace quiltest {

// A bitmap whose every pixel is `rgba` (already premultiplied).
inline quilimage::QuilBitmap::Ptr solidBitmap(int width, int height, std::array<std::uint8_t, 4> rgba) {
    auto bitmap = quilimage::QuilBitmap::make(width, height);
    for (std::size_t i = 0; i < bitmap->byteCount(); i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            bitmap->mutableData()[i + c] = rgba[c];
        }
    }
    return bitmap;
}

// A bitmap painted pixel by pixel.
inline quilimage::QuilBitmap::Ptr paintedBitmap(int width, int height,
                                                const std::function<std::array<std::uint8_t, 4>(int, int)>& paint) {
    auto bitmap = quilimage::QuilBitmap::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto value = paint(x, y);
            for (std::size_t c = 0; c < 4; ++c) {
                bitmap->mutableData()[(std::size_t(y) * width + x) * 4 + c] = value[c];
            }
        }
    }
    return bitmap;
}

inline std::array<std::uint8_t, 4> pixelOf(const quilimage::QuilBitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace quiltest
