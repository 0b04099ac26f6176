#pragma once

#include "QuilImageCore/QuilRGBAColor.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilimage {

// The backdrop behind a composited subject. Value class around an enumeration; any thread.
class QuilBackdropKind {
public:
    enum Case : std::uint8_t { transparent, solidColor, studioGradient, deepSeaGlass };

    constexpr QuilBackdropKind(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilBackdropKind, QuilBackdropKind) = default;

    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    static std::optional<QuilBackdropKind> fromRawValue(std::string_view raw);
    static const std::vector<QuilBackdropKind>& allCases();

private:
    Case value_;
};

// A canvas size of a marketplace or platform; 0 stands for the subject image's own size.
// The presets are data and keep their names as written. Plain value; any thread.
struct QuilCanvasPreset {
    std::string id;
    std::string name;
    int width = 0;
    int height = 0;
    double defaultPaddingFraction = 0;

    // "original", "amazon", "trendyol", "etsy", "ig-square", "ig-portrait", "appstore", "social-x".
    static const std::vector<QuilCanvasPreset>& allPresets();
    friend bool operator==(const QuilCanvasPreset&, const QuilCanvasPreset&) = default;
};

// How a subject is placed on its canvas. Plain value; any thread.
struct QuilStudioBackdropOptions {
    QuilBackdropKind kind = QuilBackdropKind::transparent;
    QuilRGBAColor primaryColor = QuilRGBAColor::white;
    QuilRGBAColor secondaryColor = QuilRGBAColor::white;
    // A preset id; an unknown one means the subject image's size.
    std::string presetID = "original";
    // Margin on each side as a fraction of the canvas; effective range 0...0.35.
    double paddingFraction = 0;
    bool enableStudioShadow = false;
    double shadowOpacity = 0;
    double shadowBlur = 0;   // pixels; also sets the drop shadow's downward offset
    double cornerRadius = 0; // pixels; 0.5 or less: square corners
    std::string watermarkText = {};

    friend bool operator==(const QuilStudioBackdropOptions&, const QuilStudioBackdropOptions&) = default;
};

} // namespace quilimage

template <>
struct nlohmann::adl_serializer<quilimage::QuilBackdropKind> {
    static void to_json(nlohmann::json& json, quilimage::QuilBackdropKind kind);
    static quilimage::QuilBackdropKind from_json(const nlohmann::json& json);
};

template <>
struct nlohmann::adl_serializer<quilimage::QuilCanvasPreset> {
    static void to_json(nlohmann::json& json, const quilimage::QuilCanvasPreset& preset);
    static quilimage::QuilCanvasPreset from_json(const nlohmann::json& json);
};

// Keys equal the field names; all ten required.
template <>
struct nlohmann::adl_serializer<quilimage::QuilStudioBackdropOptions> {
    static void to_json(nlohmann::json& json, const quilimage::QuilStudioBackdropOptions& options);
    static quilimage::QuilStudioBackdropOptions from_json(const nlohmann::json& json);
};
