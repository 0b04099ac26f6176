#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// What a source file is: a still image, a video or audio. A value class around an enumeration:
// `MediaKind kind = MediaKind::video;`, `kind == MediaKind::video`, `switch (kind.value())`.
// The case order (image, video, audio) is the index used elsewhere. Immutable; any thread.
class MediaKind {
public:
    enum Case : std::uint8_t { image, video, audio };
    static constexpr int caseCount = 3;

    constexpr MediaKind(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    // Position in allCases(): 0 image, 1 video, 2 audio.
    constexpr int index() const { return static_cast<int>(value_); }
    friend constexpr bool operator==(MediaKind, MediaKind) = default;
    friend constexpr auto operator<=>(MediaKind, MediaKind) = default;

    // The code, equal to the case name ("image", "video", "audio"); also the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    // The name of the symbol the desktop views show: "photo", "film", "waveform".
    std::string symbolName() const;
    // "Image"/"Görsel", "Video"/"Video", "Audio"/"Ses", resolved through quilText for `language`.
    std::string displayName(quilkit::QuilLanguage language) const;

    // Exact, case-sensitive code; absent otherwise.
    static std::optional<MediaKind> fromRawValue(std::string_view code);
    static const std::vector<MediaKind>& allCases();

    // Lower-case file-name extensions without the dot. The three sets do not overlap.
    static const std::set<std::string>& imageExtensions();
    static const std::set<std::string>& videoExtensions();
    static const std::set<std::string>& audioExtensions();
    static const std::set<std::string>& allSupportedExtensions();

    // The kind of a file from its name alone; the file is never opened and need not exist.
    // The extension (any letter case) is looked up in the three sets first; any other extension
    // is classified by the shared MIME database's name patterns (image/*, video/*, audio/*).
    // No extension, or one the database does not know as media: absent. Never fails; any thread.
    static std::optional<MediaKind> detect(const std::filesystem::path& path);

private:
    Case value_;
};

} // namespace quilconvert

// Serialised as its code; decoding throws nlohmann::json::exception for a non-string or an
// unknown code.
template <>
struct nlohmann::adl_serializer<quilconvert::MediaKind> {
    static void to_json(nlohmann::json& json, quilconvert::MediaKind kind);
    static quilconvert::MediaKind from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::MediaKind> {
    std::size_t operator()(quilconvert::MediaKind kind) const noexcept {
        return std::hash<int>()(kind.index());
    }
};
