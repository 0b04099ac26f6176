/*
 * Checks MediaKind::detect, the three fixed extension lists, and the kind's codes, labels, order
 * and JSON form. detect reads only the extension of the last path component, ignoring letter case.
 * A listed extension decides the kind outright, and any other extension goes to the shared MIME
 * database. Names with no extension, or an empty one, give no kind.
 */
#include "QuilConvertCore/Models/MediaKind.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

using quilconvert::MediaKind;
using quilkit::QuilLanguage;

// "archive.tar.wav" is audio because only the last extension counts. "folder.jpg/inside" has none
// because the ".jpg" belongs to a folder, and "trailing." ends in an empty extension.
TEST(MediaKindDetect, ClassifiesByNameAloneIgnoringLetterCase) {
    struct Case {
        std::string path;
        std::optional<MediaKind> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"/photos/IMG_0001.HEIC", MediaKind::image},
             {"photo.Jpeg", MediaKind::image},
             {"/movies/clip.MKV", MediaKind::video},
             {"voice.OPUS", MediaKind::audio},
             {"/nowhere/at/all/scan.tif", MediaKind::image},
             {"archive.tar.wav", MediaKind::audio},
             // Outside the three lists: the shared MIME database decides.
             {"/media/clip.ogv", MediaKind::video},
             {"/media/CLIP.OGV", MediaKind::video},
             {"drawing.svg", MediaKind::image},
             {"song.mka", MediaKind::audio},
             {"notes.txt", std::nullopt},
             {"bundle.zip", std::nullopt},
             {"data.qqqzz", std::nullopt},
             // No extension at all, however the name looks.
             {"README", std::nullopt},
             {"Makefile", std::nullopt},
             {"folder.jpg/inside", std::nullopt},
             {"trailing.", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MediaKind::detect(c.path), c.expected);
    }
}

// 14 + 14 + 11 = 39, so the union has no duplicates, which the loop below confirms extension by
// extension.
TEST(MediaKindDetect, ExtensionListsAreFixedAndDisjoint) {
    EXPECT_EQ(MediaKind::imageExtensions().size(), 14u);
    EXPECT_EQ(MediaKind::videoExtensions().size(), 14u);
    EXPECT_EQ(MediaKind::audioExtensions().size(), 11u);
    EXPECT_EQ(MediaKind::allSupportedExtensions().size(), 39u);
    for (const auto& extension : MediaKind::allSupportedExtensions()) {
        SCOPED_TRACE(extension);
        // Each listed extension decides on its own, whatever the MIME database thinks of it
        // (".ts" is a translation file there, ".raw" and ".caf" are not image/audio types).
        const auto kind = MediaKind::detect("x." + extension);
        ASSERT_TRUE(kind.has_value());
        // Each extension must sit in exactly one list, so its kind never depends on list order.
        const int memberships = int(MediaKind::imageExtensions().contains(extension)) +
                                int(MediaKind::videoExtensions().contains(extension)) +
                                int(MediaKind::audioExtensions().contains(extension));
        EXPECT_EQ(memberships, 1);
    }
    // ".ts" and ".raw" come out as the lists say, not as the MIME database would.
    EXPECT_EQ(MediaKind::detect("x.ts"), MediaKind::video);
    EXPECT_EQ(MediaKind::detect("x.raw"), MediaKind::image);
}

// allCases is ordered image, video, audio. The raw value, the id and the JSON string are all the
// same lower-case code.
TEST(MediaKind, CodesLabelsAndOrder) {
    struct Case {
        MediaKind kind;
        int index;
        std::string code, symbol, english, turkish;
    };
    for (const Case& c : std::vector<Case>{
             {MediaKind::image, 0, "image", "photo", "Image", "Görsel"},
             {MediaKind::video, 1, "video", "film", "Video", "Video"},
             {MediaKind::audio, 2, "audio", "waveform", "Audio", "Ses"},
         }) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(MediaKind::allCases().at(static_cast<std::size_t>(c.index)), c.kind);
        EXPECT_EQ(c.kind.rawValue(), c.code);
        EXPECT_EQ(c.kind.id(), c.code);
        EXPECT_EQ(c.kind.symbolName(), c.symbol);
        EXPECT_EQ(c.kind.displayName(QuilLanguage::en), c.english);
        EXPECT_EQ(c.kind.displayName(QuilLanguage::tr), c.turkish);
        EXPECT_EQ(MediaKind::fromRawValue(c.code), c.kind);
        EXPECT_EQ(nlohmann::json(c.kind), c.code);
        EXPECT_EQ(nlohmann::json(c.code).get<MediaKind>(), c.kind);
    }
    EXPECT_EQ(MediaKind::allCases().size(), 3u);
    // fromRawValue wants the exact code: any other case, a plural, an empty string or a leading
    // space finds nothing. JSON decoding of such strings throws other_error.
    for (const char* code : {"Image", "IMAGE", "images", "", " image"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MediaKind::fromRawValue(code), std::nullopt);
        EXPECT_THROW(nlohmann::json(code).get<MediaKind>(), nlohmann::json::other_error);
    }
    // A JSON value that is not a string throws type_error instead.
    EXPECT_THROW(nlohmann::json(1).get<MediaKind>(), nlohmann::json::type_error);
}
