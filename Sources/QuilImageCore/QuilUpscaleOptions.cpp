/*
 * Maps the upscale scale and preset enumerations to labels, raw values and per-preset tuning
 * numbers, and converts them and the whole option set to and from JSON. A scale travels as its
 * integer factor and a preset as its raw string. Reading looks either up through allCases and
 * throws nlohmann's other_error 501 on a value with no matching case.
 */
#include "QuilImageCore/QuilUpscaleOptions.hpp"

#include <nlohmann/json.hpp>

namespace quilimage {

std::string QuilUpscaleScale::label() const {
    switch (value_) {
    case x1EnhanceOnly: return "1\u00d7 Denoise/Clarify";
    case x2: return "2\u00d7 Super-Res";
    case x4: return "4\u00d7 Ultra-HD";
    case x8: return "8\u00d7 Print Master";
    }
    // Reached only when value_ holds none of the four cases; the label is then empty.
    return {};
}

// A linear search comparing factors: 4 gives x4, while 3 or 0 gives nullopt.
std::optional<QuilUpscaleScale> QuilUpscaleScale::fromRawValue(int raw) {
    for (QuilUpscaleScale scale : allCases()) {
        if (scale.rawValue() == raw) {
            return scale;
        }
    }
    return std::nullopt;
}

const std::vector<QuilUpscaleScale>& QuilUpscaleScale::allCases() {
    // Built once; this order is the order fromRawValue tries.
    static const std::vector<QuilUpscaleScale> cases = {x1EnhanceOnly, x2, x4, x8};
    return cases;
}

std::string QuilUpscalePreset::rawValue() const {
    switch (value_) {
    case photoNatural: return "photoNatural";
    case productCrisp: return "productCrisp";
    case portraitSkin: return "portraitSkin";
    case illustrationAnime: return "illustrationAnime";
    case lowLightDenoise: return "lowLightDenoise";
    }
    // An out-of-range value_ still yields a string that fromRawValue accepts, so writing never
    // produces unreadable JSON.
    return "photoNatural";
}

std::string QuilUpscalePreset::labelEN() const {
    switch (value_) {
    case photoNatural: return "Natural Photo";
    case productCrisp: return "E-Commerce Crisp";
    case portraitSkin: return "Portrait & Face";
    case illustrationAnime: return "Vector / Illustration";
    case lowLightDenoise: return "Low-Light Denoise";
    }
    return {};
}

std::string QuilUpscalePreset::labelTR() const {
    switch (value_) {
    case photoNatural: return "Do\u011fal Foto\u011fraf";
    case productCrisp: return "E-Ticaret Netlik";
    case portraitSkin: return "Portre & Y\u00fcz";
    case illustrationAnime: return "\u0130ll\u00fcstrasyon / Grafik";
    case lowLightDenoise: return "D\u00fc\u015f\u00fck I\u015f\u0131k G\u00fcr\u00fclt\u00fc Giderme";
    }
    return {};
}

// lowLightDenoise adds 0.35 and portraitSkin 0.15; the other presets add nothing.
double QuilUpscalePreset::denoiseBias() const {
    switch (value_) {
    case portraitSkin: return 0.15;
    case lowLightDenoise: return 0.35;
    default: return 0;
    }
}

// Only productCrisp biases detail, by 0.2; illustrationAnime gets the narrower 1.2 px unsharp
// radius and portraitSkin the 1.0 px detail radius.
double QuilUpscalePreset::detailBias() const { return value_ == productCrisp ? 0.2 : 0; }
double QuilUpscalePreset::unsharpRadius() const { return value_ == illustrationAnime ? 1.2 : 1.8; }
double QuilUpscalePreset::detailRadius() const { return value_ == portraitSkin ? 1.0 : 1.6; }

// Exact, case-sensitive match: "PhotoNatural" gives nullopt.
std::optional<QuilUpscalePreset> QuilUpscalePreset::fromRawValue(std::string_view raw) {
    for (QuilUpscalePreset preset : allCases()) {
        if (preset.rawValue() == raw) {
            return preset;
        }
    }
    return std::nullopt;
}

const std::vector<QuilUpscalePreset>& QuilUpscalePreset::allCases() {
    static const std::vector<QuilUpscalePreset> cases = {photoNatural, productCrisp, portraitSkin, illustrationAnime,
                                                         lowLightDenoise};
    return cases;
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilUpscaleScale>::to_json(nlohmann::json& json,
                                                                   quilimage::QuilUpscaleScale scale) {
    // Written as a bare number, for example x8 as 8.
    json = scale.rawValue();
}

quilimage::QuilUpscaleScale nlohmann::adl_serializer<quilimage::QuilUpscaleScale>::from_json(
    const nlohmann::json& json) {
    // get<int>() throws its own type error for a non-number; a number with no case, such as 3,
    // reaches the 501 error carrying the dumped JSON.
    const auto scale = quilimage::QuilUpscaleScale::fromRawValue(json.get<int>());
    if (!scale) {
        throw nlohmann::json::other_error::create(501, "unknown upscale scale " + json.dump(), &json);
    }
    return *scale;
}

void nlohmann::adl_serializer<quilimage::QuilUpscalePreset>::to_json(nlohmann::json& json,
                                                                    quilimage::QuilUpscalePreset preset) {
    json = preset.rawValue();
}

quilimage::QuilUpscalePreset nlohmann::adl_serializer<quilimage::QuilUpscalePreset>::from_json(
    const nlohmann::json& json) {
    const auto preset = quilimage::QuilUpscalePreset::fromRawValue(json.get<std::string>());
    if (!preset) {
        throw nlohmann::json::other_error::create(501, "unknown upscale preset " + json.dump(), &json);
    }
    return *preset;
}

void nlohmann::adl_serializer<quilimage::QuilUpscaleOptions>::to_json(nlohmann::json& json,
                                                                     const quilimage::QuilUpscaleOptions& options) {
    // scale and preset go through the serializers above, so they appear as a number and a string.
    json = nlohmann::json{{"scale", options.scale},
                          {"preset", options.preset},
                          {"denoiseStrength", options.denoiseStrength},
                          {"sharpenStrength", options.sharpenStrength},
                          {"detailRecovery", options.detailRecovery},
                          {"autoEnhanceTone", options.autoEnhanceTone}};
    // An absent path leaves the key out rather than writing null.
    if (options.coreMLModelPath) {
        json["coreMLModelPath"] = *options.coreMLModelPath;
    }
}

quilimage::QuilUpscaleOptions nlohmann::adl_serializer<quilimage::QuilUpscaleOptions>::from_json(
    const nlohmann::json& json) {
    // Every key except the model path is required.
    quilimage::QuilUpscaleOptions options{
        .scale = json.at("scale").get<quilimage::QuilUpscaleScale>(),
        .preset = json.at("preset").get<quilimage::QuilUpscalePreset>(),
        .denoiseStrength = json.at("denoiseStrength").get<double>(),
        .sharpenStrength = json.at("sharpenStrength").get<double>(),
        .detailRecovery = json.at("detailRecovery").get<double>(),
        .autoEnhanceTone = json.at("autoEnhanceTone").get<bool>(),
        .coreMLModelPath = std::nullopt,
    };
    // A missing key and an explicit null both leave the path absent; any other non-string value
    // makes get() throw.
    if (const auto path = json.find("coreMLModelPath"); path != json.end() && !path->is_null()) {
        options.coreMLModelPath = path->get<std::string>();
    }
    return options;
}
