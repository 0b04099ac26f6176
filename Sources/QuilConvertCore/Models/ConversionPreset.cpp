/*
 * Holds the presets: a table gives each one its serialized code, symbol name, and English and
 * Turkish title and subtitle, and makeOptions turns a preset plus the source's media kind into
 * ConversionOptions. The table is indexed by the preset's case number, and fromRawValue turns a
 * code's position back into a Case. So the rows must stay in the same order as the Case
 * enumeration. JSON holds a preset as its code string.
 */
#include "QuilConvertCore/Models/ConversionPreset.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilKit/Localization/QuilText.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace quilconvert {
namespace {

// Every member points to a string literal, so the table needs no storage of its own. The accessors
// below copy the text out into a std::string.
struct PresetRow {
    const char* code;
    const char* symbolName;
    const char* titleEnglish;
    const char* titleTurkish;
    const char* subtitleEnglish;
    const char* subtitleTurkish;
};

// Row i belongs to the Case numbered i. Reordering, adding or removing a row without doing the
// same to the enumeration would give presets the wrong codes and titles.
constexpr std::array<PresetRow, ConversionPreset::caseCount> rows{{
    {"webSEO", "globe", "Web / SEO", "Web / SEO", "JPG 80%, 1920px, clean EXIF", "JPG %80, 1920px, temiz EXIF"},
    {"whatsappDiscord16MB", "bubble.left.and.bubble.right", "WhatsApp / Discord <16MB", "WhatsApp / Discord <16MB",
     "H.264 target 15.5 MB, 720p", "H.264 hedef 15.5 MB, 720p"},
    {"youtube1080p", "play.rectangle.fill", "YouTube 1080p", "YouTube 1080p", "MP4 H.264 1080p, 192 kbps audio",
     "MP4 H.264 1080p, 192 kbps ses"},
    {"podcastAudio", "mic.fill", "Podcast Audio", "Podcast Sesi", "M4A AAC 128 kbps extraction",
     "M4A AAC 128 kbps ses çıkar"},
    {"stripExifCopy", "hand.raised.shield.fill", "Strip EXIF Copy", "EXIF Temiz Kopya", "Remove GPS/EXIF, keep quality",
     "GPS/EXIF sil, kaliteyi koru"},
    {"videoToGIF", "sparkles.tv", "Video to GIF", "Videodan GIF", "480px, 12 FPS animated GIF",
     "480px, 12 FPS hareketli GIF"},
}};

// Indexes the table with no range check, so index() must lie below caseCount.
const PresetRow& row(ConversionPreset preset) { return rows[static_cast<std::size_t>(preset.index())]; }

} // namespace

std::string ConversionPreset::rawValue() const { return row(*this).code; }
std::string ConversionPreset::symbolName() const { return row(*this).symbolName; }

// quilText picks the English or Turkish literal for `language`. Titles whose two texts are
// identical come back the same in either language.
std::string ConversionPreset::title(quilkit::QuilLanguage language) const {
    return quilkit::quilText(row(*this).titleEnglish, row(*this).titleTurkish, language);
}

std::string ConversionPreset::subtitle(quilkit::QuilLanguage language) const {
    return quilkit::quilText(row(*this).subtitleEnglish, row(*this).subtitleTurkish, language);
}

