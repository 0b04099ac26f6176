/*
 * Renders tone adjustments in one pass per pixel: filterChain turns the adjustments into an
 * ordered list of filters, apply precomputes the per-filter constants (exposure scale, temperature
 * gains), then each pixel is unpremultiplied to 0...1 floats, run through every filter in chain
 * order by applyFilter, clamped and premultiplied back into a new bitmap. Rows are split across
 * threads by parallelRows; the only state they share is the read-only filter list and source.
 */
#include "QuilImageCore/QuilColorAndToneEngine.hpp"

#include "QuilImageCore/detail/BitmapPixels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace quilimage {
namespace {

using Rgb = std::array<float, 3>;

// The three weights sum to exactly 1, so a grey pixel's luma equals its own value and saturation
// changes leave greys untouched.
constexpr float lumaR = 0.2125f, lumaG = 0.7154f, lumaB = 0.0721f;

float luma(const Rgb& c) { return c[0] * lumaR + c[1] * lumaG + c[2] * lumaB; }

void colorControls(Rgb& c, float contrast, float saturation, float brightness) {
    const float l = luma(c);
    for (float& v : c) {
        v = l + (v - l) * saturation;
        v += brightness;
        v = (v - 0.5f) * contrast + 0.5f;
    }
}

// Saturation raised most where colour is weakest, so skin and strong colours move least.
void vibrance(Rgb& c, float amount) {
    // Only the top channel never moves; the others are pushed away from it (positive amount) in
    // proportion to its lead over the average, so a grey, with no lead, stays grey. E.g. (0.6,
    // 0.5, 0.4) at 0.35: mix = 0.1 × -1.05 = -0.105, giving (0.6, 0.4895, 0.379).
    const float average = (c[0] + c[1] + c[2]) / 3;
    const float top = std::max({c[0], c[1], c[2]});
    const float mix = (top - average) * (-amount * 3);
    for (float& v : c) {
        v += (top - v) * mix;
    }
}

// The white of a black body at `kelvin` in linear sRGB, green = 1 (Kim et al.'s curve).
Rgb whiteOf(double kelvin) {
    // The clamp keeps t inside the range the piecewise fit covers, so any kelvin, even 0 or
    // negative, yields a finite white.
    const double t = std::clamp(kelvin, 1667.0, 25000.0);
    const double t2 = t * t, t3 = t2 * t;
    const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                               : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    const double y = t <= 2222   ? -1.1063814 * x * x * x - 1.34811020 * x * x + 2.18555832 * x - 0.20219683
                     : t <= 4000 ? -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867
                                 : 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
    // Chromaticity to XYZ at unit luminance, then to linear sRGB; dividing by g makes the result a
    // pure ratio per channel.
    const double X = x / y, Y = 1, Z = (1 - x - y) / y;
    const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    const double b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    return {float(r / g), 1.0f, float(b / g)};
}

// Per-channel gains on gamma-encoded values that move the `neutral` white to `target`: a lower
// target warms the picture.
Rgb temperatureGains(double neutral, double target) {
    // Gains are ratios of the two whites, raised to 1/2.2 because the values they scale are
    // gamma-encoded rather than linear.
    const Rgb from = whiteOf(neutral);
    const Rgb to = whiteOf(target);
    Rgb gains{};
    for (int i = 0; i < 3; ++i) {
        gains[std::size_t(i)] = std::pow(to[std::size_t(i)] / from[std::size_t(i)], 1.0f / 2.2f);
    }
    return gains;
}

// Constants that depend only on the filter are computed once in apply instead of per pixel.
struct PreparedFilter {
    QuilToneFilter filter;
    Rgb gains{};
    float exposureScale = 1;
};

void applyFilter(const PreparedFilter& prepared, Rgb& c, float x, float y, float centreX, float centreY) {
    const QuilToneFilter& f = prepared.filter;
    switch (f.kind) {
    case QuilToneFilter::Kind::exposure:
        for (float& v : c) v *= prepared.exposureScale;
        break;
    case QuilToneFilter::Kind::colorControls:
        colorControls(c, float(f.first), float(f.second), float(f.third));
        break;
    case QuilToneFilter::Kind::vibrance:
        vibrance(c, float(f.first));
        break;
    case QuilToneFilter::Kind::temperature:
        for (int i = 0; i < 3; ++i) c[std::size_t(i)] *= prepared.gains[std::size_t(i)];
        break;
    case QuilToneFilter::Kind::photoEffectChrome:
        // Bright, saturated colour with a touch of warmth and contrast.
        colorControls(c, 1.08f, 1.25f, 0.0f);
        c[0] *= 1.03f;
        c[2] *= 0.97f;
        break;
    case QuilToneFilter::Kind::photoEffectProcess:
        // Cooler shadows, muted colour, lifted contrast.
        colorControls(c, 1.1f, 0.85f, 0.0f);
        c[0] *= 0.93f;
        c[2] = c[2] * 1.05f + 0.02f;
        break;
    case QuilToneFilter::Kind::photoEffectNoir: {
        const float l = std::clamp((luma(c) - 0.5f) * 1.3f + 0.5f, 0.0f, 1.0f);
        c = {l, l, l};
        break;
    }
    case QuilToneFilter::Kind::vignette: {
        // Distance from the image centre in units of the radius, capped at 2, darkens
        // quadratically. With vignette 1 on a 1000x800 image (intensity 1.4, radius 550), a corner
        // at about 640 px gives d ≈ 1.16 and factor ≈ 0.05; beyond d ≈ 1.2 the factor clamps to 0.
        const float dx = x - centreX, dy = y - centreY;
        const float d = std::sqrt(dx * dx + dy * dy) / float(f.second);
        const float falloff = std::min(d, 2.0f);
        const float factor = std::clamp(1.0f - float(f.first) * 0.5f * falloff * falloff, 0.0f, 1.0f);
        for (float& v : c) v *= factor;
        break;
    }
    }
}

} // namespace

