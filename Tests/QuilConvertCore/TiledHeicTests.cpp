// HEICs as phones write them, a grid of tiles behind the primary picture: the converter decodes
// them itself, on the job's share of the cores, and must give exactly what libheif gives for the
// whole picture (through libvips' loader, the reference), turned as libheif turns it, with the
// file's profile and metadata kept or stripped as for any other picture.

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilImageCore/HeifImageReader.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TiledHeic.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionOptions;
using quilconvert::NativeImageEngine;
using quilconvert::TargetFormat;
using vips::VImage;

namespace {

ConversionOptions options(TargetFormat target, bool strip, std::optional<int> maxDimension = {}) {
    return ConversionOptions{.targetFormat = target,
                             .quality = 0.9,
                             .maxDimension = maxDimension,
                             .stripMetadata = strip,
                             .audioBitrateKbps = 128,
                             .gifFPS = 12,
                             .overwriteExisting = true};
}

// An upright picture whose every region differs: red grows to the right, green downwards, blue
// is fine grain, so a turned, mirrored or misplaced tile shows. The grain is the same on every run,
// so a failure comes back when the test is run again.
VImage uprightPicture(int width, int height) {
    const VImage xy = VImage::xyz(width, height);
    const VImage grain =
        VImage::gaussnoise(width, height, VImage::option()->set("sigma", 30)->set("mean", 128)->set("seed", 29));
    return VImage::bandjoin({xy[0] * (255.0 / width), xy[1] * (255.0 / height), grain})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// How the pixels are stored so that the turn for EXIF `orientation` shows them upright.
VImage storedFor(const VImage& upright, int orientation) {
    switch (orientation) {
    case 3: return upright.rot(VIPS_ANGLE_D180);
    case 6: return upright.rot(VIPS_ANGLE_D270);
    case 8: return upright.rot(VIPS_ANGLE_D90);
    default: return upright;
    }
}

// As storedFor, in 16 bits per sample when `tenBit` (the writer keeps the top ten bits).
VImage storedFor(const VImage& upright, int orientation, bool tenBit) {
    const VImage stored = storedFor(upright, orientation);
    return tenBit ? (stored.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT) : stored;
}

// What libheif decodes whole, through libvips' loader, at the converter's size and 8 bits.
VImage referenceOf(const fs::path& heic, int width, int height) {
    VImage image = VImage::thumbnail(heic.c_str(), width,
                                     VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
    if (image.interpretation() == VIPS_INTERPRETATION_RGB16) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return image.cast(VIPS_FORMAT_UCHAR);
}

double largestDifference(const VImage& a, const VImage& b) {
    return (a.cast(VIPS_FORMAT_INT) - b.cast(VIPS_FORMAT_INT)).abs().max();
}

std::vector<std::uint8_t> exifOf(const fs::path& jpeg) {
    const VImage image = VImage::new_from_file(jpeg.c_str());
    std::size_t length = 0;
    const auto* data = static_cast<const std::uint8_t*>(image.get_blob(VIPS_META_EXIF_NAME, &length));
    return {data, data + length};
}

const std::string xmpPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:creator><rdf:Seq><rdf:li>Quil Tester</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

} // namespace

TEST(TiledHeic, DecodesToTheSamePixelsAsTheWholePictureTurnedAsLibheifTurnsIt) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        int orientation;
        bool tenBit;
        std::optional<int> maxDimension;
        std::vector<std::uint8_t> icc;
    };
    // A profile libheif hands on untouched: the pixels stay as they were, the profile rides along.
    const VImage p3 = uprightPicture(8, 8).icc_transform("p3", VImage::option()->set("input_profile", "srgb"));
    std::size_t iccLength = 0;
    const auto* iccData = static_cast<const std::uint8_t*>(p3.get_blob(VIPS_META_ICC_NAME, &iccLength));
    const std::vector<std::uint8_t> icc(iccData, iccData + iccLength);
    const std::vector<Case> cases{
        {"upright", 1, false, std::nullopt, {}},
        {"turned-6-with-profile", 6, false, std::nullopt, icc},
        {"turned-3-shrunk", 3, false, 100, {}},
        {"turned-8-ten-bit", 8, true, std::nullopt, {}},
        {"ten-bit-shrunk", 1, true, 90, {}},
    };
    // 180 x 120 in tiles of 64: three columns and two rows, the last of each cut short.
    const VImage upright = uprightPicture(180, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VImage stored = storedFor(upright, c.orientation, c.tenBit);
        const fs::path heic = quiltest::makeTiledHeic(dir / (c.name + ".heic"), stored,
                                                      {.tileSize = 64, .orientation = c.orientation, .icc = c.icc});
        const quilconvert::ImageSource source = quilconvert::ImageSource::open(heic);
        ASSERT_EQ(source.displayedWidth(), 180);
        ASSERT_EQ(source.displayedHeight(), 120);

        const fs::path png = dir / (c.name + ".png");
        NativeImageEngine().convert(heic, png, options(TargetFormat::png, false, c.maxDimension));
        const VImage ours = VImage::new_from_file(png.c_str());
        const VImage reference = referenceOf(heic, ours.width(), ours.height());
        EXPECT_EQ(ours.width(), c.maxDimension ? *c.maxDimension : 180);
        EXPECT_EQ(largestDifference(ours, reference), 0.0);
        // Upright: near the picture it was made from, whatever the coding lost.
        const VImage expected = upright.thumbnail_image(ours.width(), VImage::option()->set("height", ours.height()));
        EXPECT_LT((ours.cast(VIPS_FORMAT_INT) - expected.cast(VIPS_FORMAT_INT)).abs().avg(), 12.0);
        EXPECT_EQ(ours.get_typeof(VIPS_META_ICC_NAME) != 0, !c.icc.empty());
    }
}