// Values are stored without clamping. With `kind` absent, all three flags below are false, and
// each preset takes its non-image, non-video or non-audio branch. For example, whatsappDiscord16MB
// then plans an MP4 of at most 15.5 MB, and stripExifCopy produces a JPG. Every preset keeps the
// 15-second GIF limit, the caller's output directory and no overwriting.
ConversionOptions ConversionPreset::makeOptions(std::optional<MediaKind> kind,
                                                std::optional<std::filesystem::path> outputDirectory) const {
    // Shared by every preset; the switch below fills in the rest.
    ConversionOptions options{
        .targetFormat = TargetFormat::jpg,
        .quality = 0.8,
        .maxDimension = std::nullopt,
        .targetSize = std::nullopt,
        .stripMetadata = true,
        .audioBitrateKbps = 192,
        .gifFPS = 12,
        .gifMaxDurationSeconds = 15,
        .outputDirectory = std::move(outputDirectory),
        .overwriteExisting = false,
    };
    // Comparing an empty optional with a MediaKind yields false, so an unknown kind sets none of
    // the flags.
    const bool isImage = kind == MediaKind::image;
    const bool isVideo = kind == MediaKind::video;
    const bool isAudio = kind == MediaKind::audio;
    switch (value_) {
    // Only a video source becomes MP4. Images, audio and an unknown kind all become JPG.
    case webSEO:
        options.targetFormat = isVideo ? TargetFormat::mp4H264 : TargetFormat::jpg;
        options.quality = 0.8;
        options.maxDimension = 1920;
        options.stripMetadata = true;
        options.audioBitrateKbps = 128;
        break;
    // Images stay JPG at 1600px without a size target. Any other kind, including audio and
    // unknown, becomes a size-planned MP4 at 1280px.
    case whatsappDiscord16MB:
        options.quality = 0.78;
        options.stripMetadata = true;
        if (isImage) {
            options.targetFormat = TargetFormat::jpg;
            options.maxDimension = 1600;
            options.audioBitrateKbps = 192;
        } else {
            options.targetFormat = TargetFormat::mp4H264;
            options.maxDimension = 1280;
            // The plan's audio rate matches audioBitrateKbps below, so the size planning and the
            // encoder agree on 96 kbps. Both must be changed together.
            options.targetSize = TargetSizeSpec{.maxMegabytes = 15.5, .audioBitrateKbps = 96, .overheadMargin = 0.94};
            options.audioBitrateKbps = 96;
        }
        break;
    case youtube1080p:
        options.targetFormat = TargetFormat::mp4H264;
        options.quality = 0.88;
        options.maxDimension = 1920;
        options.stripMetadata = false;
        options.audioBitrateKbps = 192;
        break;
    case podcastAudio:
        options.targetFormat = TargetFormat::m4aAAC;
        options.quality = 0.9;
        options.stripMetadata = false;
        options.audioBitrateKbps = 128;
        break;
    case stripExifCopy:
        options.targetFormat = isVideo ? TargetFormat::mp4H264 : isAudio ? TargetFormat::m4aAAC : TargetFormat::jpg;
        options.quality = 0.94;
        options.stripMetadata = true;
        options.audioBitrateKbps = 192;
        break;
    case videoToGIF:
        options.targetFormat = TargetFormat::gif;
        options.quality = 0.85;
        options.maxDimension = 480;
        options.stripMetadata = true;
        options.audioBitrateKbps = 192;
        break;
    }
    return options;
}

// Searches the table's codes for an exact, case-sensitive match. An unknown or empty code gives
// nullopt, and the match's position becomes the Case.
std::optional<ConversionPreset> ConversionPreset::fromRawValue(std::string_view code) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (code == rows[i].code) {
            return ConversionPreset(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

// Built once on first call and returned by reference afterwards. It must list the same cases as
// the table, in the same order.
const std::vector<ConversionPreset>& ConversionPreset::allCases() {
    static const std::vector<ConversionPreset> cases{webSEO,        whatsappDiscord16MB, youtube1080p,
                                                     podcastAudio,  stripExifCopy,       videoToGIF};
    return cases;
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::ConversionPreset>::to_json(nlohmann::json& json,
                                                                      quilconvert::ConversionPreset preset) {
    // Stored as the bare code string, not as an object.
    json = preset.rawValue();
}

quilconvert::ConversionPreset nlohmann::adl_serializer<quilconvert::ConversionPreset>::from_json(
    const nlohmann::json& json) {
    // Only the preset's code is accepted. A string missing from the table falls through to
    // throwInvalidValue with the code quoted in the message.
    const std::string code = quilconvert::detail::decodeString(json, "ConversionPreset");
    if (auto preset = quilconvert::ConversionPreset::fromRawValue(code)) {
        return *preset;
    }
    quilconvert::detail::throwInvalidValue("ConversionPreset", "unknown code \"" + code + "\"");
}
