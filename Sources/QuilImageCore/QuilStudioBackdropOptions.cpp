/*
 * Converts backdrop kinds to and from their string names, keeps the fixed list of canvas presets,
 * and gives nlohmann::json serializers for a kind, a preset and the full options. A kind is
 * written as a bare string from rawValue. It is read back by fromRawValue, which scans allCases,
 * so an unknown name throws during JSON reading. Presets and options become objects keyed by field
 * name. They are read with at(), so a missing key throws instead of taking a default.
 */
#include "QuilImageCore/QuilStudioBackdropOptions.hpp"

#include <nlohmann/json.hpp>

namespace quilimage {

std::string QuilBackdropKind::rawValue() const {
    switch (value_) {
    case transparent: return "transparent";
    case solidColor: return "solidColor";
    case studioGradient: return "studioGradient";
    case deepSeaGlass: return "deepSeaGlass";
    }
    // Reached only when value_ holds a number outside the four cases; the function then falls back
    // to the transparent name.
    return "transparent";
}

std::optional<QuilBackdropKind> QuilBackdropKind::fromRawValue(std::string_view raw) {
    // A linear scan with an exact, case-sensitive comparison, so "SolidColor" or " solidColor"
    // gives nullopt.
    for (QuilBackdropKind kind : allCases()) {
        if (kind.rawValue() == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

const std::vector<QuilBackdropKind>& QuilBackdropKind::allCases() {
    // Built once on the first call, even when first calls race, and listed in enum order, which
    // fromRawValue relies on only for search order.
    static const std::vector<QuilBackdropKind> cases = {transparent, solidColor, studioGradient, deepSeaGlass};
    return cases;
}

const std::vector<QuilCanvasPreset>& QuilCanvasPreset::allPresets() {
    // Widths and heights of 0 mean the subject's own size. The last number is the default margin
    // per side as a share of the canvas: 0.1 on the 2000-wide Amazon canvas is 200 pixels each
    // side.
    static const std::vector<QuilCanvasPreset> presets = {
        {"original", "Original Size", 0, 0, 0},
        {"amazon", "Amazon / Square (2000\u00D72000)", 2000, 2000, 0.1},
        {"trendyol", "Trendyol / Fashion (1200\u00D71800)", 1200, 1800, 0.1},
        {"etsy", "Etsy Listing (2000\u00D71600)", 2000, 1600, 0.12},
        {"ig-square", "Instagram Post (1080\u00D71080)", 1080, 1080, 0.12},
        {"ig-portrait", "Instagram 4:5 (1080\u00D71350)", 1080, 1350, 0.12},
        {"appstore", "App Store Mac (2880\u00D71800)", 2880, 1800, 0.1},
        {"social-x", "X / OpenGraph (1600\u00D7900)", 1600, 900, 0.12},
    };
    return presets;
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilBackdropKind>::to_json(nlohmann::json& json,
                                                                   quilimage::QuilBackdropKind kind) {
    json = kind.rawValue();
}

quilimage::QuilBackdropKind nlohmann::adl_serializer<quilimage::QuilBackdropKind>::from_json(const nlohmann::json& json) {
    // get<std::string> throws a type error first if the JSON value is not a string.
    const auto kind = quilimage::QuilBackdropKind::fromRawValue(json.get<std::string>());
    if (!kind) {
        // dump() keeps the quotes, so the message reads like: unknown backdrop kind "glass".
        throw nlohmann::json::other_error::create(501, "unknown backdrop kind " + json.dump(), &json);
    }
    return *kind;
}

void nlohmann::adl_serializer<quilimage::QuilCanvasPreset>::to_json(nlohmann::json& json,
                                                                   const quilimage::QuilCanvasPreset& preset) {
    json = nlohmann::json{{"id", preset.id},
                          {"name", preset.name},
                          {"width", preset.width},
                          {"height", preset.height},
                          {"defaultPaddingFraction", preset.defaultPaddingFraction}};
}

quilimage::QuilCanvasPreset nlohmann::adl_serializer<quilimage::QuilCanvasPreset>::from_json(const nlohmann::json& json) {
    // Built in member order (id, name, width, height, defaultPaddingFraction); at() throws
    // out_of_range when any key is absent.
    return {json.at("id").get<std::string>(), json.at("name").get<std::string>(), json.at("width").get<int>(),
            json.at("height").get<int>(), json.at("defaultPaddingFraction").get<double>()};
}

void nlohmann::adl_serializer<quilimage::QuilStudioBackdropOptions>::to_json(
    nlohmann::json& json, const quilimage::QuilStudioBackdropOptions& o) {
    // The kind is written through the string specialization above, so it appears as, say,
    // "studioGradient" rather than a number.
    json = nlohmann::json{{"kind", o.kind},
                          {"primaryColor", o.primaryColor},
                          {"secondaryColor", o.secondaryColor},
                          {"presetID", o.presetID},
                          {"paddingFraction", o.paddingFraction},
                          {"enableStudioShadow", o.enableStudioShadow},
                          {"shadowOpacity", o.shadowOpacity},
                          {"shadowBlur", o.shadowBlur},
                          {"cornerRadius", o.cornerRadius},
                          {"watermarkText", o.watermarkText}};
}

quilimage::QuilStudioBackdropOptions nlohmann::adl_serializer<quilimage::QuilStudioBackdropOptions>::from_json(
    const nlohmann::json& json) {
    // Values are stored as read, with no clamping: a paddingFraction of 0.5 survives here even
    // though its effective range is 0...0.35.
    return quilimage::QuilStudioBackdropOptions{
        .kind = json.at("kind").get<quilimage::QuilBackdropKind>(),
        .primaryColor = json.at("primaryColor").get<quilimage::QuilRGBAColor>(),
        .secondaryColor = json.at("secondaryColor").get<quilimage::QuilRGBAColor>(),
        .presetID = json.at("presetID").get<std::string>(),
        .paddingFraction = json.at("paddingFraction").get<double>(),
        .enableStudioShadow = json.at("enableStudioShadow").get<bool>(),
        .shadowOpacity = json.at("shadowOpacity").get<double>(),
        .shadowBlur = json.at("shadowBlur").get<double>(),
        .cornerRadius = json.at("cornerRadius").get<double>(),
        .watermarkText = json.at("watermarkText").get<std::string>(),
    };
}
