#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilImageCore/RawImageReader.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/MediaConversion.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/RawFixtures.hpp"
#include "Support/StderrCapture.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <cstring>
#include <map>
#include <memory>
#include <stop_token>
#include <sys/stat.h>
#include <string_view>
#include <thread>
#include <tuple>
#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::MediaKind;
using quilconvert::NativeImageEngine;
using quilconvert::TargetFormat;
using quiltest::Quadrant;
using quiltest::quadrantColour;

namespace {

ConversionOptions options(TargetFormat target, bool strip = false, std::optional<int> maxDimension = {},
                          double quality = 0.9) {
    return ConversionOptions{.targetFormat = target,
                             .quality = quality,
                             .maxDimension = maxDimension,
                             .stripMetadata = strip,
                             .audioBitrateKbps = 128,
                             .gifFPS = 12,
                             .overwriteExisting = false};
}

struct Dimensions {
    int width, height;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

Dimensions sizeOf(const fs::path& path) {
    vips::VImage image = vips::VImage::new_from_file(path.c_str());
    return {image.width(), image.height()};
}

std::string loaderOf(const fs::path& path) {
    vips::VImage image = vips::VImage::new_from_file(path.c_str());
    return image.get_string("vips-loader");
}

// The four quadrant colours of an upright output, checked near their centres.
void expectUpright(const fs::path& path, bool alpha, int tolerance = 40) {
    const auto [width, height] = sizeOf(path);
    struct Probe {
        int x, y;
        Quadrant quadrant;
    };
    for (const Probe& probe : {Probe{width / 4, height / 4, Quadrant::topLeft},
                               Probe{3 * width / 4, height / 4, Quadrant::topRight},
                               Probe{width / 4, 3 * height / 4, Quadrant::bottomLeft},
                               Probe{3 * width / 4, 3 * height / 4, Quadrant::bottomRight}}) {
        SCOPED_TRACE(::testing::Message() << "at " << probe.x << "," << probe.y);
        const quiltest::Rgba actual = quiltest::pixelAt(path, probe.x, probe.y);
        const quiltest::Rgba expected = quadrantColour(probe.quadrant, alpha);
        if (expected.a == 0) {
            EXPECT_EQ(actual.a, 0);
        } else {
            EXPECT_TRUE(quiltest::nearColour(actual, expected, tolerance))
                << actual.r << "," << actual.g << "," << actual.b << "," << actual.a;
        }
    }
}

// A lossless animated WebP of `frames` frames of 2 x 2 px, each lighter than the one before.
void writeTinyAnimatedWebP(const fs::path& path, int frames) {
    vips::VImage strip = (vips::VImage::xyz(2, 2 * frames)[1] * 60).cast(VIPS_FORMAT_UCHAR).bandjoin(
                             std::vector<double>{0, 255}).copy();
    strip.set("page-height", 2);
    strip.webpsave(path.c_str(), vips::VImage::option()->set("lossless", true));
}

} // namespace

TEST(ScaledDimensions, KeepsAspectAndNeverReachesZero) {
    struct Case {
        int w, h;
        std::optional<int> limit;
        int ew, eh;
    };
    for (const Case& c : std::vector<Case>{
             {4000, 3000, 1920, 1920, 1440},
             {3000, 4000, 1920, 1440, 1920},
             {5000, 3, 100, 100, 1},
             {3, 5000, 100, 1, 100},
             {1200, 800, 1920, 1200, 800},
             {1200, 800, 1200, 1200, 800},
             {1200, 800, std::nullopt, 1200, 800},
             {1200, 800, 0, 1200, 800},
             {1200, 800, -5, 1200, 800},
             {1001, 1000, 1000, 1000, 999},
             {3, 2, 2, 2, 1},  // 1.333... rounds to 1
             {4, 3, 2, 2, 2},  // 1.5 rounds half away from zero
         }) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(NativeImageEngine::scaledDimensions(c.w, c.h, c.limit), (NativeImageEngine::Size{c.ew, c.eh}));
    }
}

TEST(NativeImageEngine, WritesEveryImageFormatAtTheScaledSize) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "wide.png", {.width = 120, .height = 80});
    quiltest::makeImage(dir / "strip.png", {.width = 500, .height = 3});
    struct Case {
        const char* source;
        TargetFormat target;
        std::optional<int> limit;
        Dimensions expected;
        const char* loader;
    };
    for (const Case& c : std::vector<Case>{
             {"wide.png", TargetFormat::jpg, 192, {120, 80}, "jpegload"},
             {"wide.png", TargetFormat::png, std::nullopt, {120, 80}, "pngload"},
             {"wide.png", TargetFormat::heic, 120, {120, 80}, "heifload"},
             {"wide.png", TargetFormat::tiff, 50, {50, 33}, "tiffload"},
             {"wide.png", TargetFormat::gif, 60, {60, 40}, "gifload"},
             {"strip.png", TargetFormat::png, 100, {100, 1}, "pngload"},
         }) {
        const fs::path output = dir / ("out-" + c.target.rawValue() + "." + c.target.fileExtension());
        SCOPED_TRACE(output.filename().string());
        for (bool strip : {false, true}) {
            EXPECT_EQ(NativeImageEngine().convert(dir / c.source, output, options(c.target, strip, c.limit)), output);
            EXPECT_EQ(sizeOf(output), c.expected);
            EXPECT_EQ(loaderOf(output), c.loader);
        }
        if (std::string(c.source) == "wide.png") {
            expectUpright(output, false, c.target == TargetFormat::gif ? 60 : 40);
        }
    }
}

TEST(NativeImageEngine, ReportsFiveProgressStepsInOrder) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg");
    std::vector<double> seen;
    NativeImageEngine().convert(dir / "photo.jpg", dir / "photo.png", options(TargetFormat::png),
                                [&](double fraction) { seen.push_back(fraction); });
    EXPECT_EQ(seen, (std::vector<double>{0.1, 0.35, 0.65, 0.85, 1.0}));
}

