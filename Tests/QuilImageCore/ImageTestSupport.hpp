#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilSubjectSegmenter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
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

// Intersection over union of a mask with the one drawn for its photo, the drawn mask's grey parts
// (neither 0 nor 255) left out; `kept` says whether the mask keeps the pixel at x, y.
inline double overlapWithDrawn(const quilimage::QuilBitmap& drawn, const std::function<bool(int, int)>& kept) {
    std::size_t both = 0, either = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const int reference = pixelOf(drawn, x, y)[0];
            if (reference == 0 || reference == 255) {
                both += kept(x, y) && reference == 255;
                either += kept(x, y) || reference == 255;
            }
        }
    }
    return either ? double(both) / double(either) : 1;
}

// The same for a segmenter's mask against the drawn mask in `drawnFile`.
inline double overlapWithDrawnMask(const quilimage::QuilSubjectMask& mask, const std::filesystem::path& drawnFile) {
    const auto drawn = quilimage::QuilImageCodecEngine().loadCGImage(drawnFile);
    EXPECT_EQ(drawn->width(), mask.width);
    EXPECT_EQ(drawn->height(), mask.height);
    if (drawn->width() != mask.width || drawn->height() != mask.height) {
        return 0;
    }
    return overlapWithDrawn(*drawn, [&](int x, int y) {
        return mask.values[std::size_t(y) * mask.width + x] >= 128;
    });
}

} // namespace quiltest
