/*
 * Checks that each ConversionPreset turns a media kind and an optional output folder into one
 * exact ConversionOptions value, and that its code, symbol and English and Turkish texts are as
 * listed. The first test builds a table of expected values for each preset and kind and compares
 * whole structs, so every field counts. The second test checks the order of allCases and the round
 * trips through fromRawValue and JSON.
 */
#include "QuilConvertCore/Models/ConversionPreset.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

using quilconvert::ConversionOptions;
using quilconvert::ConversionPreset;
using quilconvert::MediaKind;
using quilconvert::TargetFormat;
using quilconvert::TargetSizeSpec;
using quilkit::QuilLanguage;

TEST(ConversionPreset, OptionsForEachKind) {
    using P = ConversionPreset;
    using F = TargetFormat;
    // An empty kind stands for a source whose kind is unknown; each preset must still give a full
    // set of options for it.
    const std::optional<MediaKind> none;
    const std::optional<MediaKind> image = MediaKind::image, video = MediaKind::video, audio = MediaKind::audio;
    // The size target expected on the messaging preset's non-image rows, and on no other row.
    const TargetSizeSpec messaging{.maxMegabytes = 15.5, .audioBitrateKbps = 96, .overheadMargin = 0.94};
    struct Case {
        ConversionPreset preset;
        std::optional<MediaKind> kind;
        TargetFormat format;
        double quality;
        std::optional<int> maxDimension;
        std::optional<TargetSizeSpec> targetSize;
        bool strip;
        int audio;
    };
    // The rows show how each preset picks its format. webSEO gives H.264 only for video and JPG
    // for everything else, audio included. whatsappDiscord16MB gives images JPG at 1600px with no
    // size target and 192 kbps. Every other kind gets H.264 at 1280px with the messaging target
    // and 96 kbps. youtube1080p and podcastAudio ignore the kind and never strip. stripExifCopy
    // follows the kind (JPG, H.264, AAC) and sets no size limit. videoToGIF gives GIF even for
    // audio.
    const std::vector<Case> table{
        {P::webSEO, video, F::mp4H264, 0.8, 1920, std::nullopt, true, 128},
        {P::webSEO, image, F::jpg, 0.8, 1920, std::nullopt, true, 128},
        {P::webSEO, audio, F::jpg, 0.8, 1920, std::nullopt, true, 128},
        {P::webSEO, none, F::jpg, 0.8, 1920, std::nullopt, true, 128},
        {P::whatsappDiscord16MB, image, F::jpg, 0.78, 1600, std::nullopt, true, 192},
        {P::whatsappDiscord16MB, video, F::mp4H264, 0.78, 1280, messaging, true, 96},
        {P::whatsappDiscord16MB, audio, F::mp4H264, 0.78, 1280, messaging, true, 96},
        {P::whatsappDiscord16MB, none, F::mp4H264, 0.78, 1280, messaging, true, 96},
        {P::youtube1080p, image, F::mp4H264, 0.88, 1920, std::nullopt, false, 192},
        {P::youtube1080p, none, F::mp4H264, 0.88, 1920, std::nullopt, false, 192},
        {P::podcastAudio, video, F::m4aAAC, 0.9, std::nullopt, std::nullopt, false, 128},
        {P::podcastAudio, none, F::m4aAAC, 0.9, std::nullopt, std::nullopt, false, 128},
        {P::stripExifCopy, image, F::jpg, 0.94, std::nullopt, std::nullopt, true, 192},
        {P::stripExifCopy, none, F::jpg, 0.94, std::nullopt, std::nullopt, true, 192},
        {P::stripExifCopy, video, F::mp4H264, 0.94, std::nullopt, std::nullopt, true, 192},
        {P::stripExifCopy, audio, F::m4aAAC, 0.94, std::nullopt, std::nullopt, true, 192},
        {P::videoToGIF, video, F::gif, 0.85, 480, std::nullopt, true, 192},
        {P::videoToGIF, audio, F::gif, 0.85, 480, std::nullopt, true, 192},
    };
    for (const Case& c : table) {
        // Names the preset and kind of a failing row, since the loop shares one set of assertions.
        SCOPED_TRACE(c.preset.rawValue() + " for " + (c.kind ? c.kind->rawValue() : std::string("no kind")));
        // The GIF rate, the GIF length cap and overwriteExisting=false are the same for every
        // preset and kind, so they are written once here rather than per row.
        const ConversionOptions expected{
            .targetFormat = c.format,
            .quality = c.quality,
            .maxDimension = c.maxDimension,
            .targetSize = c.targetSize,
            .stripMetadata = c.strip,
            .audioBitrateKbps = c.audio,
            .gifFPS = 12,
            .gifMaxDurationSeconds = 15,
            .outputDirectory = "/chosen/folder",
            .overwriteExisting = false,
        };
        EXPECT_EQ(c.preset.makeOptions(c.kind, std::filesystem::path("/chosen/folder")), expected);
        // With no folder chosen, no outputDirectory is filled in, whatever the preset.
        EXPECT_EQ(c.preset.makeOptions(c.kind, std::nullopt).outputDirectory, std::nullopt);
    }
}

