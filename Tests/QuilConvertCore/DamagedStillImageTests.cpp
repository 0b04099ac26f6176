// Cut-off and damaged still pictures on every path that decodes one for a conversion: the native
// engine's five writers, the WebP rendering for ffmpeg, the metadata stripper and the image
// library's bridge. Each must refuse the source, say what is wrong with it and write nothing;
// a picture whose decoder only warned about something harmless must still convert.

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Engines/QuilConvertImageCoreBridge.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Metadata/ExifStripperService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/RawFixtures.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TiledHeic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::TargetFormat;
using Damage = ConversionError::ImageDamage;

namespace {

ConversionOptions optionsFor(TargetFormat format, std::optional<int> maxDimension, bool strip) {
    return ConversionOptions{.targetFormat = format,
                             .quality = 0.8,
                             .maxDimension = maxDimension,
                             .stripMetadata = strip,
                             .audioBitrateKbps = 192,
                             .gifFPS = 12,
                             .overwriteExisting = true};
}

struct DamagedSource {
    std::string name;
    Damage expected;
};

// The fourteen damaged sources: each of JPEG, PNG, TIFF, HEIC, BMP, an icon and a phone's tiled
// HEIC cut off and corrupt.
std::vector<DamagedSource> makeDamagedSources(const fs::path& folder) {
    std::vector<DamagedSource> sources;
    for (const std::string extension : {"jpg", "png", "tif", "heic"}) {
        quiltest::makeDamagedImage(folder / ("cut." + extension), quiltest::Damage::cutOff);
        quiltest::makeDamagedImage(folder / ("corrupt." + extension), quiltest::Damage::corrupt);
        sources.push_back({"cut." + extension, Damage::truncated});
        sources.push_back({"corrupt." + extension, Damage::corrupt});
    }
    // libvips reads these two through ImageMagick, whose words name no reason
    for (const std::string extension : {"bmp", "ico"}) {
        quiltest::makeDamagedImage(folder / ("cut." + extension), quiltest::Damage::cutOff, 64, 48);
        quiltest::makeDamagedImage(folder / ("corrupt." + extension), quiltest::Damage::corrupt, 64, 48);
        sources.push_back({"cut." + extension, Damage::truncated});
        sources.push_back({"corrupt." + extension, Damage::corrupt});
    }
    quiltest::makeDamagedTiledHeic(folder / "cut-tiles.heic", quiltest::TiledHeicDamage::cutOff);
    quiltest::makeDamagedTiledHeic(folder / "corrupt-tiles.heic", quiltest::TiledHeicDamage::corrupt);
    sources.push_back({"cut-tiles.heic", Damage::truncated});
    sources.push_back({"corrupt-tiles.heic", Damage::corrupt});
    return sources;
}

// A conversion path from a source to an output file.
struct Path {
    std::string name;
    std::string extension;
    std::function<void(const fs::path& source, const fs::path& output, std::optional<int> maxDimension)> convert;
};

std::vector<Path> stillPaths() {
    std::vector<Path> paths;
    for (const auto& [format, extension] : std::vector<std::pair<TargetFormat, std::string>>{
             {TargetFormat::jpg, "jpg"},
             {TargetFormat::png, "png"},
             {TargetFormat::heic, "heic"},
             {TargetFormat::tiff, "tiff"},
             {TargetFormat::gif, "gif"}}) {
        // Metadata kept and stripped take two different writers.
        for (const bool strip : {false, true}) {
            paths.push_back({extension + (strip ? " stripped" : " kept"), extension,
                             [format, strip](const fs::path& source, const fs::path& output, std::optional<int> limit) {
                                 quilconvert::NativeImageEngine().convert(source, output,
                                                                          optionsFor(format, limit, strip));
                             }});
        }
    }
    if (quilconvert::FFmpegEngineAdapter().isAvailable()) {
        paths.push_back({"webp", "webp", [](const fs::path& source, const fs::path& output, std::optional<int> limit) {
                             quilconvert::FFmpegEngineAdapter().convert(
                                 source, output, optionsFor(TargetFormat::webpFFmpeg, limit, true), std::nullopt);
                         }});
    }
    paths.push_back({"strip-exif", "", [](const fs::path& source, const fs::path& output, std::optional<int>) {
                         quilconvert::ExifStripperService().stripMetadata(source, output, 0.9);
                     }});
    return paths;
}

} // namespace

TEST(DamagedStillImages, AreRefusedOnEveryStillPathWithWhatIsWrongAndNothingWritten) {
    quiltest::TempDir dir;
    const std::vector<DamagedSource> sources = makeDamagedSources(dir.path());
    const fs::path out = dir / "out";
    fs::create_directory(out);
    for (const Path& path : stillPaths()) {
        for (const DamagedSource& source : sources) {
            // Shrunk on load (a picture of one or two tiles, where libvips can lose a decoder's
            // error) and at full size.
            for (const std::optional<int> limit : {std::optional<int>(), std::optional<int>(64)}) {
                SCOPED_TRACE(source.name + " by " + path.name + (limit ? " at 64" : " at full size"));
                const std::string extension =
                    path.extension.empty() ? fs::path(source.name).extension().string().substr(1) : path.extension;
                const fs::path output = out / ("result." + extension);
                quiltest::writeFile(output, "an earlier output");
                try {
                    path.convert(dir / source.name, output, limit);
                    ADD_FAILURE() << "converted";
                } catch (const ConversionError& error) {
                    EXPECT_EQ(error, ConversionError::invalidImageSource(source.name, source.expected));
                }
                EXPECT_EQ(quiltest::readFile(output), "an earlier output");
                EXPECT_EQ(quiltest::folderEntries(out), std::vector<std::string>{output.filename().string()});
                fs::remove(output);
            }
        }
    }
}