// A picture coded in one piece is decoded through the same reader as a grid (so that a stop need
// not wait for libheif): its pixels must be those libvips' own loader gives.
TEST(TiledHeic, APictureInOnePieceDecodesAsLibvipsLoaderDecodesIt) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        bool alpha;
        int bitDepth;
        std::optional<int> maxDimension;
    };
    const VImage upright = uprightPicture(180, 120);
    for (const Case& c : std::vector<Case>{{"plain", false, 8, std::nullopt},
                                           {"see-through", true, 8, std::nullopt},
                                           {"ten-bit", false, 10, std::nullopt},
                                           {"shrunk", false, 8, 100}}) {
        SCOPED_TRACE(c.name);
        const VImage stored = c.alpha ? upright.bandjoin(upright.extract_band(0)) : upright;
        const fs::path heic = dir / (c.name + ".heic");
        stored.heifsave(heic.c_str(), VImage::option()->set("Q", 90)->set("bitdepth", c.bitDepth));
        ASSERT_FALSE(quilimage::HeifImageReader::layoutOf(heic).tiled);

        const fs::path png = dir / (c.name + ".png");
        NativeImageEngine().convert(heic, png, options(TargetFormat::png, false, c.maxDimension));
        const VImage ours = VImage::new_from_file(png.c_str());
        EXPECT_EQ(ours.width(), c.maxDimension ? *c.maxDimension : 180);
        EXPECT_EQ(ours.bands(), c.alpha ? 4 : 3);
        EXPECT_EQ(largestDifference(ours, referenceOf(heic, ours.width(), ours.height())), 0.0);
    }
}

