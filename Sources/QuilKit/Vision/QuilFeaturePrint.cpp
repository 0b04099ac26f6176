#include "QuilKit/Vision/QuilFeaturePrint.hpp"

#include "QuilKit/Vision/QuilAreaResampler.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace quilkit {
namespace {

// The print is computed on a small thumbnail: fine detail and noise do not change it, and every
// image costs the same once shrunk.
constexpr int side = 32;
constexpr int layoutFrequencies = 8;      // 8 x 8 lowest cosine frequencies, the constant one left out
constexpr int colourBins = 4;             // per channel, 4 x 4 x 4 bins
constexpr int edgeCells = 4;              // 4 x 4 cells of 8 x 8 thumbnail pixels
constexpr int edgeDirections = 8;         // over the full circle
constexpr int layoutCount = layoutFrequencies * layoutFrequencies - 1;
constexpr int colourCount = colourBins * colourBins * colourBins;
constexpr int edgeCount = edgeCells * edgeCells * edgeDirections;
static_assert(layoutCount + colourCount + edgeCount == QuilFeaturePrint::elementCount);

// Scales a part to unit length (leaves an all-zero part as it is) and weights the three parts
// equally, so a whole print has at most unit length.
void normalise(float* values, int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += static_cast<double>(values[i]) * values[i];
    }
    if (sum <= 1e-20) {
        return;
    }
    const double scale = std::sqrt(1.0 / 3.0) / std::sqrt(sum);
    for (int i = 0; i < count; ++i) {
        values[i] = static_cast<float>(values[i] * scale);
    }
}

// The brightness layout: the lowest frequencies of the thumbnail's 2-D cosine transform.
void layout(const std::vector<float>& gray, float* out) {
    std::array<std::array<double, side>, layoutFrequencies> basis{};
    for (int u = 0; u < layoutFrequencies; ++u) {
        for (int x = 0; x < side; ++x) {
            basis[u][x] = std::cos(std::numbers::pi * (2 * x + 1) * u / (2.0 * side));
        }
    }
    int index = 0;
    for (int v = 0; v < layoutFrequencies; ++v) {
        for (int u = 0; u < layoutFrequencies; ++u) {
            if (u == 0 && v == 0) {
                continue;
            }
            double sum = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    sum += gray[y * side + x] * basis[u][x] * basis[v][y];
                }
            }
            out[index++] = static_cast<float>(sum);
        }
    }
    normalise(out, layoutCount);
}

// The colour distribution: a coarse RGB histogram, square-rooted so that one dominant colour does
// not drown the rest.
void colours(const std::vector<float>& rgb, float* out) {
    const int pixels = side * side;
    for (int i = 0; i < pixels; ++i) {
        int bin = 0;
        for (int c = 0; c < 3; ++c) {
            const int level = std::min(colourBins - 1, static_cast<int>(rgb[i * 3 + c] * colourBins));
            bin = bin * colourBins + level;
        }
        out[bin] += 1.0f;
    }
    for (int i = 0; i < colourCount; ++i) {
        out[i] = std::sqrt(out[i] / pixels);
    }
    normalise(out, colourCount);
}

// The edge directions: per cell, gradient directions weighted by their strength.
void edges(const std::vector<float>& gray, float* out) {
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, side - 1);
        y = std::clamp(y, 0, side - 1);
        return gray[y * side + x];
    };
    const int cellSize = side / edgeCells;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const float gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2 * at(x - 1, y) - at(x - 1, y + 1);
            const float gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2 * at(x, y - 1) - at(x + 1, y - 1);
            const float magnitude = std::sqrt(gx * gx + gy * gy);
            if (magnitude <= 0) {
                continue;
            }
            const double angle = std::atan2(gy, gx) + std::numbers::pi; // 0 ... 2 pi
            const int direction =
                std::min(edgeDirections - 1, static_cast<int>(angle / (2 * std::numbers::pi) * edgeDirections));
            const int cell = (y / cellSize) * edgeCells + (x / cellSize);
            out[cell * edgeDirections + direction] += magnitude;
        }
    }
    normalise(out, edgeCount);
}

} // namespace

float QuilFeaturePrint::computeDistance(const QuilFeaturePrint& other) const {
    double sum = 0;
    for (std::size_t i = 0; i < data_.size() && i < other.data_.size(); ++i) {
        const double difference = static_cast<double>(data_[i]) - other.data_[i];
        sum += difference * difference;
    }
    return static_cast<float>(std::sqrt(sum));
}

std::optional<QuilFeaturePrint> QuilFeaturePrint::compute(const QuilImage& image) {
    if (image.isEmpty()) {
        return std::nullopt;
    }
    const auto rgb = QuilAreaResampler::resample(image.width(), image.height(), 3, side, side,
                                                 [&](int y, float* row) { image.readRowOverWhite(y, row); });
    std::vector<float> gray(side * side);
    for (int i = 0; i < side * side; ++i) {
        // Rec. 709 weights on the encoded values: what a viewer sees as lighter or darker.
        gray[i] = 0.2126f * rgb[i * 3] + 0.7152f * rgb[i * 3 + 1] + 0.0722f * rgb[i * 3 + 2];
    }

    std::vector<float> data(elementCount, 0.0f);
    layout(gray, data.data());
    colours(rgb, data.data() + layoutCount);
    edges(gray, data.data() + layoutCount + colourCount);
    return QuilFeaturePrint(std::move(data));
}

} // namespace quilkit
