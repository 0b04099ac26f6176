/*
 * Maps each colour look to a stable raw string, used for JSON and lookup, and to a display name.
 * fromRawValue reverses rawValue by searching allCases, and the nlohmann serializer writes and
 * reads the raw string, rejecting any string it does not know.
 */
#include "QuilImageCore/QuilColorLookPreset.hpp"

#include <nlohmann/json.hpp>

namespace quilimage {

std::string QuilColorLookPreset::rawValue() const {
    switch (value_) {
    case none: return "none";
    case vividStudio: return "vividStudio";
    case warmEditorial: return "warmEditorial";
    case coolCinema: return "coolCinema";
    case monochromeNoir: return "monochromeNoir";
    case crispProduct: return "crispProduct";
    }
    // Reached only for a value outside the enumerators, which then reads as "none".
    return "none";
}

std::string QuilColorLookPreset::displayName() const {
    switch (value_) {
    case none: return "Original";
    case vividStudio: return "Vivid Studio";
    case warmEditorial: return "Warm Editorial";
    case coolCinema: return "Cool Cinema";
    case monochromeNoir: return "Monochrome Noir";
    case crispProduct: return "Crisp Product";
    }
    return "Original";
}

// Exact, case-sensitive match against each case's raw value; anything else yields nullopt.
std::optional<QuilColorLookPreset> QuilColorLookPreset::fromRawValue(std::string_view raw) {
    for (QuilColorLookPreset look : allCases()) {
        if (look.rawValue() == raw) {
            return look;
        }
    }
    return std::nullopt;
}

// Built once on first use; the order here is the order callers iterate.
const std::vector<QuilColorLookPreset>& QuilColorLookPreset::allCases() {
    static const std::vector<QuilColorLookPreset> cases = {none, vividStudio, warmEditorial,
                                                          coolCinema, monochromeNoir, crispProduct};
    return cases;
}

} // namespace quilimage

void nlohmann::adl_serializer<quilimage::QuilColorLookPreset>::to_json(nlohmann::json& json,
                                                                      quilimage::QuilColorLookPreset look) {
    json = look.rawValue();
}

quilimage::QuilColorLookPreset nlohmann::adl_serializer<quilimage::QuilColorLookPreset>::from_json(
    const nlohmann::json& json) {
    // json.get<std::string>() throws on its own when the value is not a string.
    const auto look = quilimage::QuilColorLookPreset::fromRawValue(json.get<std::string>());
    if (!look) {
        // An unknown string fails the whole decode, with the offending value in the message.
        throw nlohmann::json::other_error::create(501, "unknown colour look " + json.dump(), &json);
    }
    return *look;
}