TEST(TiledHeic, KeepsOrStripsItsMetadataLikeAnyPhoto) {
    quiltest::TempDir dir;
    // The EXIF block a phone writes: camera, place, and orientation 6 beside the grid's own turn.
    quiltest::makeImage(dir / "camera.jpg", {.width = 8, .height = 8, .orientation = 6, .cameraExif = true, .gps = true});
    const VImage upright = uprightPicture(180, 120);
    const fs::path heic = quiltest::makeTiledHeic(
        dir / "phone.heic", storedFor(upright, 6),
        {.tileSize = 64, .orientation = 6, .exif = exifOf(dir / "camera.jpg"), .xmp = xmpPacket});
    for (const TargetFormat target : {TargetFormat::jpg, TargetFormat::png, TargetFormat::tiff}) {
        for (const bool strip : {false, true}) {
            const fs::path output = dir / ("out." + target.fileExtension());
            SCOPED_TRACE(output.filename().string() + (strip ? " stripped" : " kept"));
            NativeImageEngine().convert(heic, output, options(target, strip));
            const VImage ours = VImage::new_from_file(output.c_str());
            ASSERT_EQ(ours.width(), 180);
            ASSERT_EQ(ours.height(), 120);
            const auto exif = quiltest::readExif(output);
            const auto xmp = quiltest::readXmp(output);
            if (strip) {
                EXPECT_FALSE(quilconvert::MediaInspectorService().inspectImage(output).hasExifOrGPS);
                EXPECT_EQ(exif.count("Exif.Image.Make"), 0u);
                EXPECT_EQ(xmp.count("Xmp.dc.creator"), 0u);
            } else {
                EXPECT_EQ(exif.count("Exif.Image.Make") ? exif.at("Exif.Image.Make") : "", "QuilCam");
                EXPECT_EQ(exif.count("Exif.GPSInfo.GPSLatitude"), 1u);
                EXPECT_EQ(exif.count("Exif.Image.Orientation") ? exif.at("Exif.Image.Orientation") : "1", "1");
                EXPECT_EQ(xmp.count("Xmp.dc.creator"), 1u);
            }
            // Turned once, by the grid's own turn, never again by the EXIF tag.
            const VImage expected = upright.thumbnail_image(180, VImage::option()->set("height", 120));
            EXPECT_LT((ours.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_INT) -
                       expected.cast(VIPS_FORMAT_INT))
                          .abs()
                          .avg(),
                      12.0);
            fs::remove(output);
        }
    }
}

TEST(TiledHeic, MatchesLibheifWholeOnMirroredGridsAndEveryColourDescription) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        int orientation;
        bool tenBit;
        quiltest::TiledHeicOddity oddity;
    };
    const std::vector<Case> cases{
        {"mirrored", 1, false, quiltest::TiledHeicOddity::mirrored},
        {"turned-6-and-mirrored", 6, false, quiltest::TiledHeicOddity::mirrored},
        {"colour-on-tiles-only", 1, false, quiltest::TiledHeicOddity::colourOnTilesOnly},
        {"colour-on-tiles-only-ten-bit", 1, true, quiltest::TiledHeicOddity::colourOnTilesOnly},
        {"colour-on-grid-only", 1, false, quiltest::TiledHeicOddity::colourOnGridOnly},
        // Said alike by grid and tiles: decoded tile by tile like a plain grid.
        {"colour-described", 1, false, quiltest::TiledHeicOddity::describedColour},
        {"colour-described-ten-bit", 8, true, quiltest::TiledHeicOddity::describedColour},
    };
    const VImage upright = uprightPicture(180, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VImage stored = storedFor(upright, c.orientation, c.tenBit);
        const fs::path heic = quiltest::makeTiledHeic(dir / (c.name + ".heic"), stored,
                                                      {.tileSize = 64, .orientation = c.orientation, .oddity = c.oddity});
        const fs::path png = dir / (c.name + ".png");
        NativeImageEngine().convert(heic, png, options(TargetFormat::png, false));
        const VImage ours = VImage::new_from_file(png.c_str());
        ASSERT_EQ(ours.width(), 180);
        ASSERT_EQ(ours.height(), 120);
        EXPECT_EQ(largestDifference(ours, referenceOf(heic, 180, 120)), 0.0);
    }
}

TEST(TiledHeic, RefusesAGridMissingATileOrWhoseTileRunsPastTheEnd) {
    quiltest::TempDir dir;
    const VImage upright = uprightPicture(180, 120);
    for (const auto& [name, oddity] : std::vector<std::pair<std::string, quiltest::TiledHeicOddity>>{
             {"one-tile-short", quiltest::TiledHeicOddity::oneTileShort},
             {"last-tile-overruns", quiltest::TiledHeicOddity::lastTileOverruns}}) {
        SCOPED_TRACE(name);
        const fs::path heic =
            quiltest::makeTiledHeic(dir / (name + ".heic"), upright, {.tileSize = 64, .oddity = oddity});
        const fs::path png = dir / (name + ".png");
        try {
            NativeImageEngine().convert(heic, png, options(TargetFormat::png, false));
            ADD_FAILURE() << "converted";
        } catch (const quilconvert::ConversionError& error) {
            EXPECT_TRUE(error.imageDamage().has_value()) << error.what();
        }
        EXPECT_FALSE(fs::exists(png));
    }
}