TEST(NativeImageEngine, TurnsRotatedPhotosUprightAndResetsTheirOrientation) {
    quiltest::TempDir dir;
    for (int orientation : {3, 6, 8}) {
        quiltest::makeImage(dir / ("turned-" + std::to_string(orientation) + ".jpg"),
                            {.width = 64, .height = 48, .orientation = orientation, .cameraExif = true, .gps = true});
    }
    quiltest::makeHeicPhoto(dir / "phone.heic", 64, 48);
    for (const std::string source : {"turned-3.jpg", "turned-6.jpg", "turned-8.jpg", "phone.heic"}) {
        for (TargetFormat target : {TargetFormat::jpg, TargetFormat::png, TargetFormat::heic, TargetFormat::tiff}) {
            const fs::path output = dir / ("upright." + target.fileExtension());
            SCOPED_TRACE(source + " -> " + output.filename().string());
            NativeImageEngine().convert(dir / source, output, options(target));
            EXPECT_EQ(sizeOf(output), (Dimensions{64, 48}));
            expectUpright(output, false);
            const auto exif = quiltest::readExif(output);
            EXPECT_EQ(exif.count("Exif.Image.Orientation") ? exif.at("Exif.Image.Orientation") : "1", "1");
            EXPECT_EQ(exif.count("Exif.Image.Make") ? exif.at("Exif.Image.Make") : "", "QuilCam");
            EXPECT_EQ(exif.count("Exif.Photo.DateTimeOriginal"), 1u);
            EXPECT_EQ(exif.count("Exif.GPSInfo.GPSLatitude"), 1u);
            EXPECT_TRUE(quilconvert::MediaInspectorService().inspectImage(output).hasExifOrGPS);
        }
    }
}

TEST(NativeImageEngine, StrippedOutputsCarryNoMetadataButKeepTheirLook) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "turned.jpg",
                        {.width = 64, .height = 48, .orientation = 6, .cameraExif = true, .gps = true});
    quiltest::makeImage(dir / "wide-gamut.png", {.width = 64, .height = 48, .iccProfile = "p3"});
    for (const std::string source : {"turned.jpg", "wide-gamut.png"}) {
        for (TargetFormat target :
             {TargetFormat::jpg, TargetFormat::png, TargetFormat::heic, TargetFormat::tiff, TargetFormat::gif}) {
            const fs::path output = dir / ("clean." + target.fileExtension());
            SCOPED_TRACE(source + " -> " + output.filename().string());
            NativeImageEngine().convert(dir / source, output, options(target, true));
            EXPECT_EQ(sizeOf(output), (Dimensions{64, 48}));
            expectUpright(output, false, target == TargetFormat::gif ? 60 : 40);
            EXPECT_FALSE(quilconvert::MediaInspectorService().inspectImage(output).hasExifOrGPS);
            // A TIFF's own structure tags read as EXIF main-directory tags; nothing else may be there.
            for (const auto& [key, value] : quiltest::readExif(output)) {
                EXPECT_TRUE(target == TargetFormat::tiff && key.rfind("Exif.Image.", 0) == 0) << key << "=" << value;
                EXPECT_NE(key, "Exif.Image.Make");
                EXPECT_NE(key, "Exif.Image.Software");
            }
            vips::VImage written = vips::VImage::new_from_file(output.c_str());
            for (const char* field : {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_ICC_NAME}) {
                EXPECT_EQ(written.get_typeof(field), 0u) << field;
            }
            if (written.get_typeof(VIPS_META_ORIENTATION)) {
                EXPECT_EQ(written.get_int(VIPS_META_ORIENTATION), 1);
            }
        }
    }
}

TEST(NativeImageEngine, KeepingMetadataAddsNone) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "plain.png", {.width = 64, .height = 48});
    for (TargetFormat target : {TargetFormat::jpg, TargetFormat::png, TargetFormat::tiff, TargetFormat::gif}) {
        const fs::path output = dir / ("kept." + target.fileExtension());
        SCOPED_TRACE(output.filename().string());
        NativeImageEngine().convert(dir / "plain.png", output, options(target));
        EXPECT_FALSE(quilconvert::MediaInspectorService().inspectImage(output).hasExifOrGPS);
    }
}

TEST(NativeImageEngine, MakesTransparencyWhiteForJpegOnly) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "cutout.png", {.width = 64, .height = 48, .alpha = true});
    for (bool strip : {false, true}) {
        for (TargetFormat target :
             {TargetFormat::jpg, TargetFormat::png, TargetFormat::heic, TargetFormat::tiff, TargetFormat::gif}) {
            const fs::path output = dir / ("cutout-out." + target.fileExtension());
            SCOPED_TRACE(output.filename().string() + (strip ? " stripped" : " kept"));
            NativeImageEngine().convert(dir / "cutout.png", output, options(target, strip));
            const quiltest::Rgba corner = quiltest::pixelAt(output, 56, 40);
            if (target == TargetFormat::jpg) {
                EXPECT_TRUE(quiltest::nearColour(corner, {255, 255, 255, 255}, 8));
            } else {
                EXPECT_EQ(corner.a, 0);
                EXPECT_TRUE(quiltest::nearColour(quiltest::pixelAt(output, 8, 8), {255, 0, 0, 255}));
            }
        }
    }
}

TEST(NativeImageEngine, ClampsQuality) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.png", {.width = 96, .height = 64});
    auto encode = [&](double quality, bool strip) {
        const fs::path output = dir / "q.jpg";
        NativeImageEngine().convert(dir / "photo.png", output, options(TargetFormat::jpg, strip, {}, quality));
        return quiltest::readFile(output);
    };
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "stripped" : "kept");
        EXPECT_EQ(encode(0.05, strip), encode(0.1, strip));
        EXPECT_EQ(encode(1.5, strip), encode(1.0, strip));
        EXPECT_NE(encode(0.1, strip), encode(1.0, strip));
    }
}

TEST(NativeImageEngine, RefusesTargetsThatAreNotImagesBeforeReading) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg");
    std::vector<double> seen;
    for (TargetFormat target : {TargetFormat::mp4H264, TargetFormat::wav, TargetFormat::webpFFmpeg}) {
        SCOPED_TRACE(target.rawValue());
        try {
            NativeImageEngine().convert(dir / "photo.jpg", dir / "photo.out", options(target),
                                        [&](double fraction) { seen.push_back(fraction); });
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::incompatibleFormat(MediaKind::image, target));
        }
    }
    EXPECT_EQ(seen, (std::vector<double>{0.1, 0.1, 0.1}));
    EXPECT_EQ(quiltest::folderEntries(dir.path()), std::vector<std::string>{"photo.jpg"});
}

