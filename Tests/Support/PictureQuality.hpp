#pragma once

// Picture quality figures shared by the image tests and the benchmarks: how far an enlargement
// is from the original picture (PSNR) and whether it sits where the original does.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include <vips/vips8>

namespace quiltest {

// The first three bands as 0..255 floats, row by row.
inline std::vector<float> colourSamples(const vips::VImage& image) {
    const vips::VImage rgb = image.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT);
    std::size_t bytes = 0;
    const std::unique_ptr<float, decltype(&g_free)> data(static_cast<float*>(rgb.write_to_memory(&bytes)), &g_free);
    return {data.get(), data.get() + bytes / sizeof(float)};
}

// Peak signal-to-noise ratio of the colour of `picture` against `reference` (same size), in dB,
// leaving out a frame `border` pixels wide where edge handling differs between resamplers.
inline double psnr(const vips::VImage& picture, const vips::VImage& reference, int border = 8) {
    if (picture.width() != reference.width() || picture.height() != reference.height()) {
        throw std::invalid_argument("psnr: the pictures differ in size");
    }
    const std::vector<float> a = colourSamples(picture);
    const std::vector<float> b = colourSamples(reference);
    double sum = 0;
    std::size_t count = 0;
    for (int y = border; y < picture.height() - border; ++y) {
        for (int x = border; x < picture.width() - border; ++x) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y) * std::size_t(picture.width()) + std::size_t(x)) * 3 + std::size_t(c);
                const double d = double(a[i]) - double(b[i]);
                sum += d * d;
                ++count;
            }
        }
    }
    const double meanSquare = count ? sum / double(count) : 0;
    return meanSquare > 0 ? 10 * std::log10(255.0 * 255.0 / meanSquare) : 99.0;
}

// Where `picture` sits relative to `reference` (same size): the whole-pixel offset (up to `reach`
// either way) with the highest normalised cross-correlation of their luma, and that offset refined
// by a parabola through the peak and its neighbours. Positive is right and down.
struct Alignment {
    int peakX = 0;
    int peakY = 0;
    double x = 0;
    double y = 0;
};

inline Alignment alignment(const vips::VImage& picture, const vips::VImage& reference, int reach = 3) {
    const int width = picture.width();
    const int height = picture.height();
    auto luma = [](const std::vector<float>& rgb) {
        std::vector<double> y(rgb.size() / 3);
        for (std::size_t i = 0; i < y.size(); ++i) {
            y[i] = 0.2126 * rgb[i * 3] + 0.7152 * rgb[i * 3 + 1] + 0.0722 * rgb[i * 3 + 2];
        }
        return y;
    };
    const std::vector<double> a = luma(colourSamples(reference));
    const std::vector<double> b = luma(colourSamples(picture));
    const int margin = reach + 8;
    auto correlation = [&](int dx, int dy) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        std::size_t n = 0;
        for (int y = margin; y < height - margin; ++y) {
            for (int x = margin; x < width - margin; ++x) {
                const double va = a[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                const double vb = b[std::size_t(y + dy) * std::size_t(width) + std::size_t(x + dx)];
                sa += va;
                sb += vb;
                saa += va * va;
                sbb += vb * vb;
                sab += va * vb;
                ++n;
            }
        }
        const double covariance = sab - sa * sb / double(n);
        const double spread = std::sqrt((saa - sa * sa / double(n)) * (sbb - sb * sb / double(n)));
        return spread > 0 ? covariance / spread : 0;
    };
    const int side = 2 * reach + 1;
    std::vector<double> scores(std::size_t(side * side));
    Alignment best;
    double bestScore = -2;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const double score = correlation(dx, dy);
            scores[std::size_t((dy + reach) * side + dx + reach)] = score;
            if (score > bestScore) {
                bestScore = score;
                best.peakX = dx;
                best.peakY = dy;
            }
        }
    }
    auto at = [&](int dx, int dy) {
        if (std::abs(dx) > reach || std::abs(dy) > reach) {
            return bestScore;
        }
        return scores[std::size_t((dy + reach) * side + dx + reach)];
    };
    auto refine = [](double before, double peak, double after) {
        const double curvature = before - 2 * peak + after;
        return curvature == 0 ? 0.0 : 0.5 * (before - after) / curvature;
    };
    best.x = best.peakX + refine(at(best.peakX - 1, best.peakY), bestScore, at(best.peakX + 1, best.peakY));
    best.y = best.peakY + refine(at(best.peakX, best.peakY - 1), bestScore, at(best.peakX, best.peakY + 1));
    return best;
}

} // namespace quiltest