// A phone's panorama may be wider than the 16384 px libheif takes by default; it is whole, and the
// pixel budget, not libheif's side limit, bounds what is read. Both ways in are tried: decoded
// tile by tile at full size, and shrunk on load.
TEST(TiledHeic, APanoramaWiderThanLibheifsOwnLimitConverts) {
    quiltest::TempDir dir;
    const VImage upright = uprightPicture(16896, 96);
    const fs::path heic = quiltest::makeTiledHeic(dir / "panorama.heic", upright, {.tileSize = 512, .quality = 50});
    const VImage reference = VImage::new_from_file(heic.c_str(), VImage::option()->set("unlimited", true));
    for (const std::optional<int> maxDimension : {std::optional<int>{}, std::optional<int>{4224}}) {
        SCOPED_TRACE(maxDimension.value_or(0));
        const fs::path png = dir / "panorama.png";
        NativeImageEngine().convert(heic, png, options(TargetFormat::png, false, maxDimension));
        const VImage written = VImage::new_from_file(png.c_str());
        const int width = maxDimension.value_or(16896);
        ASSERT_EQ(written.width(), width);
        ASSERT_EQ(written.height(), 96 * width / 16896);
        EXPECT_LE(largestDifference(written, reference.thumbnail_image(width, VImage::option()
                                                                           ->set("height", written.height())
                                                                           ->set("size", VIPS_SIZE_FORCE))
                                                   .cast(VIPS_FORMAT_UCHAR)),
                  48);
    }
}

TEST(TiledHeic, KeepsItsTiledAlphaPlaneWhereTheTargetHoldsOneAndShowsWhiteInAJPEG) {
    quiltest::TempDir dir;
    // The left third clear, the rest opaque; the clear part crosses the tiles' seams.
    const VImage picture = uprightPicture(180, 120);
    const VImage alpha = (VImage::xyz(180, 120)[0] < 60).ifthenelse(0, 255).cast(VIPS_FORMAT_UCHAR);
    const fs::path heic = quiltest::makeTiledHeic(dir / "clear.heic", picture.bandjoin(alpha), {.tileSize = 64});
    ASSERT_EQ(VImage::new_from_file(heic.c_str()).bands(), 4) << "libheif reads the alpha grid";
    struct Case {
        TargetFormat target;
        bool keepsAlpha;
    };
    for (const Case& c : std::vector<Case>{{TargetFormat::png, true},
                                           {TargetFormat::tiff, true},
                                           {TargetFormat::heic, true},
                                           {TargetFormat::gif, true},
                                           {TargetFormat::jpg, false}}) {
        const fs::path output = dir / ("out." + c.target.fileExtension());
        SCOPED_TRACE(output.filename().string());
        NativeImageEngine().convert(heic, output, options(c.target, false));
        const quiltest::Rgba clear = quiltest::pixelAt(output, 20, 60);
        const quiltest::Rgba opaque = quiltest::pixelAt(output, 150, 60);
        EXPECT_GE(opaque.a, 247);
        if (c.keepsAlpha) {
            EXPECT_LE(clear.a, 8);
        } else {
            EXPECT_TRUE(quiltest::nearColour(clear, {255, 255, 255, 255}, 12));
        }
        // The red that grows to the right is where it was, seams and all. A GIF dithers its 256
        // colours into the grain, which moves a single pixel's red by up to about 30 either way; the
        // mean of a few pixels around it is steady, while a misplaced tile moves it by 90.
        const double red = VImage::new_from_file(output.c_str()).extract_area(148, 58, 5, 5)[0].avg();
        EXPECT_NEAR(red, 150 * 255 / 180, 16);
    }
}

// A grid's thumbnails are looked up only where its metadata refers one to it: libheif's reading of
// a grid of thousands of tiles, which lists them, takes seconds.
TEST(TiledHeic, ItsLayoutNamesAThumbnailOnlyWhereTheGridHasOne) {
    quiltest::TempDir dir;
    const VImage upright = uprightPicture(180, 120);
    for (const bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "with a thumbnail" : "without");
        const fs::path heic = quiltest::makeTiledHeic(dir / (thumbnail ? "thumbnail.heic" : "plain.heic"), upright,
                                                      {.tileSize = 64, .thumbnail = thumbnail});
        const quilimage::HeifImageReader::Layout layout = quilimage::HeifImageReader::layoutOf(heic);
        EXPECT_TRUE(layout.tiled);
        EXPECT_EQ(layout.thumbnailWidth, thumbnail ? 64 : 0);
        EXPECT_EQ(layout.thumbnailHeight, thumbnail ? 64 : 0);
    }
}