TEST(NativeImageEngine, UnreadableSourcesFailWithTheirNameAndLeaveNothing) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "notes.jpg", "shopping list\n");
    quiltest::writeFile(dir / "drawing.bmp", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
    // A small JPEG whose frame header claims 30000 x 30000 pixels: the decoder would happily
    // fill 900 megapixels from it, so it must be refused before decoding.
    quiltest::makeImage(dir / "small.jpg", {.width = 16, .height = 16});
    std::string huge = quiltest::readFile(dir / "small.jpg");
    fs::remove(dir / "small.jpg");
    const std::size_t frame = huge.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    huge.replace(frame + 5, 4, "\x75\x30\x75\x30");
    quiltest::writeFile(dir / "huge.jpg", huge);
    // Its header reads; its pixels fail only once they are decoded for the write.
    // Several tiles wide: libvips 8.14 can lose the decoder's error on a picture of a single tile
    // and write it black.
    quiltest::makeDamagedJpeg(dir / "damaged.jpg", {.width = 320, .height = 240});
    quiltest::writeFile(dir / "out.png", "an earlier output");
    // Nobody writes into this pipe: reading it must not wait for a writer.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    for (const bool strip : {false, true}) {
        for (const std::string name : {"notes.jpg", "drawing.bmp", "huge.jpg", "damaged.jpg", "missing.png", "pipe.png"}) {
            SCOPED_TRACE(::testing::Message() << name << (strip ? " stripped" : " kept"));
            try {
                NativeImageEngine().convert(dir / name, dir / "out.png", options(TargetFormat::png, strip));
                ADD_FAILURE() << "no error";
            } catch (const ConversionError& error) {
                using Damage = ConversionError::ImageDamage;
                // text that starts as no picture at all is said to be none, and so is a
                // document only a reader not used here would draw
                const std::map<std::string, Damage> said{{"damaged.jpg", Damage::corrupt},
                                                         {"huge.jpg", Damage::tooLarge},
                                                         {"pipe.png", Damage::notAFile},
                                                         {"missing.png", Damage::missing},
                                                         {"notes.jpg", Damage::notAPicture},
                                                         {"drawing.bmp", Damage::notAPicture}};
                EXPECT_EQ(error, said.contains(name) ? ConversionError::invalidImageSource(name, said.at(name))
                                                     : ConversionError::invalidImageSource(name));
            }
        }
    }
    EXPECT_EQ(quiltest::readFile(dir / "out.png"), "an earlier output");
    EXPECT_EQ(quiltest::folderEntries(dir.path()),
              (std::vector<std::string>{"damaged.jpg", "drawing.bmp", "huge.jpg", "notes.jpg", "out.png", "pipe.png"}));
}

TEST(NativeImageEngine, ReadsBmpThroughImageMagick) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "scan.bmp", {.width = 64, .height = 48});
    NativeImageEngine().convert(dir / "scan.bmp", dir / "scan.png", options(TargetFormat::png));
    expectUpright(dir / "scan.png", false, 2);
}

TEST(NativeImageEngine, CancellationLeavesNothingBehind) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg");
    for (double stopAfter : {0.0, 0.1, 0.35, 0.65}) {
        SCOPED_TRACE(stopAfter);
        std::stop_source stop;
        if (stopAfter == 0.0) {
            stop.request_stop();
        }
        std::vector<double> seen;
        EXPECT_THROW(NativeImageEngine().convert(dir / "photo.jpg", dir / "photo.heic", options(TargetFormat::heic),
                                                 [&](double fraction) {
                                                     seen.push_back(fraction);
                                                     if (fraction == stopAfter) {
                                                         stop.request_stop();
                                                     }
                                                 },
                                                 stop.get_token()),
                     quilkit::CancellationError);
        EXPECT_EQ(seen.empty() ? 0.0 : seen.back(), stopAfter);
        EXPECT_EQ(quiltest::folderEntries(dir.path()), std::vector<std::string>{"photo.jpg"});
    }
}

TEST(NativeImageEngine, NeverTouchesTheSource) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg", {.orientation = 6, .cameraExif = true, .gps = true});
    const std::string original = quiltest::readFile(dir / "photo.jpg");
    const auto modified = fs::last_write_time(dir / "photo.jpg");
    NativeImageEngine().convert(dir / "photo.jpg", dir / "copy.jpg", options(TargetFormat::jpg));
    NativeImageEngine().convert(dir / "photo.jpg", dir / "clean.jpg", options(TargetFormat::jpg, true, 32));
    for (const fs::path& sameFile : {dir / "photo.jpg", dir / "sub" / ".." / "photo.jpg"}) {
        SCOPED_TRACE(sameFile.string());
        try {
            NativeImageEngine().convert(dir / "photo.jpg", sameFile, options(TargetFormat::jpg, true));
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::outputWriteFailed);
        }
    }
    EXPECT_EQ(quiltest::readFile(dir / "photo.jpg"), original);
    EXPECT_EQ(fs::last_write_time(dir / "photo.jpg"), modified);
    EXPECT_EQ(quiltest::folderEntries(dir.path()), (std::vector<std::string>{"clean.jpg", "copy.jpg", "photo.jpg"}));
}

TEST(NativeImageEngine, ReplacesAnEarlierOutputAndCreatesMissingFolders) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.png");
    quiltest::writeFile(dir / "out.jpg", "an earlier output");
    NativeImageEngine().convert(dir / "photo.png", dir / "out.jpg", options(TargetFormat::jpg));
    EXPECT_EQ(loaderOf(dir / "out.jpg"), "jpegload");
    for (bool strip : {false, true}) {
        const fs::path nested = dir / (strip ? "a" : "b") / "c" / "out.tiff";
        NativeImageEngine().convert(dir / "photo.png", nested, options(TargetFormat::tiff, strip));
        EXPECT_EQ(loaderOf(nested), "tiffload");
    }
}

TEST(NativeImageEngine, KeepsStandardErrorQuiet) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "photo.jpg", {.width = 256, .height = 192});
    const std::string jpeg = quiltest::readFile(dir / "photo.jpg");
    quiltest::writeFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
    quiltest::StderrCapture capture;
    for (const char* source : {"photo.jpg", "cut.jpg"}) {
        for (TargetFormat target : {TargetFormat::heic, TargetFormat::jpg}) {
            try {
                NativeImageEngine().convert(dir / source, dir / ("out." + target.fileExtension()), options(target));
            } catch (const ConversionError&) {
            }
        }
    }
    EXPECT_EQ(capture.finish(), "");
}