TEST(ConversionPreset, CodesSymbolsAndTexts) {
    struct Case {
        ConversionPreset preset;
        std::string code, symbol, titleEn, titleTr, subtitleEn, subtitleTr;
    };
    const std::vector<Case> table{
        {ConversionPreset::webSEO, "webSEO", "globe", "Web / SEO", "Web / SEO", "JPG 80%, 1920px, clean EXIF",
         "JPG %80, 1920px, temiz EXIF"},
        {ConversionPreset::whatsappDiscord16MB, "whatsappDiscord16MB", "bubble.left.and.bubble.right",
         "WhatsApp / Discord <16MB", "WhatsApp / Discord <16MB", "H.264 target 15.5 MB, 720p",
         "H.264 hedef 15.5 MB, 720p"},
        {ConversionPreset::youtube1080p, "youtube1080p", "play.rectangle.fill", "YouTube 1080p", "YouTube 1080p",
         "MP4 H.264 1080p, 192 kbps audio", "MP4 H.264 1080p, 192 kbps ses"},
        {ConversionPreset::podcastAudio, "podcastAudio", "mic.fill", "Podcast Audio", "Podcast Sesi",
         "M4A AAC 128 kbps extraction", "M4A AAC 128 kbps ses çıkar"},
        {ConversionPreset::stripExifCopy, "stripExifCopy", "hand.raised.shield.fill", "Strip EXIF Copy",
         "EXIF Temiz Kopya", "Remove GPS/EXIF, keep quality", "GPS/EXIF sil, kaliteyi koru"},
        {ConversionPreset::videoToGIF, "videoToGIF", "sparkles.tv", "Video to GIF", "Videodan GIF",
         "480px, 12 FPS animated GIF", "480px, 12 FPS hareketli GIF"},
    };
    // The table must cover every preset, in the order allCases returns them, because the loop
    // below compares by index.
    ASSERT_EQ(ConversionPreset::allCases().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ConversionPreset::allCases()[i], c.preset);
        EXPECT_EQ(c.preset.rawValue(), c.code);
        // id and rawValue give the same code.
        EXPECT_EQ(c.preset.id(), c.code);
        EXPECT_EQ(c.preset.symbolName(), c.symbol);
        EXPECT_EQ(c.preset.title(QuilLanguage::en), c.titleEn);
        EXPECT_EQ(c.preset.title(QuilLanguage::tr), c.titleTr);
        EXPECT_EQ(c.preset.subtitle(QuilLanguage::en), c.subtitleEn);
        EXPECT_EQ(c.preset.subtitle(QuilLanguage::tr), c.subtitleTr);
        // The code must parse back to its preset, and the JSON form must round-trip.
        EXPECT_EQ(ConversionPreset::fromRawValue(c.code), c.preset);
        EXPECT_EQ(nlohmann::json(c.preset).get<ConversionPreset>(), c.preset);
    }
    // Parsing is case-sensitive: a code that differs only in letter case gives nullopt.
    EXPECT_EQ(ConversionPreset::fromRawValue("websEO"), std::nullopt);
    EXPECT_EQ(ConversionPreset::fromRawValue("videoToGif"), std::nullopt);
}