namespace {

std::string bigEndianBytes(std::uint64_t value, int count) {
    std::string bytes;
    for (int i = count - 1; i >= 0; --i) {
        bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    return bytes;
}

// `file` (a HEIC whose boxes have 32-bit sizes) with its metadata box's `type` child's contents
// replaced by `contents`.
std::string withMetaChild(const std::string& file, std::string_view type, const std::string& contents) {
    const auto sizeAt = [](std::string_view bytes, std::size_t at) {
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        return static_cast<std::size_t>(size);
    };
    for (std::size_t at = 0; at + 8 <= file.size(); at += sizeAt(file, at)) {
        if (std::string_view(file).substr(at + 4, 4) != "meta") continue;
        const std::string_view meta = std::string_view(file).substr(at + 8, sizeAt(file, at) - 8);
        std::string children(meta.substr(0, 4)); // version and flags
        for (std::size_t child = 4; child + 8 <= meta.size(); child += sizeAt(meta, child)) {
            if (meta.substr(child + 4, 4) == type) {
                children += bigEndianBytes(8 + contents.size(), 4) + std::string(type) + contents;
            } else {
                children += meta.substr(child, sizeAt(meta, child));
            }
        }
        return file.substr(0, at) + bigEndianBytes(8 + children.size(), 4) + "meta" + children +
               file.substr(at + sizeAt(file, at));
    }
    ADD_FAILURE() << "no metadata box";
    return file;
}

} // namespace

// An iloc box whose offsets and lengths take no bytes states 65535 extents for each item at no
// cost: a few megabytes of it list tens of billions. Reading where the grid's tiles lie stops
// early, and libheif, which takes 32 extents an item, refuses the file.
TEST(TiledHeic, AnItemLocationBoxListingBillionsOfExtentsIsRefusedAtOnce) {
    quiltest::TempDir dir;
    const fs::path plain = quiltest::makeTiledHeic(dir / "plain.heic", uprightPicture(180, 120), {.tileSize = 64});
    // version 2, all field sizes 0, 400000 items of 65535 extents each
    constexpr std::uint32_t items = 400000;
    std::string iloc = std::string("\x02\0\0\0\0\0", 6) + bigEndianBytes(items, 4);
    for (std::uint32_t item = 0; item < items; ++item) {
        iloc += bigEndianBytes(item + 1, 4) + std::string(4, '\0') + "\xFF\xFF";
    }
    const fs::path crafted = dir / "crafted.heic";
    quiltest::writeFile(crafted, withMetaChild(quiltest::readFile(plain), "iloc", iloc));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(quilimage::HeifImageReader::decodePrimary(crafted, 2), quilimage::HeifImageReader::Error);
    // A few milliseconds once bounded; unbounded, the walk took minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Hundreds of thousands of items, as a metadata box of a few megabytes lists them: each is looked
// up by its id, not searched for among all the others, which took minutes.
TEST(TiledHeic, AMetadataBoxListingHundredsOfThousandsOfItemsIsReadAtOnce) {
    quiltest::TempDir dir;
    const fs::path plain = quiltest::makeTiledHeic(dir / "plain.heic", uprightPicture(180, 120), {.tileSize = 64});
    // version 1, 600000 infe boxes of version 3: four-byte ids, hvc1 pictures
    constexpr std::uint32_t items = 600000;
    std::string iinf = std::string("\x01\0\0\0", 4) + bigEndianBytes(items, 4);
    for (std::uint32_t item = 0; item < items; ++item) {
        iinf += bigEndianBytes(22, 4) + "infe" + std::string("\x03\0\0\0", 4) + bigEndianBytes(item + 100000, 4) +
                std::string(2, '\0') + "hvc1";
    }
    const fs::path crafted = dir / "crafted.heic";
    quiltest::writeFile(crafted, withMetaChild(quiltest::readFile(plain), "iinf", iinf));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(quilimage::HeifImageReader::decodePrimary(crafted, 2), quilimage::HeifImageReader::Error);
    // A few seconds once looked up by id (libheif reads the items too); searched, many minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}
