/*
 * Builds, sizes, hashes and serialises TargetSizeSpec values: make() is the one place inputs are
 * clamped, maxBytes turns the stored megabytes into a saturated byte count, and the JSON pair
 * copies the three fields as they stand.
 */
#include "QuilConvertCore/Models/TargetSizeSpec.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quilconvert {

// Example: make(0.05, 500, 1.2) gives 0.1 MB, 320 kbit/s and margin 0.99.
TargetSizeSpec TargetSizeSpec::make(double maxMegabytes, int audioBitrateKbps, double overheadMargin) {
    return TargetSizeSpec{
        .maxMegabytes = (std::isnan(maxMegabytes) || maxMegabytes < 0.1) ? 0.1 : maxMegabytes,
        .audioBitrateKbps = std::clamp(audioBitrateKbps, 32, 320),
        .overheadMargin = std::clamp(overheadMargin, 0.7, 0.99),
    };
}

std::int64_t TargetSizeSpec::maxBytes() const {
    // 2.5 MB gives 2,500,000; 1.0000005 MB gives 1,000,000.5, truncated to 1,000,000. An infinite
    // size reaches the saturation below.
    const double bytes = std::trunc(maxMegabytes * 1'000'000.0);
    if (std::isnan(bytes)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (bytes >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // -2^63 itself fits and falls through to the cast.
    if (bytes < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(bytes);
}

// Field order matters: hashCombine mixes each value into the running seed.
std::size_t TargetSizeSpec::hashValue() const {
    std::size_t seed = 0;
    detail::hashAppend(seed, maxMegabytes);
    detail::hashAppend(seed, audioBitrateKbps);
    detail::hashAppend(seed, overheadMargin);
    return seed;
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::TargetSizeSpec>::to_json(nlohmann::json& json,
                                                                    const quilconvert::TargetSizeSpec& size) {
    json = nlohmann::json{
        {"maxMegabytes", size.maxMegabytes},
        {"audioBitrateKbps", size.audioBitrateKbps},
        {"overheadMargin", size.overheadMargin},
    };
}

quilconvert::TargetSizeSpec nlohmann::adl_serializer<quilconvert::TargetSizeSpec>::from_json(
    const nlohmann::json& json) {
    using namespace quilconvert::detail;
    // Braced initialisers run left to right, so with several keys missing the error names the
    // first, maxMegabytes before audioBitrateKbps.
    return quilconvert::TargetSizeSpec{
        .maxMegabytes = decodeDouble(requiredValue(json, "maxMegabytes"), "maxMegabytes"),
        .audioBitrateKbps = decodeInt(requiredValue(json, "audioBitrateKbps"), "audioBitrateKbps"),
        .overheadMargin = decodeDouble(requiredValue(json, "overheadMargin"), "overheadMargin"),
    };
}
