#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilimage {

// The formats the image engines write, with their fixed facts. A value class around an
// enumeration: `QuilImageOutputFormat f = QuilImageOutputFormat::png;`. Immutable; any thread.
class QuilImageOutputFormat {
public:
    enum Case : std::uint8_t { png, jpeg, heic, tiff, pdf };

    constexpr QuilImageOutputFormat(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilImageOutputFormat, QuilImageOutputFormat) = default;

    // The case name ("png", "jpeg", ...); also the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    // Without the dot: "png", "jpg", "heic", "tiff", "pdf".
    std::string fileExtension() const;
    // The raw value upper-cased: "PNG", "JPEG", ...
    std::string displayName() const;
    // The uniform type name of the format ("public.png", "public.jpeg", "public.heic",
    // "public.tiff", "com.adobe.pdf").
    std::string utTypeIdentifier() const;
    // True for jpeg and heic, whose encoders take a quality.
    bool supportsLossyQuality() const;

    static std::optional<QuilImageOutputFormat> fromRawValue(std::string_view raw);
    static const std::vector<QuilImageOutputFormat>& allCases();

private:
    Case value_;
};

} // namespace quilimage

// Serialised as the raw value; an unknown text throws nlohmann::json::other_error.
template <>
struct nlohmann::adl_serializer<quilimage::QuilImageOutputFormat> {
    static void to_json(nlohmann::json& json, quilimage::QuilImageOutputFormat format);
    static quilimage::QuilImageOutputFormat from_json(const nlohmann::json& json);
};