TEST(DamagedStillImages, SayWhatIsWrongInBothLanguages) {
    EXPECT_EQ(ConversionError::invalidImageSource("cut.jpg", Damage::truncated).description(quilkit::QuilLanguage::en),
              "Could not read image data: cut.jpg is cut off and ends before its last row.");
    EXPECT_EQ(ConversionError::invalidImageSource("cut.jpg", Damage::truncated).description(quilkit::QuilLanguage::tr),
              "Görsel verisi okunamadı: cut.jpg kesik; son satırından önce bitiyor.");
    EXPECT_EQ(ConversionError::invalidImageSource("bad.png", Damage::corrupt).description(quilkit::QuilLanguage::en),
              "Could not read image data: bad.png is damaged; its picture data does not decode.");
    EXPECT_EQ(ConversionError::invalidImageSource("bad.png", Damage::corrupt).description(quilkit::QuilLanguage::tr),
              "Görsel verisi okunamadı: bad.png bozuk; görsel verisi çözülemiyor.");
    EXPECT_EQ(ConversionError::invalidImageSource("bad.png", Damage::corrupt).text(), "bad.png");
    EXPECT_NE(ConversionError::invalidImageSource("bad.png", Damage::corrupt),
              ConversionError::invalidImageSource("bad.png", Damage::truncated));
    EXPECT_NE(ConversionError::invalidImageSource("bad.png", Damage::corrupt), ConversionError::invalidImageSource("bad.png"));
}

TEST(DamagedStillImages, ACutOffPictureOfOneTileIsRefusedEveryTime) {
    // libvips 8.14's thread pool loses the decoder's error of such a picture more often than not
    // and writes it with blank rows; the decode watch must catch every one of those.
    quiltest::TempDir dir;
    quiltest::makeDamagedImage(dir / "cut.jpg", quiltest::Damage::cutOff, 1200, 900);
    quiltest::makeDamagedImage(dir / "cut.png", quiltest::Damage::cutOff, 96, 64);
    for (int attempt = 0; attempt < 12; ++attempt) {
        for (const std::string name : {"cut.jpg", "cut.png"}) {
            SCOPED_TRACE(::testing::Message() << name << " attempt " << attempt);
            EXPECT_THROW(quilconvert::NativeImageEngine().convert(dir / name, dir / "out.png",
                                                                  optionsFor(TargetFormat::png, 48, true)),
                         ConversionError);
            EXPECT_FALSE(fs::exists(dir / "out.png"));
        }
    }
}

TEST(DamagedStillImages, AHarmlessJpegQuirkStillConvertsOnEveryPath) {
    quiltest::TempDir dir;
    // Stray bytes between two segments: libjpeg warns, the picture is whole.
    quiltest::makeQuirkyJpeg(dir / "quirky.jpg", 480, 360);
    for (const Path& path : stillPaths()) {
        SCOPED_TRACE(path.name);
        const fs::path output = dir / "out" / ("result." + (path.extension.empty() ? "jpg" : path.extension));
        ASSERT_NO_THROW(path.convert(dir / "quirky.jpg", output, 200));
        const vips::VImage written = vips::VImage::new_from_file(output.c_str());
        EXPECT_EQ(std::max(written.width(), written.height()), path.name == "strip-exif" ? 480 : 200);
        // The whole picture, its last rows included: the gradient under the grain is darkest at
        // the left and brightest at the right in every row.
        const vips::VImage bottom = written.crop(0, written.height() - 4, written.width(), 4);
        EXPECT_GT(bottom.crop(bottom.width() - 10, 0, 10, 4)[0].avg(), bottom.crop(0, 0, 10, 4)[0].avg() + 60);
        fs::remove_all(dir / "out");
    }
}

TEST(DamagedStillImages, ACutOffRawFileIsRefused) {
    quiltest::TempDir dir;
    quiltest::makeDng(dir / "whole.dng", 320, 240);
    const std::string whole = quiltest::readFile(dir / "whole.dng");
    quiltest::writeFile(dir / "cut.dng", whole.substr(0, whole.size() * 2 / 5));
    try {
        quilconvert::NativeImageEngine().convert(dir / "cut.dng", dir / "out.jpg", optionsFor(TargetFormat::jpg, {}, true));
        FAIL() << "converted";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::invalidImageSource("cut.dng", Damage::truncated));
    }
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

TEST(DamagedStillImages, TheImageLibrarysBridgeRefusesThemToo) {
    quiltest::TempDir dir;
    for (const DamagedSource& source : makeDamagedSources(dir.path())) {
        SCOPED_TRACE(source.name);
        try {
            quilconvert::QuilConvertImageCoreBridge::extractDominantPalette(dir / source.name, 4);
            ADD_FAILURE() << "decoded";
        } catch (const quilimage::QuilImageCoreError& error) {
            EXPECT_EQ(error, quilimage::QuilImageCoreError::unreadableImage(source.name));
        }
    }
}
