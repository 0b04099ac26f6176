#pragma once

#include "QuilImageCore/QuilRGBAColor.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilimage {

// Which mask generator runs. Value class around an enumeration; any thread.
class QuilSegmentationMode {
public:
    enum Case : std::uint8_t { autoAI, portraitAI, colorKeyMagic };

    constexpr QuilSegmentationMode(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilSegmentationMode, QuilSegmentationMode) = default;

    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    std::string labelEN() const;
    std::string labelTR() const;

    static std::optional<QuilSegmentationMode> fromRawValue(std::string_view raw);
    static const std::vector<QuilSegmentationMode>& allCases();

private:
    Case value_;
};

// How the subject is found. Plain value; any thread.
struct QuilSegmentationSettings {
    QuilSegmentationMode mode = QuilSegmentationMode::autoAI;
    // Sigma in pixels of the blur over an automatic mask's edge; 0.05 or less: none.
    double edgeFeather = 0;
    // The background colour the colour key removes (its alpha is ignored).
    QuilRGBAColor colorKeyTarget = QuilRGBAColor::white;
    // Key radius as a fraction of 441.67 (about the RGB cube's diagonal); below 0.02 acts as 0.02.
    double colorKeyTolerance = 0.1;
    // Only key-coloured regions connected to the border are removed.
    bool colorKeyContiguous = true;

    friend bool operator==(const QuilSegmentationSettings&, const QuilSegmentationSettings&) = default;
};

} // namespace quilimage

template <>
struct nlohmann::adl_serializer<quilimage::QuilSegmentationMode> {
    static void to_json(nlohmann::json& json, quilimage::QuilSegmentationMode mode);
    static quilimage::QuilSegmentationMode from_json(const nlohmann::json& json);
};

// Keys equal the field names; all required.
template <>
struct nlohmann::adl_serializer<quilimage::QuilSegmentationSettings> {
    static void to_json(nlohmann::json& json, const quilimage::QuilSegmentationSettings& settings);
    static quilimage::QuilSegmentationSettings from_json(const nlohmann::json& json);
};
