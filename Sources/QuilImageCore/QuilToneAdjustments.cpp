/*
 * Supplies the shared neutral tone value, a tolerance test against it, and JSON conversion for the
 * tone settings through nlohmann's adl_serializer. Writing always emits all seven fields, and
 * reading demands every one of them.
 */
#include "QuilImageCore/QuilToneAdjustments.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace quilimage {

const QuilToneAdjustments& QuilToneAdjustments::neutral() {
    // A function-local static, so it is built once on first use and every caller gets the same
    // object.
    static const QuilToneAdjustments value{};
    return value;
}

bool QuilToneAdjustments::isNeutral() const {
    // Each number passes within 0.005 of neutral: contrast 1.004 counts, 1.006 does not. A NaN
    // fails every comparison, so it is never neutral.
    return std::abs(exposureEV) < 0.005 && std::abs(contrast - 1) < 0.005 && std::abs(saturation - 1) < 0.005 &&
           std::abs(vibrance) < 0.005 && std::abs(warmth) < 0.005 && std::abs(vignette) < 0.005 &&
           look == QuilColorLookPreset::none;
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilToneAdjustments>::to_json(nlohmann::json& json,
                                                                      const quilimage::QuilToneAdjustments& tone) {
    json = nlohmann::json{{"exposureEV", tone.exposureEV}, {"contrast", tone.contrast},
                          {"saturation", tone.saturation}, {"vibrance", tone.vibrance},
                          {"warmth", tone.warmth},         {"vignette", tone.vignette},
                          {"look", tone.look}};
}

quilimage::QuilToneAdjustments nlohmann::adl_serializer<quilimage::QuilToneAdjustments>::from_json(
    const nlohmann::json& json) {
    // at() throws on a missing key and get() on a wrong type; no value is range-checked.
    return quilimage::QuilToneAdjustments{
        .exposureEV = json.at("exposureEV").get<double>(),
        .contrast = json.at("contrast").get<double>(),
        .saturation = json.at("saturation").get<double>(),
        .vibrance = json.at("vibrance").get<double>(),
        .warmth = json.at("warmth").get<double>(),
        .vignette = json.at("vignette").get<double>(),
        .look = json.at("look").get<quilimage::QuilColorLookPreset>(),
    };
}