TEST(NativeImageEngine, KeepsMetadataWhereverTheSourceStoresIt) {
    quiltest::TempDir dir;
    quiltest::makeImage(dir / "located.jp2", {.exifTags = {{"Exif.Image.Make", "QuilCam"},
                                                           {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                                           {"Exif.GPSInfo.GPSLatitude", "41/1 1/1 0/1"}}});
    quiltest::makeImage(dir / "xmp-located.png", {.xmpTags = {{"Xmp.exif.GPSLatitude", "41,1.0N"}}});
    quiltest::makeDng(dir / "camera.dng", 48, 32);
    struct Case {
        std::string source;
        std::vector<TargetFormat> targets;
        std::string exifKey; // a tag the output's EXIF must hold; empty: XMP only
    };
    for (const Case& c : std::vector<Case>{
             {"located.jp2", {TargetFormat::jpg, TargetFormat::png, TargetFormat::heic, TargetFormat::tiff},
              "Exif.GPSInfo.GPSLatitude"},
             {"camera.dng", {TargetFormat::jpg, TargetFormat::heic, TargetFormat::tiff}, "Exif.Image.Make"},
             {"xmp-located.png", {TargetFormat::jpg, TargetFormat::png, TargetFormat::tiff}, ""}}) {
        for (TargetFormat target : c.targets) {
            const fs::path output = dir / ("kept." + target.fileExtension());
            SCOPED_TRACE(c.source + " -> " + output.filename().string());
            NativeImageEngine().convert(dir / c.source, output, options(target));
            EXPECT_TRUE(quilconvert::MediaInspectorService().inspectImage(output).hasExifOrGPS);
            if (!c.exifKey.empty()) {
                EXPECT_EQ(quiltest::readExif(output).count(c.exifKey), 1u);
            } else {
                EXPECT_EQ(quiltest::readXmp(output).count("Xmp.exif.GPSLatitude"), 1u);
            }
        }
    }
}

// libvips compresses a large XMP packet into the PNG it writes; the EXIF block it makes up must
// still come out of that file, whose text chunk inflates past what exiv2 reads back.
TEST(NativeImageEngine, KeepsALargeXmpPacketInAPng) {
    quiltest::TempDir dir;
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"" +
                               std::string(300'000, 'a') + "\"/></rdf:RDF></x:xmpmeta>";
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "300 kB" : "small");
        const std::string xmp = large ? packet : packet.substr(0, 200) + "\"/></rdf:RDF></x:xmpmeta>";
        vips::VImage picture = vips::VImage::black(32, 24, vips::VImage::option()->set("bands", 3)).copy();
        vips_image_set_blob_copy(picture.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
        picture.pngsave((dir / "tagged.png").c_str());
        const fs::path output = dir / "kept.png";
        NativeImageEngine().convert(dir / "tagged.png", output, options(TargetFormat::png));
        const vips::VImage kept = vips::VImage::new_from_file(output.c_str());
        EXPECT_FALSE(kept.get_typeof(VIPS_META_EXIF_NAME));
        ASSERT_TRUE(kept.get_typeof(VIPS_META_XMP_NAME));
        std::size_t length = 0;
        kept.get_blob(VIPS_META_XMP_NAME, &length);
        EXPECT_GE(length, xmp.size());
    }
}

// The XMP packet goes out as the source stored it, byte for byte, but for the orientation the
// upright pixels no longer have, in either of its forms; a packet a plain edit cannot be sure
// of is written anew without it.
TEST(NativeImageEngine, KeepsTheXmpPacketAsStoredButForItsOrientation) {
    quiltest::TempDir dir;
    const std::string head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    const std::string tail = " </rdf:RDF>\n</x:xmpmeta>\n" + std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
    const std::string description = "  <rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                                    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    struct Case {
        std::string form;
        std::string packet;
        std::string kept; // empty: written anew, so only its content is compared
    };
    const std::vector<Case> cases{
        {"attribute",
         head + description + "\n    tiff:Make=\"QuilCam\"\n    tiff:Orientation=\"6\"\n    dc:format=\"image/png\"/>\n" + tail,
         head + description + "\n    tiff:Make=\"QuilCam\"\n    dc:format=\"image/png\"/>\n" + tail},
        {"element",
         head + description + ">\n   <tiff:Orientation>8</tiff:Orientation>\n   <tiff:Make>QuilCam</tiff:Make>\n"
                              "  </rdf:Description>\n" + tail,
         head + description + ">\n   <tiff:Make>QuilCam</tiff:Make>\n  </rdf:Description>\n" + tail},
        {"no orientation", head + description + " tiff:Make=\"QuilCam\"/>\n" + tail,
         head + description + " tiff:Make=\"QuilCam\"/>\n" + tail},
        {"another prefix",
         head + "  <rdf:Description rdf:about=\"\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" t:Make=\"QuilCam\" "
                "t:Orientation=\"6\"/>\n" + tail,
         ""},
    };
    for (const Case& c : cases) {
        for (const std::string source : {"tagged.png", "tagged.tiff", "tagged.jpg"}) {
            vips::VImage picture = vips::VImage::black(32, 24, vips::VImage::option()->set("bands", 3)).copy();
            vips_image_set_blob_copy(picture.get_image(), VIPS_META_XMP_NAME, c.packet.data(), c.packet.size());
            picture.write_to_file((dir / source).c_str());
            for (TargetFormat target : {TargetFormat::jpg, TargetFormat::png, TargetFormat::tiff}) {
                const fs::path output = dir / ("kept." + target.fileExtension());
                SCOPED_TRACE(c.form + ": " + source + " -> " + output.filename().string());
                NativeImageEngine().convert(dir / source, output, options(target));
                const vips::VImage kept = vips::VImage::new_from_file(output.c_str());
                ASSERT_TRUE(kept.get_typeof(VIPS_META_XMP_NAME));
                std::size_t length = 0;
                const auto* bytes = static_cast<const char*>(kept.get_blob(VIPS_META_XMP_NAME, &length));
                if (!c.kept.empty()) {
                    EXPECT_EQ(std::string(bytes, length), c.kept);
                }
                const auto xmp = quiltest::readXmp(output);
                EXPECT_EQ(xmp.count("Xmp.tiff.Orientation"), 0u);
                EXPECT_EQ(xmp.count("Xmp.tiff.Make") ? xmp.at("Xmp.tiff.Make") : "", "QuilCam");
            }
        }
    }
}

// A packet of some MB (a catalogue's keyword list) goes out whole, as its bytes but for the
// orientation, into every target that holds it; and the questions asked of its properties
// (where the picture was taken) are still answered from it.
TEST(NativeImageEngine, KeepsAPacketOfSomeMegabytesWholeAndStillKnowsWhatItSays) {
    quiltest::TempDir dir;
    const std::string head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                             "  <rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                             "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                             "    exif:GPSLatitude=\"41,1.0N\"";
    std::string keywords = ">\n   <dc:subject>\n    <rdf:Bag>\n";
    for (int keyword = 0; keywords.size() < (3u << 20); ++keyword) {
        keywords += "     <rdf:li>keyword " + std::to_string(keyword) + " of a large catalogue</rdf:li>\n";
    }
    keywords += "    </rdf:Bag>\n   </dc:subject>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    const std::string packet = head + "\n    tiff:Orientation=\"6\"" + keywords;
    const std::string upright = head + keywords;
    vips::VImage picture = vips::VImage::black(32, 24, vips::VImage::option()->set("bands", 3)).copy();
    vips_image_set_blob_copy(picture.get_image(), VIPS_META_XMP_NAME, packet.data(), packet.size());
    picture.write_to_file((dir / "catalogued.png").c_str());

    const auto facts = quilconvert::MediaInspectorService{}.inspectImage(dir / "catalogued.png");
    EXPECT_EQ(facts.hasExifOrGPS, true);
    for (const TargetFormat target : {TargetFormat::png, TargetFormat::tiff}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path output = dir / ("kept." + target.fileExtension());
        NativeImageEngine().convert(dir / "catalogued.png", output, options(target));
        const vips::VImage kept = vips::VImage::new_from_file(output.c_str());
        ASSERT_TRUE(kept.get_typeof(VIPS_META_XMP_NAME));
        std::size_t length = 0;
        const auto* bytes = static_cast<const char*>(kept.get_blob(VIPS_META_XMP_NAME, &length));
        EXPECT_EQ(length, upright.size());
        EXPECT_TRUE(std::string_view(bytes, length) == upright) << "the packet differs";
    }
}

