#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilimage {

// The ready-made looks of the tone engine. Value class around an enumeration; any thread.
class QuilColorLookPreset {
public:
    enum Case : std::uint8_t { none, vividStudio, warmEditorial, coolCinema, monochromeNoir, crispProduct };

    constexpr QuilColorLookPreset(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilColorLookPreset, QuilColorLookPreset) = default;

    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    // "Original", "Vivid Studio", ...
    std::string displayName() const;

    static std::optional<QuilColorLookPreset> fromRawValue(std::string_view raw);
    static const std::vector<QuilColorLookPreset>& allCases();

private:
    Case value_;
};

} // namespace quilimage

// Serialised as the raw value; an unknown text throws nlohmann::json::other_error.
template <>
struct nlohmann::adl_serializer<quilimage::QuilColorLookPreset> {
    static void to_json(nlohmann::json& json, quilimage::QuilColorLookPreset look);
    static quilimage::QuilColorLookPreset from_json(const nlohmann::json& json);
};
