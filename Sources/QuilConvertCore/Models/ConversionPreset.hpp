#pragma once

#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// One-click settings for six common purposes. A value class around an enumeration:
// `ConversionPreset p = ConversionPreset::webSEO;`. Immutable; any thread.
class ConversionPreset {
public:
    enum Case : std::uint8_t { webSEO, whatsappDiscord16MB, youtube1080p, podcastAudio, stripExifCopy, videoToGIF };
    static constexpr int caseCount = 6;

    constexpr ConversionPreset(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    constexpr int index() const { return static_cast<int>(value_); }
    friend constexpr bool operator==(ConversionPreset, ConversionPreset) = default;

    // The code, equal to the case name ("webSEO", ...); also the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    // The name of the symbol the desktop views show ("globe", ...).
    std::string symbolName() const;
    // Title and subtitle pairs resolved through quilText for `language`.
    std::string title(quilkit::QuilLanguage language) const;
    std::string subtitle(quilkit::QuilLanguage language) const;

    // The preset's options for a source of `kind` (absent when no job is selected), written into
    // `outputDirectory`. Built directly, without make()'s clamping. The format may be one the kind
    // cannot feed (webSEO gives jpg for audio): callers check supportedInputKinds() and fall back
    // to TargetFormat::defaultTarget() where they must.
    ConversionOptions makeOptions(std::optional<MediaKind> kind,
                                  std::optional<std::filesystem::path> outputDirectory) const;

    // Exact, case-sensitive code; absent otherwise.
    static std::optional<ConversionPreset> fromRawValue(std::string_view code);
    static const std::vector<ConversionPreset>& allCases();

private:
    Case value_;
};

} // namespace quilconvert

// Serialised as its code; decoding throws nlohmann::json::exception for a non-string or an
// unknown code.
template <>
struct nlohmann::adl_serializer<quilconvert::ConversionPreset> {
    static void to_json(nlohmann::json& json, quilconvert::ConversionPreset preset);
    static quilconvert::ConversionPreset from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::ConversionPreset> {
    std::size_t operator()(quilconvert::ConversionPreset preset) const noexcept {
        return std::hash<int>()(preset.index());
    }
};