namespace {

std::uint32_t pngCrc(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A small PNG (written to `scratch` first) whose eXIf chunk holds `exif`.
std::string pngWithExifBlock(const fs::path& scratch, const std::string& exif) {
    vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 3)).pngsave(scratch.c_str());
    std::string png = quiltest::readFile(scratch);
    std::string chunk = "eXIf" + exif;
    const std::uint32_t crc = pngCrc(chunk);
    const auto be = [](std::uint32_t value) {
        return std::string{char(value >> 24), char((value >> 16) & 0xFF), char((value >> 8) & 0xFF),
                           char(value & 0xFF)};
    };
    png.insert(33, be(std::uint32_t(exif.size())) + chunk + be(crc)); // after the signature and IHDR
    return png;
}

// A small PNG whose eXIf chunk holds two directories of `entries` orientation tags each.
std::string pngWithExifOf(const fs::path& scratch, int entries) {
    const auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out.push_back(char((value >> (8 * i)) & 0xFF));
        }
        return out;
    };
    std::string exif = std::string("II*\0", 4) + le(8, 4);
    for (int directory = 0; directory < 2; ++directory) {
        exif += le(std::uint32_t(entries), 2);
        for (int entry = 0; entry < entries; ++entry) {
            exif += le(0x0112, 2) + le(3, 2) + le(1, 4) + le(1, 4);
        }
        exif += le(directory == 0 ? std::uint32_t(exif.size() + 4) : 0, 4);
    }
    return pngWithExifBlock(scratch, exif);
}

} // namespace

// An EXIF block libvips cannot write back (it holds 64 kB at most) is refused in words, and a
// small one kept.
TEST(NativeImageEngine, AnExifBlockTooLargeToKeepIsRefusedInWords) {
    quiltest::TempDir dir;
    struct Case {
        int entries;
        std::string failure;
    };
    for (const Case& item : std::vector<Case>{
             {10, ""},
             {50'000, "The picture does not fit the target format: kept.png cannot hold the picture's EXIF block, "
                      "larger than the 64 kB an EXIF block may take; without its metadata it converts."}}) {
        SCOPED_TRACE(item.entries);
        quiltest::writeFile(dir / "tagged.png", pngWithExifOf(dir / "plain.png", item.entries));
        try {
            NativeImageEngine().convert(dir / "tagged.png", dir / "out" / "kept.png", options(TargetFormat::png));
            EXPECT_EQ("", item.failure);
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.description(quilkit::QuilLanguage::en), item.failure);
        }
        EXPECT_EQ(fs::exists(dir / "out" / "kept.png"), item.failure.empty());
        fs::remove_all(dir / "out");
    }
}

// HEVC is encoded after libvips has handed over the last pixel, so a stop can come when there is
// no pixel left to refuse; it must still keep the file from its final name. The stop lands at
// several points of the encode, timed from an unstopped run of the same picture on this machine.
TEST(NativeImageEngine, AStopDuringTheHeicEncodeLeavesNoOutput) {
    quiltest::TempDir dir;
    // Noise keeps the encoder busy for a while; flat colour would be done at once.
    const fs::path source = dir / "noise.jpg";
    const vips::VImage colour = quiltest::colourGrain(1200, 800);
    ASSERT_EQ(colour.bands(), 3);
    colour.jpegsave(source.c_str());
    using Clock = std::chrono::steady_clock;
    const fs::path output = dir / "noise.heic";
    const Clock::duration whole = quiltest::convertTimingTheWrite(source, output, options(TargetFormat::heic, true));
    fs::remove(output);

    for (const double share : {0.3, 0.5, 0.7}) {
        SCOPED_TRACE(share);
        std::stop_source stop;
        std::atomic<bool> returned = false;
        std::atomic<bool> stoppedWhileConverting = false;
        std::jthread stopper;
        try {
            quiltest::convertTimingTheWrite(source, output, options(TargetFormat::heic, true), stop.get_token(), [&] {
                stopper = std::jthread([&, wait = std::chrono::duration_cast<Clock::duration>(whole * share)] {
                    std::this_thread::sleep_for(wait);
                    stoppedWhileConverting = !returned.load();
                    stop.request_stop();
                });
            });
            returned = true;
            stopper.join();
            // Finished before the stop came, that attempt says nothing; after a stop, a file
            // under the final name is one written after the click.
            EXPECT_FALSE(stoppedWhileConverting.load()) << "the output took its name after the stop";
            fs::remove(output);
        } catch (const quilkit::CancellationError&) {
            EXPECT_EQ(quiltest::folderEntries(dir.path()), std::vector<std::string>{"noise.jpg"});
        }
    }
}

// libpng compresses a whole strip of rows between two requests for pixels, so a stop that was
// refused only at the next request waited for the rest of the strip: seconds for a wide picture.
// The stop comes once the compressed rows begin to reach the hidden file, and is timed against an
// unstopped write of the same picture on this machine.
TEST(NativeImageEngine, AStopEndsAPngWriteBusyCompressing) {
    quiltest::TempDir dir;
    // Noise keeps the compressor busy. Rows this wide and this few are one strip for libvips'
    // writer, whatever its thread count; stored uncompressed, the source decodes in no time
    // beside that.
    const fs::path source = dir / "wide.png";
    constexpr int width = 120000, height = 128;
    const vips::VImage picture = quiltest::colourGrain(width, height);
    ASSERT_EQ(picture.bands(), 3);
    picture.pngsave(source.c_str(), vips::VImage::option()->set("compression", 0));
    using Clock = std::chrono::steady_clock;
    const fs::path folder = dir / "out";
    const auto convert = [&](const std::stop_token& stop) {
        NativeImageEngine().convert(source, folder / "wide.png", options(TargetFormat::png, true), {}, stop);
    };
    const Clock::time_point start = Clock::now();
    convert({});
    const Clock::duration whole = Clock::now() - start;
    fs::remove_all(folder);

    std::stop_source stop;
    Clock::time_point stopped;
    std::atomic<bool> returned = false;
    std::jthread stopper([&] {
        const auto compressing = [&] {
            std::error_code error;
            for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
                if (entry->is_regular_file(error) && entry->file_size(error) > 64 * 1024) {
                    return true;
                }
            }
            return false;
        };
        while (!returned.load() && !compressing()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopped = Clock::now();
        stop.request_stop();
    });
    EXPECT_THROW(convert(stop.get_token()), quilkit::CancellationError);
    const Clock::time_point end = Clock::now();
    returned = true;
    stopper.join();
    EXPECT_LT(end - stopped, whole / 5)
        << "unstopped, the conversion took " << std::chrono::duration<double>(whole).count() << " s";
    EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));
}

