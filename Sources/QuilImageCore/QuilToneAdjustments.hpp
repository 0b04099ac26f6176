#pragma once

#include "QuilImageCore/QuilColorLookPreset.hpp"

#include <nlohmann/json_fwd.hpp>

namespace quilimage {

// Global tone settings and a look. No range is enforced anywhere: values reach the filters as
// given (non-finite ones included, which the engine survives). Plain value; any thread.
struct QuilToneAdjustments {
    double exposureEV = 0;  // stops
    double contrast = 1;    // factor
    double saturation = 1;  // factor
    double vibrance = 0;    // amount
    double warmth = 0;      // each unit lowers the target neutral by 1800 K from 6500 K
    double vignette = 0;    // strength
    QuilColorLookPreset look = QuilColorLookPreset::none;

    static const QuilToneAdjustments& neutral();
    // Every number within 0.005 of its neutral value and no look.
    bool isNeutral() const;

    friend bool operator==(const QuilToneAdjustments&, const QuilToneAdjustments&) = default;
};

} // namespace quilimage

// Keys equal the field names; all seven are required when reading.
template <>
struct nlohmann::adl_serializer<quilimage::QuilToneAdjustments> {
    static void to_json(nlohmann::json& json, const quilimage::QuilToneAdjustments& tone);
    static quilimage::QuilToneAdjustments from_json(const nlohmann::json& json);
};
