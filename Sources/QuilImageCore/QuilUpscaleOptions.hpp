#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilimage {

// The enlargement factor asked for. Value class around an enumeration whose raw value is the
// factor; any thread.
class QuilUpscaleScale {
public:
    enum Case : std::uint8_t { x1EnhanceOnly = 1, x2 = 2, x4 = 4, x8 = 8 };

    constexpr QuilUpscaleScale(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilUpscaleScale, QuilUpscaleScale) = default;

    int rawValue() const { return int(value_); }
    int id() const { return rawValue(); }
    std::string label() const;

    static std::optional<QuilUpscaleScale> fromRawValue(int raw);
    static const std::vector<QuilUpscaleScale>& allCases();

private:
    Case value_;
};

// A tuning of the built-in filter chain. Value class around an enumeration; any thread.
class QuilUpscalePreset {
public:
    enum Case : std::uint8_t { photoNatural, productCrisp, portraitSkin, illustrationAnime, lowLightDenoise };

    constexpr QuilUpscalePreset(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilUpscalePreset, QuilUpscalePreset) = default;

    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    std::string labelEN() const;
    std::string labelTR() const;

    // Added to denoiseStrength and detailRecovery before the chain uses them.
    double denoiseBias() const;
    double detailBias() const;
    // Gaussian radii in pixels of the unsharp mask after each pass and of the detail sharpening.
    double unsharpRadius() const;
    double detailRadius() const;

    static std::optional<QuilUpscalePreset> fromRawValue(std::string_view raw);
    static const std::vector<QuilUpscalePreset>& allCases();

private:
    Case value_;
};

// Every setting of one enlargement; no field has a default. Plain value; any thread.
struct QuilUpscaleOptions {
    QuilUpscaleScale scale;
    QuilUpscalePreset preset;
    double denoiseStrength;  // nominally 0...1
    double sharpenStrength;  // used by the denoise step and by each pass's unsharp mask
    double detailRecovery;   // luma sharpening after enlargement
    bool autoEnhanceTone;
    // An ONNX model to run instead of the filter chain.
    std::optional<std::string> coreMLModelPath;

    friend bool operator==(const QuilUpscaleOptions&, const QuilUpscaleOptions&) = default;
};

} // namespace quilimage

template <>
struct nlohmann::adl_serializer<quilimage::QuilUpscaleScale> {
    static void to_json(nlohmann::json& json, quilimage::QuilUpscaleScale scale);
    static quilimage::QuilUpscaleScale from_json(const nlohmann::json& json);
};

template <>
struct nlohmann::adl_serializer<quilimage::QuilUpscalePreset> {
    static void to_json(nlohmann::json& json, quilimage::QuilUpscalePreset preset);
    static quilimage::QuilUpscalePreset from_json(const nlohmann::json& json);
};

// Keys equal the field names; `coreMLModelPath` written only when present and read as absent
// when missing; the other keys are required.
template <>
struct nlohmann::adl_serializer<quilimage::QuilUpscaleOptions> {
    static void to_json(nlohmann::json& json, const quilimage::QuilUpscaleOptions& options);
    static quilimage::QuilUpscaleOptions from_json(const nlohmann::json& json);
};