// Photos converted side by side into a folder with no room left: each must learn its own reason.
// libvips keeps one error text for the whole process, which a neighbour's failure may clear or
// replace; and by the time a job asks the folder, the neighbours' removed parts have made room again.
TEST(NativeImageEngine, PhotosWrittenAtOnceIntoAFullFolderEachSayTheDiskIsFull) {
    quiltest::TempDir dir;
    const fs::path full = dir / "full";
    fs::create_directory(full);
    const quiltest::SmallFileSystem small(full, "64k");
    if (!small.failure().empty()) {
        GTEST_SKIP() << "cannot mount a small file system here: " << small.failure();
    }
    // Noise does not compress: every output of it outgrows the folder.
    const fs::path source = dir / "noise.png";
    const vips::VImage photo = quiltest::colourGrain(640, 480);
    ASSERT_EQ(photo.bands(), 3);
    photo.pngsave(source.c_str());

    // First the moments that decide, made certain for each writer: its write fails for want of
    // the room a neighbour holds; libvips' error text of it is gone before the saver returns, as
    // when a neighbour cleared it just then (frozen here, so that it is never written); and before
    // the failure is judged the neighbour gives its room back. With the photos written at once,
    // below, these moments come only now and then.
    const vips::VImage picture = vips::VImage::new_from_file(source.c_str());
    for (const quilconvert::ImageFileType type :
         {quilconvert::ImageFileType::jpeg, quilconvert::ImageFileType::png, quilconvert::ImageFileType::tiff,
          quilconvert::ImageFileType::gif, quilconvert::ImageFileType::heic, quilconvert::ImageFileType::webp}) {
        SCOPED_TRACE(type.mimeType());
        const fs::path neighbour = full / ".neighbour";
        {
            std::ofstream filling(neighbour, std::ios::binary);
            const std::string block(4096, 'x');
            while (filling.write(block.data(), static_cast<std::streamsize>(block.size())) && filling.flush()) {
            }
        }
        std::string failure = "converted";
        try {
            quilconvert::ImageFileWriter::writeThroughTemporary(full / "photo", [&](const fs::path& temporary) {
                vips_error_freeze();
                try {
                    quilconvert::ImageFileWriter::save(picture, temporary, type, 0.8, true);
                } catch (...) {
                    vips_error_thaw();
                    fs::remove(neighbour);
                    throw;
                }
                vips_error_thaw();
            });
        } catch (const ConversionError& error) {
            failure = error.what();
        }
        EXPECT_TRUE(failure.starts_with("Could not write output file: ")) << failure;
        EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
        fs::remove(neighbour);
        EXPECT_EQ(quiltest::folderEntries(full), std::vector<std::string>{});
    }

    // The HEVC encoder is slow on noise; one HEIC a round is enough.
    const std::vector<TargetFormat> targets{TargetFormat::jpg, TargetFormat::png, TargetFormat::tiff, TargetFormat::gif,
                                            TargetFormat::heic, TargetFormat::jpg, TargetFormat::png,
                                            TargetFormat::tiff, TargetFormat::gif};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> failures(targets.size());
        {
            std::vector<std::jthread> jobs;
            for (std::size_t job = 0; job < targets.size(); ++job) {
                jobs.emplace_back([&, job] {
                    const TargetFormat target = targets[job];
                    const fs::path output = full / ("photo" + std::to_string(job) + "." + target.fileExtension());
                    try {
                        // Both writers: the one keeping metadata and the one stripping it.
                        NativeImageEngine().convert(source, output, options(target, job >= 5));
                        failures[job] = output.filename().string() + " converted";
                    } catch (const ConversionError& error) {
                        failures[job] = error.what();
                    }
                });
            }
        }
        for (const std::string& failure : failures) {
            SCOPED_TRACE(round);
            EXPECT_TRUE(failure.starts_with("Could not write output file: ")) << failure;
            EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
        }
        EXPECT_EQ(quiltest::folderEntries(full), std::vector<std::string>{});
    }
}

// A conversion reads the first frame of an animated WebP. libwebp's demuxer, under libvips'
// loader, walks its list of frames from the first for each one, so 10^5 frames of 2x2 took half
// a minute to open; read in one pass they take a fraction of a second. What would make the whole
// file unreadable still refuses it: a later frame beyond the canvas, a file cut short.
TEST(NativeImageEngine, ReadsTheFirstFrameOfAWebPOfManyFramesInOnePass) {
    quiltest::TempDir dir;
    constexpr int frames = 3;
    writeTinyAnimatedWebP(dir / "three.webp", frames);
    const std::string three = quiltest::readFile(dir / "three.webp");
    const std::size_t first = three.find("ANMF");
    const std::size_t second = three.find("ANMF", first + 4);
    ASSERT_NE(second, std::string::npos);
    const std::size_t third = three.find("ANMF", second + 4);
    ASSERT_NE(third, std::string::npos);
    const std::string lastFrame = three.substr(third);
    const auto withFrames = [&](const std::string& middle) {
        std::string bytes = three.substr(0, third) + middle + lastFrame;
        const auto riffSize = static_cast<std::uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) {
            bytes[4 + static_cast<std::size_t>(i)] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
        }
        return bytes;
    };
    std::string repeated;
    const std::string secondFrame = three.substr(second, third - second);
    for (int i = 0; i < 100000; ++i) {
        repeated += secondFrame;
    }
    std::string offCanvas = withFrames(repeated);
    offCanvas[offCanvas.size() - lastFrame.size() + 8] = '\x40'; // the last frame's left edge at 128 px
    const std::string many = withFrames(repeated);
    struct Case {
        std::string name;
        std::string bytes;
        bool converts;
    };
    for (const Case& c : std::vector<Case>{{"many.webp", many, true},
                                           {"off-canvas.webp", offCanvas, false},
                                           {"cut.webp", many.substr(0, many.size() / 2), false}}) {
        SCOPED_TRACE(c.name);
        quiltest::writeFile(dir / c.name, c.bytes);
        const fs::path output = dir / (c.name + ".png");
        const auto started = std::chrono::steady_clock::now();
        try {
            NativeImageEngine().convert(dir / c.name, output, options(TargetFormat::png));
            EXPECT_TRUE(c.converts);
            // the first frame, as libvips reads it from the file of three
            vips::VImage ours = vips::VImage::new_from_file(output.c_str());
            vips::VImage theirs = vips::VImage::new_from_file((dir / "three.webp").c_str());
            EXPECT_EQ(ours.width(), 2);
            EXPECT_EQ(ours.height(), 2);
            EXPECT_EQ((ours - theirs).abs().max(), 0.0);
        } catch (const ConversionError& error) {
            EXPECT_FALSE(c.converts) << error.text();
            EXPECT_EQ(error.kind(), ConversionError::Kind::invalidImageSource);
        }
        // a tenth of a second here; ten times a loaded machine's second allowed
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        fs::remove(dir / c.name);
    }
}

