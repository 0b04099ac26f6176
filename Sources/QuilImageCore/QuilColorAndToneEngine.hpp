#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilToneAdjustments.hpp"

#include <vector>

namespace quilimage {

// One filter of the tone chain with its published parameters.
struct QuilToneFilter {
    enum class Kind {
        exposure,          // first = EV
        colorControls,     // first = contrast, second = saturation, third = brightness
        vibrance,          // first = amount
        temperature,       // first = neutral (K), second = target neutral (K)
        photoEffectChrome, // no parameters
        photoEffectProcess,
        photoEffectNoir,
        vignette,          // first = intensity, second = radius in pixels
    };
    Kind kind;
    double first = 0;
    double second = 0;
    double third = 0;

    friend bool operator==(const QuilToneFilter&, const QuilToneFilter&) = default;
};

// Global tone adjustments and looks, as our own kernels over gamma-encoded sRGB, all filters in
// one pass over the pixels on all cores. Stateless: any number of calls at once, any thread.
class QuilColorAndToneEngine final {
public:
    QuilColorAndToneEngine() = default;

    // The filters `adjustments` apply to a width x height image, in their fixed order
    // (exposure, colour controls, vibrance, warmth, look, vignette). Empty for neutral settings
    // and for settings that differ from neutral by a vignette too weak to draw.
    static std::vector<QuilToneFilter> filterChain(const QuilToneAdjustments& adjustments, int width, int height);

    // The image itself when the adjustments are neutral; otherwise a new image of the same size
    // rendered through filterChain (alpha kept). Never fails: the input comes back when the
    // memory cannot be had.
    QuilBitmap::Ptr apply(const QuilToneAdjustments& adjustments, const QuilBitmap::Ptr& image) const;
};

} // namespace quilimage