std::vector<QuilToneFilter> QuilColorAndToneEngine::filterChain(const QuilToneAdjustments& a, int width, int height) {
    using Kind = QuilToneFilter::Kind;
    std::vector<QuilToneFilter> chain;
    if (a.isNeutral()) {
        return chain;
    }
    // A change of 0.005 or less counts as none, so near-neutral settings add no filter and cost
    // nothing.
    if (std::abs(a.exposureEV) > 0.005) {
        chain.push_back({Kind::exposure, a.exposureEV});
    }
    if (std::abs(a.contrast - 1) > 0.005 || std::abs(a.saturation - 1) > 0.005) {
        chain.push_back({Kind::colorControls, a.contrast, a.saturation, 0});
    }
    if (std::abs(a.vibrance) > 0.005) {
        chain.push_back({Kind::vibrance, a.vibrance});
    }
    if (std::abs(a.warmth) > 0.005) {
        // Neutral stays 6500 K and the target drops 1800 K per unit of warmth, e.g. warmth 1 maps
        // 6500 K to 4700 K, warming the picture.
        chain.push_back({Kind::temperature, 6500, 6500 - 1800 * a.warmth});
    }
    switch (a.look.value()) {
    case QuilColorLookPreset::none: break;
    case QuilColorLookPreset::vividStudio: chain.push_back({Kind::vibrance, 0.35}); break;
    case QuilColorLookPreset::warmEditorial: chain.push_back({Kind::photoEffectChrome}); break;
    case QuilColorLookPreset::coolCinema: chain.push_back({Kind::photoEffectProcess}); break;
    case QuilColorLookPreset::monochromeNoir: chain.push_back({Kind::photoEffectNoir}); break;
    case QuilColorLookPreset::crispProduct: chain.push_back({Kind::colorControls, 1.08, 1.05, 0.02}); break;
    }
    // Signed on purpose: a negative strength never draws a vignette.
    if (a.vignette > 0.01) {
        chain.push_back({Kind::vignette, 1.4 * a.vignette, 0.55 * std::max(width, height)});
    }
    return chain;
}

QuilBitmap::Ptr QuilColorAndToneEngine::apply(const QuilToneAdjustments& adjustments,
                                              const QuilBitmap::Ptr& image) const {
    // A null image or neutral settings return the same pointer, without a copy.
    if (!image || adjustments.isNeutral()) {
        return image;
    }
    std::vector<PreparedFilter> filters;
    for (const QuilToneFilter& filter : filterChain(adjustments, image->width(), image->height())) {
        PreparedFilter prepared{filter};
        if (filter.kind == QuilToneFilter::Kind::exposure) {
            // EV is a power of two: +1 EV doubles every channel.
            prepared.exposureScale = float(std::exp2(filter.first));
        } else if (filter.kind == QuilToneFilter::Kind::temperature) {
            prepared.gains = temperatureGains(filter.first, filter.second);
        }
        filters.push_back(prepared);
    }
    std::shared_ptr<QuilBitmap> output;
    try {
        output = QuilBitmap::make(image->width(), image->height());
    } catch (const std::bad_alloc&) {
        return image;
    }
    const QuilBitmap& source = *image;
    const int width = source.width();
    const float centreX = width / 2.0f, centreY = source.height() / 2.0f;
    std::uint8_t* target = output->mutableData();
    detail::parallelRows(source.height(), [&](int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            const std::uint8_t* in = source.row(y);
            std::uint8_t* out = target + std::size_t(y) * source.bytesPerRow();
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = in + x * 4;
                const int alpha = p[3];
                std::uint8_t* q = out + x * 4;
                q[3] = std::uint8_t(alpha);
                // A fully transparent pixel has no colour to recover, and dividing by its zero
                // alpha is avoided.
                if (alpha == 0) {
                    continue;
                }
                // The bytes are premultiplied, so dividing by alpha restores colour in 0...1; e.g.
                // 64 at alpha 128 is 0.5.
                const float unpremultiply = 1.0f / float(alpha);
                Rgb c = {p[0] * unpremultiply, p[1] * unpremultiply, p[2] * unpremultiply};
                for (const PreparedFilter& filter : filters) {
                    applyFilter(filter, c, x + 0.5f, y + 0.5f, centreX, centreY);
                }
                for (int i = 0; i < 3; ++i) {
                    const float v = c[std::size_t(i)];
                    const float clamped = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; // NaN becomes 0
                    // Re-premultiplying by alpha keeps the output in the same premultiplied form
                    // as the input.
                    q[i] = detail::toByte(double(clamped) * alpha);
                }
            }
        }
    });
    return output;
}

} // namespace quilimage