// No WebP is wider or higher than 16383 px: an animation whose canvas says more is refused, as
// libvips refuses it, not converted from its first frame into a picture of millions of pixels a row.
TEST(NativeImageEngine, AnAnimatedWebPCanvasPastTheFormatsLargestSideIsRefused) {
    quiltest::TempDir dir;
    writeTinyAnimatedWebP(dir / "two.webp", 2);
    for (const std::uint32_t width : {16384u, 2967125u}) {
        SCOPED_TRACE(width);
        std::string bytes = quiltest::readFile(dir / "two.webp");
        for (int i = 0; i < 3; ++i) {
            bytes[24 + static_cast<std::size_t>(i)] = static_cast<char>(((width - 1) >> (8 * i)) & 0xFF);
        }
        quiltest::writeFile(dir / "wide.webp", bytes);
        EXPECT_THROW(NativeImageEngine().convert(dir / "wide.webp", dir / "wide.png", options(TargetFormat::png)),
                     ConversionError);
        EXPECT_FALSE(fs::exists(dir / "wide.png"));
    }
}

namespace {

// Runs `step` on a thread of its own, which a step deaf to the stop would outlive, and requests
// a stop `delay` later. The outcome is "cancelled" when the step heard it, "ended" when it ran to
// its end regardless, or the words of what else it threw.
std::future<std::string> runAndStopAfter(std::function<void(std::stop_token)> step, std::chrono::milliseconds delay) {
    const auto stop = std::make_shared<std::stop_source>();
    const auto outcome = std::make_shared<std::promise<std::string>>();
    std::future<std::string> ended = outcome->get_future();
    std::thread([step = std::move(step), stop, outcome] {
        try {
            step(stop->get_token());
            outcome->set_value("ended");
        } catch (const quilkit::CancellationError&) {
            outcome->set_value("cancelled");
        } catch (const std::exception& error) {
            outcome->set_value(error.what());
        }
    }).detach();
    std::this_thread::sleep_for(delay);
    stop->request_stop();
    return ended;
}

} // namespace

// The walk over an animated WebP's chunks hears a stop request whatever the chunks are: after its
// first frame, 3 GB of empty chunks of no kind (a sparse file, a few hundred bytes on disk) kept
// it reading, deaf to the stop, for most of an hour.
TEST(NativeImageEngine, AStopEndsTheWalkOverAWebPOfEmptyChunks) {
    quiltest::TempDir dir;
    writeTinyAnimatedWebP(dir / "three.webp", 3);
    const std::string three = quiltest::readFile(dir / "three.webp");
    const std::size_t second = three.find("ANMF", three.find("ANMF") + 4);
    ASSERT_NE(second, std::string::npos);
    constexpr std::uint32_t riffSize = 3u << 30;
    std::string head = three.substr(0, second);
    for (int i = 0; i < 4; ++i) {
        head[4 + static_cast<std::size_t>(i)] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
    }
    const fs::path source = dir / "empty-chunks.webp";
    quiltest::writeFile(source, head);
    fs::resize_file(source, std::uintmax_t{riffSize} + 8);
    std::future<std::string> ended =
        runAndStopAfter([source](std::stop_token stop) { quilconvert::ImageSource::open(source, stop); },
                        std::chrono::milliseconds(100));
    // within a thousand chunks; ten times a loaded machine's second allowed
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ended.get(), "cancelled");
}

// A small picture whose header carries a huge metadata block: libtiff copies a 24 MB ICC profile
// each time it reads the directory, and libpng hands libvips a 16 MB eXIf chunk to copy and parse.
// Reading the header is one call that hears no stop; it took seconds, and a stop waited for it.
// The stop is timed against an unstopped opening of the same file on this machine.
TEST(NativeImageEngine, AStopEndsAHeaderBusyWithAHugeMetadataBlock) {
    quiltest::TempDir dir;
    const vips::VImage small = vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 3));
    // The TIFF is written by libvips, the profile in it; libvips writes no EXIF block past 64 kB,
    // so the PNG's eXIf chunk is put in by hand: directories of orientation tags, chained.
    vips::VImage profiled = small.copy();
    const std::vector<char> profile(24u << 20, '\0');
    vips_image_set_blob_copy(profiled.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    profiled.write_to_file((dir / "profile.tif").c_str());
    std::string exif = std::string("II*\0\x08\0\0\0", 8);
    while (exif.size() < (16u << 20)) {
        const auto next = static_cast<std::uint32_t>(exif.size() + 2 + 12 * 1000 + 4);
        exif += std::string("\xe8\x03", 2);
        for (int entry = 0; entry < 1000; ++entry) {
            exif += std::string("\x12\x01\x03\0\x01\0\0\0\x01\0\0\0", 12);
        }
        exif += std::string(reinterpret_cast<const char*>(&next), 4);
    }
    quiltest::writeFile(dir / "exif.png", pngWithExifBlock(dir / "plain.png", exif));

    // `step` once to have the file in memory, once timed, then once stopped 20 ms in: the stop
    // must be answered within a quarter of the unstopped time. How long the copies take depends
    // on whether the allocator hands back pages it already has: from 24 ms to over a second on one
    // machine. A quarter of a quick run is shorter than the stop's own way to the waiting thread,
    // so a quarter of a second is allowed at least, and a run that quick may end before its stop;
    // a stop that waited for a slow header still misses the time allowed.
    using Clock = std::chrono::steady_clock;
    const auto answersAStop = [](const std::function<void(std::stop_token)>& step) {
        step({});
        const Clock::time_point start = Clock::now();
        step({});
        const Clock::duration whole = Clock::now() - start;
        std::future<std::string> ended = runAndStopAfter(step, std::chrono::milliseconds(20));
        const Clock::duration allowed = std::max<Clock::duration>(whole / 4, std::chrono::milliseconds(250));
        EXPECT_EQ(ended.wait_for(allowed), std::future_status::ready)
            << "unstopped, it took " << std::chrono::duration<double>(whole).count() << " s";
        const std::string outcome = ended.get();
        if (outcome != "ended" || whole >= std::chrono::milliseconds(250)) {
            EXPECT_EQ(outcome, "cancelled");
        }
        // the header read left behind ends before its file goes
        ASSERT_TRUE(quilconvert::UnstoppableCall::waitUntilNoneRuns(std::chrono::seconds(120)));
    };
    for (const char* name : {"profile.tif", "exif.png"}) {
        SCOPED_TRACE(name);
        const fs::path source = dir / name;
        {
            SCOPED_TRACE("opening");
            answersAStop([source](std::stop_token stop) { quilconvert::ImageSource::open(source, stop); });
        }
        // The decoding reads the header once more before any pixel; libvips' TIFF thumbnail keeps
        // to the directory it needs, quickly enough here.
        if (source.extension() == ".png") {
            SCOPED_TRACE("decoding");
            const quilconvert::ImageSource opened = quilconvert::ImageSource::open(source);
            answersAStop([opened](std::stop_token stop) {
                opened.writeUpright(4, 4, [](const vips::VImage&, const quilimage::VipsDecodeWatch&) {}, stop);
            });
        }
    }
}

