/*
 * Checks ExifStripperService on real files. It must drop camera, time, place, profile and XMP data
 * and write turned photos upright with sRGB colours. It must pick the written format from the
 * source type and the destination, clamp quality, keep one frame of an animation and create
 * missing folders. It must also refuse unreadable, damaged, missing or self-overwriting sources.
 * Written files are read back with libvips, and the loader libvips picks tells the real format
 * regardless of the file's extension.
 */
#include "QuilConvertCore/Metadata/ExifStripperService.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/RawFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using quilconvert::ExifStripperService;
using quilconvert::ImageFileType;
using quiltest::Quadrant;
using quiltest::quadrantColour;

namespace {

// Returns the name of the libvips loader that opens the file (such as "jpegload"), which shows the
// format actually written.
std::string loaderOf(const fs::path& path) {
    return vips::VImage::new_from_file(path.c_str()).get_string("vips-loader");
}

} // namespace

TEST(ExifStripperService, RemovesCameraTimeAndPlace) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg", {.cameraExif = true, .gps = true});
    quiltest::makeImage(dir / "photo.webp", {.cameraExif = true, .gps = true});
    quiltest::makeImage(dir / "photo.tiff", {.cameraExif = true, .gps = true});
    quiltest::makeHeicPhoto(dir / "phone.heic", 64, 48);
    for (const char* source : {"photo.jpg", "photo.webp", "photo.tiff", "phone.heic"}) {
        SCOPED_TRACE(source);
        // The precondition is that each source really carries EXIF or GPS data, so the later false
        // result shows the stripper's work.
        ASSERT_TRUE(quilconvert::MediaInspectorService().inspectImage(dir / source).hasExifOrGPS);
        const fs::path clean = dir / (std::string("clean-") + source);
        // The call returns the destination path it wrote.
        EXPECT_EQ(ExifStripperService().stripMetadata(dir / source, clean, 0.9), clean);
        EXPECT_FALSE(quilconvert::MediaInspectorService().inspectImage(clean).hasExifOrGPS);
        // Every EXIF key left must sit in the main image directory (rfind at position 0 is a
        // prefix test), and none may name the camera make.
        for (const auto& [key, value] : quiltest::readExif(clean)) {
            // A TIFF's own structure tags read as main-directory tags; nothing else may be there.
            EXPECT_EQ(key.rfind("Exif.Image.", 0), 0u) << key;
            EXPECT_EQ(key.find("Make"), std::string::npos) << key;
        }
        vips::VImage written = vips::VImage::new_from_file(clean.c_str());
        // get_typeof gives 0 when the field is absent, so these two lines show no ICC profile and
        // no XMP packet were written.
        EXPECT_EQ(written.get_typeof(VIPS_META_ICC_NAME), 0u);
        EXPECT_EQ(written.get_typeof(VIPS_META_XMP_NAME), 0u);
    }
}

TEST(ExifStripperService, WritesSidewaysPhotosUpright) {
    quiltest::TempDir dir;
    // Orientation 6 marks pixels stored turned, so the upright copy swaps the stored width and
    // height.
    quiltest::makeImage(dir / "turned.jpg", {.width = 64, .height = 48, .orientation = 6, .cameraExif = true});
    ExifStripperService().stripMetadata(dir / "turned.jpg", dir / "clean.jpg", 1.0);
    vips::VImage stored = vips::VImage::new_from_file((dir / "turned.jpg").c_str());
    vips::VImage clean = vips::VImage::new_from_file((dir / "clean.jpg").c_str());
    EXPECT_EQ(clean.width(), stored.height());
    EXPECT_EQ(clean.height(), stored.width());
    // The orientation tag must be gone; a turn applied twice would otherwise show.
    EXPECT_EQ(clean.get_typeof(VIPS_META_ORIENTATION), 0u);
    // Quadrant colours sampled near the top-left and top-right corners show the turn went the
    // right way, not just that the sides swapped.
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(dir / "clean.jpg", 8, 8), quadrantColour(Quadrant::topLeft, false)));
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(dir / "clean.jpg", 56, 8), quadrantColour(Quadrant::topRight, false)));
}

