/*
 * Exercises the raw reader directly and through ImageSource and NativeImageEngine. Generated DNGs
 * in several orientations must develop at their full size and upright. Conversions to PNG and JPEG
 * must either keep that size or shrink it to a maximum dimension. Unreadable, mislabelled and
 * over-budget files must be refused at both levels, and the extension check must ignore letter
 * case.
 */
#include "QuilImageCore/RawImageReader.hpp"

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/RawFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::ImageFileType;
using quilconvert::ImageSource;
using quilconvert::MediaLimits;
using quilconvert::NativeImageEngine;
using quilconvert::TargetFormat;
using quilimage::RawImageReader;
using quiltest::Quadrant;

// The image library's raw reader, directly and as the conversion reaches it (ImageSource and the
// still engine, which turn its refusals into ConversionError).

namespace {

// The four quadrant colours near their centres. A raw pipeline (white balance, colour matrix,
// brightness) moves colours more than a codec does, so the tolerance is wide; a picture on its
// side or the flat grey preview still fails it.
void expectUprightQuadrants(const vips::VImage& image) {
    // Each probe pairs a point at a quarter or three quarters along each side with the quadrant it
    // should land in. For a 96x64 image, the top-right probe is at (72, 16).
    struct Probe {
        int x, y;
        Quadrant quadrant;
    };
    const int w = image.width();
    const int h = image.height();
    for (const Probe& probe : {Probe{w / 4, h / 4, Quadrant::topLeft}, Probe{3 * w / 4, h / 4, Quadrant::topRight},
                               Probe{w / 4, 3 * h / 4, Quadrant::bottomLeft},
                               Probe{3 * w / 4, 3 * h / 4, Quadrant::bottomRight}}) {
        const std::vector<double> pixel = image.getpoint(probe.x, probe.y);
        // Only the first three bands are read, truncated to int, and alpha is fixed at 255, so
        // only the colour channels are compared.
        const quiltest::Rgba actual{int(pixel[0]), int(pixel[1]), int(pixel[2]), 255};
        EXPECT_TRUE(quiltest::nearColour(actual, quiltest::quadrantColour(probe.quadrant, false), 48))
            << "at " << probe.x << "," << probe.y << ": " << actual.r << "," << actual.g << "," << actual.b;
    }
}

} // namespace

TEST(RawImageReader, DevelopsADngAtItsFullSizeTurnedUpright) {
    quiltest::TempDir dir;
    ASSERT_TRUE(RawImageReader::isAvailable());
    // The expected size is 96x64 with upright quadrants for every orientation tag, so the
    // developed result must not depend on the tag.
    for (int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        const fs::path dng = quiltest::makeDng(dir / ("photo-" + std::to_string(orientation) + ".dng"), 96, 64,
                                               orientation);
        // The expected Size is wrapped in parentheses so the comma inside the braces does not
        // split the macro's arguments.
        EXPECT_EQ(RawImageReader::readSize(dng, MediaLimits::maxPixels), (RawImageReader::Size{96, 64}));
        const vips::VImage developed = RawImageReader::develop(dng, MediaLimits::maxPixels);
        EXPECT_EQ(developed.width(), 96);
        EXPECT_EQ(developed.height(), 64);
        EXPECT_EQ(developed.bands(), 3);
        // Three unsigned 8-bit bands are the layout that expectUprightQuadrants reads with
        // getpoint.
        EXPECT_EQ(developed.format(), VIPS_FORMAT_UCHAR);
        expectUprightQuadrants(developed);
    }
}

TEST(RawImageReader, ConvertsThroughTheImageEngineAtFullOrScaledSize) {
    quiltest::TempDir dir;
    // The file carries orientation 6, yet the source reports 120x80 as its displayed size, which
    // is the size the full-size cases below expect to be written.
    const fs::path dng = quiltest::makeDng(dir / "IMG_0001.DNG", 120, 80, 6);
    const ImageSource source = ImageSource::open(dng);
    EXPECT_TRUE(source.isCameraRaw());
    EXPECT_EQ(source.fileType(), ImageFileType::dng);
    EXPECT_EQ(source.displayedWidth(), 120);
    EXPECT_EQ(source.displayedHeight(), 80);
    struct Case {
        TargetFormat target;
        std::optional<int> maxDimension;
        int width, height;
    };
    // The third case caps the longest side at 48: 120x80 scaled by 48/120 = 0.4 gives 48x32,
    // keeping the aspect ratio.
    for (const Case& c : std::vector<Case>{{TargetFormat::png, std::nullopt, 120, 80},
                                           {TargetFormat::jpg, std::nullopt, 120, 80},
                                           {TargetFormat::png, 48, 48, 32}}) {
        // Names combine width and extension, so the three cases write developed-120.png,
        // developed-120.jpg and developed-48.png. This matters because overwriteExisting is false.
        const fs::path output = dir / ("developed-" + std::to_string(c.width) + "." + c.target.fileExtension());
        SCOPED_TRACE(output.filename().string());
        NativeImageEngine().convert(dng, output,
                                    ConversionOptions{.targetFormat = c.target,
                                                      .quality = 0.9,
                                                      .maxDimension = c.maxDimension,
                                                      .stripMetadata = true,
                                                      .audioBitrateKbps = 128,
                                                      .gifFPS = 12,
                                                      .overwriteExisting = false});
        // The saved file is decoded again, so size and orientation are checked on what was written
        // to disk.
        const vips::VImage written = vips::VImage::new_from_file(output.c_str());
        EXPECT_EQ(written.width(), c.width);
        EXPECT_EQ(written.height(), c.height);
        expectUprightQuadrants(written);
    }
}

TEST(RawImageReader, RefusesFilesItCannotDevelopOrThatExceedTheBudget) {
    quiltest::TempDir dir;
    // Two files that the raw reader must refuse: one has a raw extension but a body it cannot
    // develop, and the other is a real PNG copied under a raw extension.
    quiltest::writeFile(dir / "broken.dng", "II*\0 not really a raw file");
    quiltest::makeImage(dir / "plain.png");
    fs::copy_file(dir / "plain.png", dir / "renamed.nef");
    const fs::path dng = quiltest::makeDng(dir / "photo.dng", 96, 64);
    for (const fs::path& path : {dir / "broken.dng", dir / "renamed.nef"}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_THROW(RawImageReader::readSize(path, MediaLimits::maxPixels), RawImageReader::Error);
        EXPECT_THROW(ImageSource::open(path), ConversionError);
    }
    // The budget is a pixel count: 96 * 64 = 6144. A budget of 6143 is refused by both readSize
    // and develop, while exactly 6144 is accepted, so the limit is inclusive.
    EXPECT_THROW(RawImageReader::readSize(dng, 96 * 64 - 1), RawImageReader::Error);
    EXPECT_THROW(RawImageReader::develop(dng, 96 * 64 - 1), RawImageReader::Error);
    EXPECT_NO_THROW(RawImageReader::readSize(dng, 96 * 64));
}

TEST(RawImageReader, KnowsTheRawExtensionsInAnyLetterCase) {
    // Cr2, DNG and the lower-case names together show the match ignores letter case.
    for (const char* extension : {"dng", "DNG", "raw", "Cr2", "nef", "arw", "orf", "rw2", "raf"}) {
        EXPECT_TRUE(RawImageReader::handlesExtension(extension)) << extension;
    }
    // Common non-raw extensions and a raw extension with an extra letter are rejected, so the
    // whole extension must match.
    for (const char* extension : {"tif", "tiff", "jpg", "", "dngx"}) {
        EXPECT_FALSE(RawImageReader::handlesExtension(extension)) << extension;
    }
}