// A camera raw file is developed by LibRaw before its first pixel, in calls that hear no stop: a
// 24 MP sensor takes a second and more on a busy machine, and a stop waited for all of it. The
// stop is timed against an unstopped development of the same file on this machine.
TEST(NativeImageEngine, AStopEndsTheDevelopmentOfACameraRawFile) {
    if (!quilimage::RawImageReader::isAvailable()) {
        GTEST_SKIP() << "LibRaw is not installed";
    }
    using Clock = std::chrono::steady_clock;
    quiltest::TempDir dir;
    const fs::path source = quiltest::makeDng(dir / "sensor.dng", 6000, 4000);
    const quilconvert::ImageSource opened = quilconvert::ImageSource::open(source);
    // At full size, so that the whole sensor is developed.
    const auto develop = [opened](std::stop_token stop) {
        opened.writeUpright(opened.displayedWidth(), opened.displayedHeight(),
                            [](const vips::VImage& picture, const quilimage::VipsDecodeWatch&) { picture.avg(); },
                            stop);
    };
    develop({});
    const Clock::time_point start = Clock::now();
    develop({});
    const Clock::duration whole = Clock::now() - start;
    std::future<std::string> ended = runAndStopAfter(develop, std::chrono::milliseconds(20));
    EXPECT_EQ(ended.wait_for(whole / 4), std::future_status::ready)
        << "unstopped, it took " << std::chrono::duration<double>(whole).count() << " s";
    EXPECT_EQ(ended.get(), "cancelled");
    // the development left behind ends before its file goes
    ASSERT_TRUE(quilconvert::UnstoppableCall::waitUntilNoneRuns(std::chrono::seconds(120)));
}

// A TIFF of 10^6 chained directories. Looking for the loader of a file, libvips 8.14 asked the
// loaders we keep closed too, and the slide reader among them walked every directory, before
// each load and thumbnail: ten seconds and more for an 8x8 picture.
TEST(NativeImageEngine, ATiffOfAMillionDirectoriesOpensAtOnce) {
    quiltest::TempDir dir;
    const auto le16 = [](std::string& out, std::uint16_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
    };
    const auto le32 = [](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    const auto entry = [&](std::string& out, std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        le16(out, tag);
        le16(out, type);
        le32(out, 1);
        if (type == 3) {
            le16(out, static_cast<std::uint16_t>(value));
            le16(out, 0);
        } else {
            le32(out, value);
        }
    };
    // An 8x8 grey picture in one strip at offset 8, then its directory and 10^6 - 1 more of one
    // entry each, each pointing at the next.
    std::string tiff = "II*";
    tiff += '\0';
    le32(tiff, 8 + 64);
    tiff += std::string(64, '\x80');
    le16(tiff, 9);
    for (const auto& [tag, type, value] : std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>{
             {256, 4, 8}, {257, 4, 8}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 8}, {277, 3, 1},
             {278, 4, 8}, {279, 4, 64}}) {
        entry(tiff, tag, type, value);
    }
    constexpr int directories = 1000000;
    tiff.reserve(tiff.size() + 4 + std::size_t{directories} * 18);
    for (int i = 1; i < directories; ++i) {
        le32(tiff, static_cast<std::uint32_t>(tiff.size() + 4));
        le16(tiff, 1);
        entry(tiff, 254, 4, 1);
    }
    le32(tiff, 0);
    quiltest::writeFile(dir / "chained.tif", tiff);

    const auto started = std::chrono::steady_clock::now();
    NativeImageEngine().convert(dir / "chained.tif", dir / "chained.png", options(TargetFormat::png));
    EXPECT_EQ(sizeOf(dir / "chained.png"), (Dimensions{8, 8}));
    // a tenth of a second here, ten seconds before; thirty times the one allowed on a loaded machine
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A 230-byte animation of 2x2 frames stating a canvas of 16383 x 16383. libvips' loader held that
// canvas in memory from its header on, a GB at a time, more than once in one conversion: under a
// 4 GB address-space cap the conversion died. The first frame is now laid on a canvas that costs
// nothing until it is written, here shrunk to 256 px.
TEST(NativeImageEngine, AWebPCanvasStatedHugeCostsOnlyItsFrames) {
    quiltest::TempDir dir;
    vips::VImage strip = (vips::VImage::xyz(2, 6)[1] * 60 + 20).cast(VIPS_FORMAT_UCHAR).bandjoin(
                             std::vector<double>{0, 0, 200}).copy(
                             vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    strip.set("page-height", 2);
    strip.webpsave((dir / "small.webp").c_str(), vips::VImage::option()->set("lossless", true));
    std::string huge = quiltest::readFile(dir / "small.webp");
    ASSERT_EQ(huge.substr(12, 4), "VP8X");
    huge.replace(24, 6, std::string("\xFE\x3F\x00\xFE\x3F\x00", 6)); // 16383 x 16383, less one each
    quiltest::writeFile(dir / "huge-canvas.webp", huge);

    NativeImageEngine().convert(dir / "huge-canvas.webp", dir / "out.png", options(TargetFormat::png, false, 256));
    vips::VImage out = vips::VImage::new_from_file((dir / "out.png").c_str());
    EXPECT_EQ(out.width(), 256);
    EXPECT_EQ(out.height(), 256);
    // transparent but for the frame in the corner, shrunk away
    EXPECT_EQ(out.bands(), 4);
    EXPECT_LE(out.extract_band(3).max(), 1.0);
    EXPECT_LT(vips_tracked_get_mem_highwater(), std::size_t{512} << 20);
}