TEST(ExifStripperService, KeepsColoursWhileDroppingTheProfile) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "wide-gamut.jpg", {.iccProfile = "p3"});
    ASSERT_NE(vips::VImage::new_from_file((dir / "wide-gamut.jpg").c_str()).get_typeof(VIPS_META_ICC_NAME), 0u);
    ExifStripperService().stripMetadata(dir / "wide-gamut.jpg", dir / "clean.jpg", 1.0);
    // The profile is gone and the pixels are sRGB again: red is red, not the P3 numbers of red.
    EXPECT_EQ(vips::VImage::new_from_file((dir / "clean.jpg").c_str()).get_typeof(VIPS_META_ICC_NAME), 0u);
    // With a tolerance of 12, the clean pixel reads as pure red while the raw stored P3 pixel does
    // not. This shows the pixels were converted before the profile was dropped.
    EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(dir / "clean.jpg", 8, 8), {255, 0, 0, 255}, 12));
    EXPECT_FALSE(quiltest::nearColour(quiltest::pixelAt(dir / "wide-gamut.jpg", 8, 8), {255, 0, 0, 255}, 12));
}

TEST(ExifStripperService, ChoosesTheTypeItWritesWithoutRenaming) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg");
    quiltest::makeImage(dir / "scan.bmp");
    quiltest::makeDng(dir / "raw.dng", 64, 48);
    struct Case {
        const char* source;
        const char* destination;
        const char* loader;
    };
    // Each case names the loader expected when the written file is read back. A JPEG stays JPEG
    // behind a ".png" name, and a BMP stays BMP (read through ImageMagick). A DNG, which cannot be
    // written, takes the destination's type if it is PNG or TIFF, and JPEG for an unknown
    // extension or for ".dng".
    for (const Case& c : std::vector<Case>{
             {"photo.jpg", "photo-copy.png", "jpegload"},
             {"scan.bmp", "scan-copy.png", "magickload"},
             // No writer for camera raw: the destination's type where it names one, else JPEG.
             {"raw.dng", "raw.png", "pngload"},
             {"raw.dng", "raw.tif", "tiffload"},
             {"raw.dng", "raw.xyz", "jpegload"},
             {"raw.dng", "raw-copy.dng", "jpegload"},
         }) {
        SCOPED_TRACE(c.destination);
        ExifStripperService().stripMetadata(dir / c.source, dir / c.destination, 0.9);
        EXPECT_TRUE(fs::exists(dir / c.destination));
        EXPECT_EQ(loaderOf(dir / c.destination), c.loader);
    }
}

TEST(ExifStripperService, ResolvesTheWrittenType) {
    struct Case {
        std::optional<ImageFileType> preferred;
        const char* extension;
        ImageFileType expected;
    };
    // Traced from the rows, resolvedWritableType keeps the preferred type when libvips can write
    // it (jpeg, webp, bmp, avif, jp2). Otherwise it uses the extension's type if that is writable
    // (ico → tiff, dng → bmp). Failing both, or with no extension, it gives JPEG.
    for (const Case& c : std::vector<Case>{
             {ImageFileType::jpeg, "png", ImageFileType::jpeg},
             {ImageFileType::webp, "jpg", ImageFileType::webp},
             // The source's own type wherever libvips writes it.
             {ImageFileType::bmp, "PNG", ImageFileType::bmp},
             {ImageFileType::avif, "jpg", ImageFileType::avif},
             {ImageFileType::jp2, "heif", ImageFileType::jp2},
             {ImageFileType::ico, "tiff", ImageFileType::tiff},
             {ImageFileType::dng, "bmp", ImageFileType::bmp},
             {ImageFileType::raw, "raw", ImageFileType::jpeg},
             {ImageFileType::dng, "dng", ImageFileType::jpeg},
             {std::nullopt, "gif", ImageFileType::gif},
             {std::nullopt, "", ImageFileType::jpeg},
         }) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(ExifStripperService::resolvedWritableType(c.preferred, c.extension), c.expected);
    }
}

TEST(ExifStripperService, ClampsQuality) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg", {.width = 96, .height = 64});
    auto encode = [&](double quality) {
        ExifStripperService().stripMetadata(dir / "photo.jpg", dir / "q.jpg", quality);
        return quiltest::readFile(dir / "q.jpg");
    };
    // Quality is held to 0.1–1.0: 0 gives the same bytes as 0.1, and 5 the same as 1.0. The last
    // check shows quality does change the output, so the equal results prove clamping.
    EXPECT_EQ(encode(0), encode(0.1));
    EXPECT_EQ(encode(5), encode(1.0));
    EXPECT_NE(encode(0.1), encode(1.0));
}

