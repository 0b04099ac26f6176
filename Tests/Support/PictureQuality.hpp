#pragma once

// Picture quality figures shared by the image tests and the benchmarks: how far an enlargement
// is from the original picture (PSNR), whether it sits where the original does, whether it
// shows a block grid, and the reference it is held against: a centred Lanczos 3.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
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


namespace detail {

inline double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) {
        return 1;
    }
    if (x >= 3) {
        return 0;
    }
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One axis of a centred Lanczos 3 resampling from `in` samples to `out`: output sample X takes
// the input round (X + 0.5) * in / out - 0.5, so the first and last pixel centres keep their
// places; on a reduction the kernel widens by the factor (no aliasing). Edges repeat the last
// sample. Weights per output sample, normalised to 1.
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

inline Taps lanczosTaps(int in, int out) {
    const double scale = double(out) / in;
    const double stretch = std::max(1.0, 1 / scale);
    const double reach = 3 * stretch;
    Taps taps;
    for (int x = 0; x < out; ++x) {
        const double centre = (x + 0.5) / scale - 0.5;
        const int first = int(std::floor(centre - reach)) + 1;
        const int last = int(std::ceil(centre + reach)) - 1;
        std::vector<double> weights;
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            weights.push_back(lanczos3((i - centre) / stretch));
            sum += weights.back();
        }
        for (double& w : weights) {
            w /= sum;
        }
        taps.first.push_back(first);
        taps.weights.push_back(std::move(weights));
    }
    return taps;
}

} // namespace detail

// The colour of `image` resampled to width x height by a centred Lanczos 3 (both axes, either
// way), rounded to whole 0..255 values like any 8-bit picture: the reference an enlargement is
// held against, and the reduction that makes the small pictures to enlarge. libvips' resize sits
// about half a source pixel off when it enlarges.
inline vips::VImage centredLanczos3(const vips::VImage& image, int width, int height) {
    const int inWidth = image.width();
    const int inHeight = image.height();
    const std::vector<float> in = colourSamples(image);
    const detail::Taps across = detail::lanczosTaps(inWidth, width);
    const detail::Taps down = detail::lanczosTaps(inHeight, height);
    auto clampIndex = [](int i, int n) { return std::clamp(i, 0, n - 1); };
    std::vector<double> rows(std::size_t(inHeight) * std::size_t(width) * 3);
    for (int y = 0; y < inHeight; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& weights = across.weights[std::size_t(x)];
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < weights.size(); ++k) {
                    const int sx = clampIndex(across.first[std::size_t(x)] + int(k), inWidth);
                    sum += weights[k] * in[(std::size_t(y) * std::size_t(inWidth) + std::size_t(sx)) * 3 + std::size_t(c)];
                }
                rows[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)] = sum;
            }
        }
    }
    std::vector<std::uint8_t> out(std::size_t(height) * std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const auto& weights = down.weights[std::size_t(y)];
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < weights.size(); ++k) {
                    const int sy = clampIndex(down.first[std::size_t(y)] + int(k), inHeight);
                    sum += weights[k] * rows[(std::size_t(sy) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)];
                }
                out[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)] =
                    std::uint8_t(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
    void* copy = g_memdup2(out.data(), out.size());
    return vips::VImage::new_from_memory_steal(copy, out.size(), width, height, 3, VIPS_FORMAT_UCHAR);
}

// How much stronger edges are at some places of every 4 x 4 pixel block than at others: the mean
// luma step between horizontal neighbours is taken apart by the step's place in the block
// (x mod 4), likewise vertically, and the larger of the two max/min ratios is returned. A
// resampler that treats every output pixel alike gives about 1 on a photograph; a network that
// repeats its features over each block before a small convolution gives a grid, far above 1.
inline double gridRatio(const vips::VImage& picture, int border = 8) {
    const int width = picture.width();
    const int height = picture.height();
    const std::vector<float> rgb = colourSamples(picture);
    std::vector<double> y(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = 0.2126 * rgb[i * 3] + 0.7152 * rgb[i * 3 + 1] + 0.0722 * rgb[i * 3 + 2];
    }
    double across[4] = {}, down[4] = {};
    for (int row = border; row < height - border - 1; ++row) {
        for (int x = border; x < width - border - 1; ++x) {
            const std::size_t i = std::size_t(row) * std::size_t(width) + std::size_t(x);
            across[x % 4] += std::abs(y[i + 1] - y[i]);
            down[row % 4] += std::abs(y[i + std::size_t(width)] - y[i]);
        }
    }
    auto ratio = [](const double* sums) {
        const double high = *std::max_element(sums, sums + 4);
        const double low = *std::min_element(sums, sums + 4);
        return low > 0 ? high / low : (high > 0 ? 1e9 : 1.0);
    };
    return std::max(ratio(across), ratio(down));
}

} // namespace quiltest
