/*
 * Gives each segmentation mode its raw value and its English and Turkish labels, and finds a mode
 * again from its raw value. Modes and whole settings convert to and from JSON. A mode's JSON form
 * is its raw value, produced by rawValue and parsed by fromRawValue. The settings serialiser
 * writes and reads every field under its own name, delegating the mode and the key colour to their
 * adl_serializer specialisations, so a colour appears as a nested object with r, g, b and a.
 */
#include "QuilImageCore/QuilSegmentationSettings.hpp"

#include <nlohmann/json.hpp>

namespace quilimage {

std::string QuilSegmentationMode::rawValue() const {
    switch (value_) {
    case autoAI: return "autoAI";
    case portraitAI: return "portraitAI";
    case colorKeyMagic: return "colorKeyMagic";
    }
    // Reached only for a value outside the enumeration.
    return "autoAI";
}

std::string QuilSegmentationMode::labelEN() const {
    switch (value_) {
    case autoAI: return "Auto Subject AI (OpenCV)";
    case portraitAI: return "Portrait Person AI";
    case colorKeyMagic: return "Magic Color-Key";
    }
    // An empty label for a value outside the enumeration.
    return {};
}

std::string QuilSegmentationMode::labelTR() const {
    switch (value_) {
    case autoAI: return "Otomatik Obje AI (OpenCV)";
    case portraitAI: return "Portre \u0130nsan AI";
    case colorKeyMagic: return "Sihirli Renk Anahtar\u0131";
    }
    // As with the English label, an out-of-range value gives an empty text.
    return {};
}

// An exact, case-sensitive match against the three raw values, so "AutoAI" gives nullopt.
std::optional<QuilSegmentationMode> QuilSegmentationMode::fromRawValue(std::string_view raw) {
    for (QuilSegmentationMode mode : allCases()) {
        if (mode.rawValue() == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

const std::vector<QuilSegmentationMode>& QuilSegmentationMode::allCases() {
    static const std::vector<QuilSegmentationMode> cases = {autoAI, portraitAI, colorKeyMagic};
    return cases;
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilSegmentationMode>::to_json(nlohmann::json& json,
                                                                       quilimage::QuilSegmentationMode mode) {
    json = mode.rawValue();
}

quilimage::QuilSegmentationMode nlohmann::adl_serializer<quilimage::QuilSegmentationMode>::from_json(
    const nlohmann::json& json) {
    // A non-string value throws nlohmann's type error inside get. An unknown string throws
    // other_error 501 carrying the dumped value.
    const auto mode = quilimage::QuilSegmentationMode::fromRawValue(json.get<std::string>());
    if (!mode) {
        throw nlohmann::json::other_error::create(501, "unknown segmentation mode " + json.dump(), &json);
    }
    return *mode;
}

void nlohmann::adl_serializer<quilimage::QuilSegmentationSettings>::to_json(
    nlohmann::json& json, const quilimage::QuilSegmentationSettings& settings) {
    // Every field is written, including colorKeyTarget and its ignored alpha, so from_json can
    // require them all.
    json = nlohmann::json{{"mode", settings.mode},
                          {"edgeFeather", settings.edgeFeather},
                          {"colorKeyTarget", settings.colorKeyTarget},
                          {"colorKeyTolerance", settings.colorKeyTolerance},
                          {"colorKeyContiguous", settings.colorKeyContiguous}};
}

quilimage::QuilSegmentationSettings nlohmann::adl_serializer<quilimage::QuilSegmentationSettings>::from_json(
    const nlohmann::json& json) {
    // at() throws out_of_range for any missing key. The numbers are stored unclamped, and the
    // tolerance's 0.02 floor is left to the colour key itself.
    return quilimage::QuilSegmentationSettings{
        .mode = json.at("mode").get<quilimage::QuilSegmentationMode>(),
        .edgeFeather = json.at("edgeFeather").get<double>(),
        .colorKeyTarget = json.at("colorKeyTarget").get<quilimage::QuilRGBAColor>(),
        .colorKeyTolerance = json.at("colorKeyTolerance").get<double>(),
        .colorKeyContiguous = json.at("colorKeyContiguous").get<bool>(),
    };
}