TEST(ExifStripperService, KeepsTheFirstImageOfAnAnimation) {
    // libvips is started here because the GIF comes from ffmpeg, not a fixture helper, and is
    // opened directly below before any service call.
    quilconvert::VipsRuntime::ensureStarted();
    quiltest::TempDir dir;
    // One second of test pattern at 5 frames a second gives a multi-frame 32x24 GIF.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=32x24:rate=5:duration=1", (dir / "moving.gif").string()}),
              0);
    ASSERT_GT(vips::VImage::new_from_file((dir / "moving.gif").c_str()).get_int("n-pages"), 1);
    ExifStripperService().stripMetadata(dir / "moving.gif", dir / "still.gif", 0.9);
    vips::VImage still = vips::VImage::new_from_file((dir / "still.gif").c_str());
    // Only one page is written, at the frame's own size.
    EXPECT_EQ(still.get_int("n-pages"), 1);
    EXPECT_EQ(still.width(), 32);
    EXPECT_EQ(still.height(), 24);
}

TEST(ExifStripperService, CreatesTheDestinationFolders) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.png");
    const fs::path nested = dir / "a" / "b" / "c" / "clean.png";
    // Folders a, b and c do not exist beforehand; the call must create them and return the nested
    // path.
    EXPECT_EQ(ExifStripperService().stripMetadata(dir / "photo.png", nested, 0.9), nested);
    EXPECT_EQ(loaderOf(nested), "pngload");
}

TEST(ExifStripperService, RefusesBadSourcesAndItsOwnSource) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "notes.jpg", "not a picture");
    quiltest::makeImage(dir / "photo.jpg", {.cameraExif = true});
    const std::string original = quiltest::readFile(dir / "photo.jpg");
    // Several tiles wide: libvips 8.14 can lose the decoder's error on a picture of a single tile
    // and write it black.
    quiltest::makeDamagedJpeg(dir / "damaged.jpg", {.width = 320, .height = 240});
    // A text file is reported as not a picture, while a real JPEG with broken data is reported as
    // corrupt.
    for (const std::string name : {"notes.jpg", "damaged.jpg"}) {
        SCOPED_TRACE(name);
        try {
            ExifStripperService().stripMetadata(dir / name, dir / "clean.jpg", 0.9);
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::invalidImageSource(name, name == "damaged.jpg"
                                                                         ? ConversionError::ImageDamage::corrupt
                                                                         : ConversionError::ImageDamage::notAPicture));
        }
    }
    // Writing a file over itself is refused as an output write failure that names the file.
    try {
        ExifStripperService().stripMetadata(dir / "photo.jpg", dir / "photo.jpg", 0.9);
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::outputWriteFailed);
        EXPECT_NE(error.text().find("photo.jpg"), std::string::npos);
    }
    // After all three refusals the photo is unchanged, no clean.jpg exists, and the folder holds
    // only its three sources, so no partial or temporary file is left.
    EXPECT_EQ(quiltest::readFile(dir / "photo.jpg"), original);
    EXPECT_FALSE(fs::exists(dir / "clean.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// A source moved or deleted after it was chosen is told to be gone, not damaged: before it is
// opened, and after its header was read (libvips opens the file again by name for its pixels).
TEST(ExifStripperService, SaysASourceMovedAwayIsNoLongerThere) {
    quiltest::TempDir dir;
    // The missing kind has its own wording in both languages, separate from cut-off or corrupt.
    const ConversionError gone = ConversionError::invalidImageSource("photo.jpg", ConversionError::ImageDamage::missing);
    EXPECT_EQ(gone.description(quilkit::QuilLanguage::en),
              "Could not read image data: photo.jpg is not there; it may have been moved or deleted.");
    EXPECT_EQ(gone.description(quilkit::QuilLanguage::tr),
              "Görsel verisi okunamadı: photo.jpg orada değil; taşınmış veya silinmiş olabilir.");
    try {
        // Here the source never existed, so it fails before it is opened.
        ExifStripperService().stripMetadata(dir / "photo.jpg", dir / "clean.jpg", 0.9);
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, gone);
    }

    for (const std::string name : {"photo.jpg", "photo.png"}) {
        SCOPED_TRACE(name);
        quiltest::makeImage(dir / name, {.width = 320, .height = 240});
        // Here the header is read first and the file is deleted afterwards. The failure must then
        // come when the pixels are fetched, and the write callback must never run.
        const quilconvert::ImageSource image = quilconvert::ImageSource::open(dir / name);
        fs::remove(dir / name);
        bool written = false;
        try {
            image.writeUpright(image.displayedWidth(), image.displayedHeight(),
                               [&](const vips::VImage& picture, const quilimage::VipsDecodeWatch&) {
                                   picture.write_to_file((dir / "clean.png").c_str());
                                   written = true;
                               });
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::invalidImageSource(name, ConversionError::ImageDamage::missing));
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_FALSE(written);
    }
}
