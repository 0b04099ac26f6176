/*
 * Fills brushed-over regions of a premultiplied RGBA bitmap. Each stroke becomes a disc clipped to
 * the image interior, and the discs' pixels are flagged in a byte mask covering only their
 * combined box grown by one pixel. Flagged pixels first take the mean colour of the unflagged
 * pixels around the mask. Repeated four-neighbour averaging on float planes then diffuses the
 * surrounding colours inward. The output is a full copy of the input in which only flagged pixels
 * are rewritten, and any allocation failure returns the input instead.
 */
#include "QuilImageCore/QuilInpaintingRetouchEngine.hpp"

#include "QuilImageCore/detail/BitmapPixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace quilimage {
namespace {

// A stroke's disc in pixels, its ranges already limited to the interior (rows and columns
// 1 ... size - 2). Computed in doubles so that a decoded stroke far outside the image cannot
// overflow an integer.
struct Disc {
    // Centre and radius in pixels, kept as doubles.
    double cx = 0, cy = 0, r = 0;
    // The defaults describe an empty range, so a disc returned early for non-finite values reports
    // empty().
    int firstRow = 0, lastRow = -1, firstColumn = 0, lastColumn = -1;
    bool empty() const { return firstRow > lastRow || firstColumn > lastColumn; }
};

// std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double value) { return std::round(value); }

// Worked example: a stroke at x 0.5, y 0.25 with radius 0.01 in a 200×100 image gives cx 100, cy
// 25 and r max(2, round(2.0)) = 2. The range then covers rows 23...27 and columns 98...102.
Disc discFor(const QuilBrushStrokePoint& stroke, int width, int height) {
    Disc disc;
    const double longest = std::max(width, height);
    disc.cx = roundHalfAway(stroke.x * width);
    disc.cy = roundHalfAway(stroke.y * height);
    disc.r = std::max(2.0, roundHalfAway(stroke.normalizedRadius * longest));
    if (!std::isfinite(disc.cx) || !std::isfinite(disc.cy) || !std::isfinite(disc.r)) {
        return disc;
    }
    // Keeping ranges within 1...size-2 guarantees every masked pixel has all four neighbours
    // inside the image, which the diffusion reads without bounds checks. In an image under three
    // pixels wide or high, the range comes out empty.
    const double top = std::max(1.0, disc.cy - disc.r), bottom = std::min(height - 2.0, disc.cy + disc.r);
    const double left = std::max(1.0, disc.cx - disc.r), right = std::min(width - 2.0, disc.cx + disc.r);
    // Comparisons with NaN are false, so a stroke that decoded as NaN stays empty.
    if (!(top <= bottom) || !(left <= right)) {
        return disc;
    }
    // The bounds are at least 1 and at most size-2 here, so truncation acts as floor and the
    // values fit in int.
    disc.firstRow = int(top);
    disc.lastRow = int(bottom);
    disc.firstColumn = int(left);
    disc.lastColumn = int(right);
    return disc;
}

// Inclusive pixel bounds, empty by default. include grows the box to cover a point, and the first
// point sets all four sides.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive
    bool empty() const { return left > right || top > bottom; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    void include(int x, int y) {
        if (empty()) {
            left = right = x;
            top = bottom = y;
            return;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};

} // namespace

// Examples: 5 gives 12, 40 gives 40, and 500 gives 96.
int QuilInpaintingRetouchEngine::passCount(int iterations) { return std::min(96, std::max(12, iterations)); }

QuilBitmap::Ptr QuilInpaintingRetouchEngine::eraseMaskedRegions(const QuilBitmap::Ptr& image,
                                                                const std::vector<QuilBrushStrokePoint>& strokes,
                                                                int iterations) const {
    // Returns the same pointer, not a copy.
    if (!image || strokes.empty()) {
        return image;
    }
    const int width = image->width(), height = image->height();
    std::vector<Disc> discs;
    Box reach; // where any stroke may mask
    for (const QuilBrushStrokePoint& stroke : strokes) {
        Disc disc = discFor(stroke, width, height);
        if (disc.empty()) {
            continue;
        }
        // Including both corners of each disc's range makes reach the union of all the ranges'
        // boxes.
        reach.include(disc.firstColumn, disc.firstRow);
        reach.include(disc.lastColumn, disc.lastRow);
        discs.push_back(disc);
    }
    if (discs.empty()) {
        return image;
    }
    try {
        // Flags over the reach grown by one pixel, so every neighbour of a masked pixel has one.
        const Box area{std::max(0, reach.left - 1), std::max(0, reach.top - 1), std::min(width - 1, reach.right + 1),
                       std::min(height - 1, reach.bottom + 1)};
        const int areaWidth = area.width();
        // One zero-initialised byte per pixel of area. flag() indexes relative to area, so it is
        // valid only for coordinates inside it, which covers every pixel of box and grown below.
        std::vector<std::uint8_t> masked(std::size_t(areaWidth) * std::size_t(area.height()), 0);
        const auto flag = [&](int x, int y) -> std::uint8_t& {
            return masked[std::size_t(y - area.top) * std::size_t(areaWidth) + std::size_t(x - area.left)];
        };
        Box box; // tight box of the masked pixels
        for (const Disc& disc : discs) {
            // Pixel centres sit at integer coordinates. With r 2, the pixel at (cx+1, cy+1) has
            // 1+1 = 2 ≤ 4 and is masked, while (cx+2, cy+1) has 5 > 4 and is not.
            const double r2 = disc.r * disc.r;
            // Squares of integers this small are exact; a decoded stroke of astronomic size is
            // measured with hypot, whose squares would overflow to infinity.
            const bool exact = std::max({std::abs(disc.cx), std::abs(disc.cy), disc.r}) < 1e7;
            for (int y = disc.firstRow; y <= disc.lastRow; ++y) {
                const double dy = y - disc.cy;
                for (int x = disc.firstColumn; x <= disc.lastColumn; ++x) {
                    const double dx = x - disc.cx;
                    if (exact ? dx * dx + dy * dy <= r2 : std::hypot(dx, dy) <= disc.r) {
                        flag(x, y) = 1;
                        box.include(x, y);
                    }
                }
            }
        }
        // A clipped range can miss its circle entirely, for example a disc centred off the image
        // beyond a corner. In that case nothing is flagged.
        if (box.empty()) {
            return image;
        }
        // The output begins as a byte copy, so unmasked pixels and all alpha values come through
        // unchanged.
        std::shared_ptr<QuilBitmap> output = QuilBitmap::make(width, height);
        std::memcpy(output->mutableData(), image->data(), image->byteCount());
        std::uint8_t* pixels = output->mutableData();
        const auto pixel = [&](int x, int y) { return pixels + (std::size_t(y) * std::size_t(width) + x) * 4; };

        // Mean fill from the unmasked pixels of the box grown by one.
        const Box grown{std::max(0, box.left - 1), std::max(0, box.top - 1), std::min(width - 1, box.right + 1),
                        std::min(height - 1, box.bottom + 1)};
        // Sums are kept as doubles and the count as a 64-bit integer, so large boxes do not
        // overflow.
        double sum[3] = {0, 0, 0};
        std::int64_t count = 0;
        for (int y = grown.top; y <= grown.bottom; ++y) {
            for (int x = grown.left; x <= grown.right; ++x) {
                if (!flag(x, y)) {
                    const std::uint8_t* p = pixel(x, y);
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    ++count;
                }
            }
        }
        if (count > 0) {
            const std::uint8_t mean[3] = {detail::toByte(sum[0] / double(count)), detail::toByte(sum[1] / double(count)),
                                          detail::toByte(sum[2] / double(count))};
            for (int y = box.top; y <= box.bottom; ++y) {
                for (int x = box.left; x <= box.right; ++x) {
                    if (flag(x, y)) {
                        std::memcpy(pixel(x, y), mean, 3);
                    }
                }
            }
        }

        // Diffusion on float planes of the grown box only, updated in place (Gauss-Seidel).
        const int planeWidth = grown.width();
        // box lies at least one pixel inside grown on every side, so i-1, i+1 and i±planeWidth
        // stay within the plane for any masked pixel.
        const std::size_t planeSize = std::size_t(planeWidth) * std::size_t(grown.height());
        std::vector<float> planes[3] = {std::vector<float>(planeSize), std::vector<float>(planeSize),
                                        std::vector<float>(planeSize)};
        const auto at = [&](int x, int y) {
            return std::size_t(y - grown.top) * std::size_t(planeWidth) + std::size_t(x - grown.left);
        };
        // The planes start from the mean-filled copy, so diffusion begins near the final colour
        // rather than at the masked content.
        for (int y = grown.top; y <= grown.bottom; ++y) {
            for (int x = grown.left; x <= grown.right; ++x) {
                const std::uint8_t* p = pixel(x, y);
                for (int c = 0; c < 3; ++c) {
                    planes[c][at(x, y)] = p[c];
                }
            }
        }
        const int passes = passCount(iterations);
        for (int pass = 0; pass < passes; ++pass) {
            // Updates are read back within the same pass, top-left to bottom-right, while unmasked
            // pixels stay fixed as the boundary. Example: a lone masked pixel with neighbours 100,
            // 100, 200 and 200 becomes 150 after the first pass and stays there.
            for (int y = box.top; y <= box.bottom; ++y) {
                for (int x = box.left; x <= box.right; ++x) {
                    if (!flag(x, y)) {
                        continue;
                    }
                    const std::size_t i = at(x, y);
                    for (auto& plane : planes) {
                        // Only the three colour channels diffuse; alpha is never changed.
                        plane[i] = (plane[i - 1] + plane[i + 1] + plane[i - std::size_t(planeWidth)] +
                                    plane[i + std::size_t(planeWidth)]) *
                                   0.25f;
                    }
                }
            }
        }
        // Only flagged pixels are written back; the rest of the output remains the input copy.
        for (int y = box.top; y <= box.bottom; ++y) {
            for (int x = box.left; x <= box.right; ++x) {
                if (flag(x, y)) {
                    std::uint8_t* p = pixel(x, y);
                    // Colour above alpha is no premultiplied pixel at all.
                    for (int c = 0; c < 3; ++c) {
                        // Example: a diffused value of 180 under an alpha of 120 is stored as 120.
                        p[c] = std::min(detail::toByte(planes[c][at(x, y)]), p[3]);
                    }
                }
            }
        }
        return output;
    } catch (const std::bad_alloc&) {
        return image;
    }
}

} // namespace quilimage
