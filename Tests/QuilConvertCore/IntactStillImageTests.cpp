// Still pictures that are whole though they look odd, and pictures of a kind no decoder here
// reads. A JPEG whose quirks cost no pixel (an end marker missing after complete data, stray
// bytes in its header, before its end or between its scans) converts to exactly the pixels of
// its tidy twin; one whose data really end early is refused as cut off. A file that is whole but
// unsupported (a movie given to the metadata stripper, an image sequence, a TIFF compression
// libtiff lacks) is never called damaged; a YCbCr TIFF libvips reads wrong or not at all converts
// as libtiff decodes it.

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Metadata/ExifStripperService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ImageIntegrity.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::TargetFormat;
using Damage = ConversionError::ImageDamage;
using vips::VImage;

namespace {

ConversionOptions pngOptions(std::optional<int> maxDimension) {
    return ConversionOptions{.targetFormat = TargetFormat::png,
                             .quality = 0.8,
                             .maxDimension = maxDimension,
                             .stripMetadata = true,
                             .audioBitrateKbps = 192,
                             .gifFPS = 12,
                             .overwriteExisting = true};
}

// A picture with detail everywhere, so a missing scan or row shows in its pixels.
VImage detailed(int width, int height) {
    const VImage grain =
        VImage::gaussnoise(width, height, VImage::option()->set("sigma", 50.0)->set("mean", 0.0)->set("seed", 7));
    const VImage band = ((VImage::xyz(width, height)[0] * (255.0 / width)) + grain).cast(VIPS_FORMAT_UCHAR);
    return VImage::bandjoin({band, band.rot(VIPS_ANGLE_D180), (255 - band).cast(VIPS_FORMAT_UCHAR)})
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string jpegBytes(const fs::path& folder, bool progressive) {
    quilconvert::VipsRuntime::ensureStarted();
    const fs::path file = folder / "written.jpg";
    detailed(320, 240).jpegsave(file.c_str(), VImage::option()->set("interlace", progressive));
    std::string bytes = quiltest::readFile(file);
    fs::remove(file);
    return bytes;
}

// The offsets of every start-of-scan marker.
std::vector<std::size_t> scanStarts(const std::string& jpeg) {
    std::vector<std::size_t> starts;
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) {
        starts.push_back(at);
    }
    return starts;
}

const std::string stray("\x00\x11\x22", 3);

struct JpegQuirk {
    std::string name;
    bool progressive;
    std::function<std::string(std::string)> apply;
    std::optional<Damage> refused; // nothing: converts to the tidy file's pixels
};

std::vector<JpegQuirk> jpegQuirks() {
    const auto insertBefore = [](std::string bytes, std::size_t at) { return bytes.insert(at, stray); };
    return {
        {"NoEndMarker", false, [](std::string b) { return b.substr(0, b.size() - 2); }, {}},
        {"HalfAnEndMarker", false, [](std::string b) { return b.substr(0, b.size() - 1); }, {}},
        {"ProgressiveNoEndMarker", true, [](std::string b) { return b.substr(0, b.size() - 2); }, {}},
        {"StrayBytesInHeader", false,
         [=](std::string b) { return insertBefore(b, b.find("\xFF\xC0")); }, {}},
        {"StrayBytesBeforeEnd", false, [=](std::string b) { return insertBefore(b, b.size() - 2); }, {}},
        {"StrayBytesBetweenScans", true,
         [=](std::string b) { return insertBefore(b, scanStarts(b)[scanStarts(b).size() / 2]); }, {}},
        {"CutInTheScan", false, [](std::string b) { return b.substr(0, b.size() * 3 / 5); }, Damage::truncated},
        {"ProgressiveCutBetweenScans", true, [](std::string b) { return b.substr(0, scanStarts(b).back()); },
         Damage::truncated},
        {"ProgressiveCutInALaterScan", true,
         [](std::string b) { return b.substr(0, (scanStarts(b).back() + b.size()) / 2); }, Damage::truncated},
        {"MarkerInTheScan", false,
         [](std::string b) {
             const std::size_t at = scanStarts(b).front() + (b.size() - scanStarts(b).front()) / 2;
             b[at] = '\xFF';
             b[at + 1] = '\xD4';
             return b;
         },
         Damage::corrupt},
    };
}

VImage pixelsOf(const fs::path& file) { return VImage::new_from_file(file.c_str()).copy_memory(); }

} // namespace

TEST(IntactStillImages, TheJpegQuirkTable) {
    quiltest::TempDir dir;
    for (const bool progressive : {false, true}) {
        quiltest::writeFile(dir / (progressive ? "tidy-progressive.jpg" : "tidy.jpg"), jpegBytes(dir.path(), progressive));
    }
    const VImage tidy = pixelsOf(dir / "tidy.jpg");
    const VImage tidyProgressive = pixelsOf(dir / "tidy-progressive.jpg");
    for (const JpegQuirk& quirk : jpegQuirks()) {
        const std::string name = quirk.name + ".jpg";
        quiltest::writeFile(dir / name,
                            quirk.apply(quiltest::readFile(dir / (quirk.progressive ? "tidy-progressive.jpg" : "tidy.jpg"))));
        // At full size and shrunk on load, and through the metadata stripper.
        for (const std::optional<int> limit : {std::optional<int>(), std::optional<int>(80)}) {
            SCOPED_TRACE(name + (limit ? " at 80" : " at full size"));
            const fs::path output = dir / "out.png";
            try {
                quilconvert::NativeImageEngine().convert(dir / name, output, pngOptions(limit));
                EXPECT_FALSE(quirk.refused) << "converted";
                if (!limit) {
                    const VImage& expected = quirk.progressive ? tidyProgressive : tidy;
                    EXPECT_EQ((pixelsOf(output) - expected).abs().max(), 0.0);
                }
            } catch (const ConversionError& error) {
                EXPECT_EQ(error, quirk.refused ? ConversionError::invalidImageSource(name, *quirk.refused)
                                               : ConversionError::invalidImageSource(name))
                    << error.what();
            }
            fs::remove(output);
        }
        SCOPED_TRACE(name + " stripped");
        try {
            quilconvert::ExifStripperService().stripMetadata(dir / name, dir / "clean.jpg", 0.9);
            EXPECT_FALSE(quirk.refused) << "stripped";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::invalidImageSource(name, quirk.refused.value_or(Damage::corrupt)))
                << error.what();
        }
        fs::remove(dir / "clean.jpg");
    }
}

namespace {

std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// A whole 16 x 16 grey TIFF in one strip, compressed (so it says) with `compression`.
std::string tiffCompressedWith(std::uint16_t compression) {
    const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        return le(tag, 2) + le(type, 2) + le(1, 4) + le(value, 4);
    };
    const std::uint32_t pixels = 8 + 2 + 9 * 12 + 4;
    std::string out = std::string("II*\0", 4) + le(8, 4) + le(9, 2);
    for (const auto& [tag, type, value] : std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>{
             {256, 3, 16}, {257, 3, 16}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1},
             {273, 4, pixels}, {277, 3, 1}, {278, 3, 16}, {279, 4, 256}}) {
        out += entry(tag, type, value);
    }
    return out + le(0, 4) + std::string(256, '\x5A');
}

} // namespace

TEST(IntactStillImages, AnUnsupportedKindIsNotCalledDamaged) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mp4");
    // An AVIF image sequence as ffmpeg writes it: a still picture and a track of them.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=64x48:rate=10:duration=0.3", "-c:v", "libaom-av1", "-cpu-used", "8",
                                    "-pix_fmt", "yuv420p", (dir / "sequence.avif").string()}),
              0);
    // JPEG 2000 inside a TIFF: a compression libtiff here is built without.
    quiltest::writeFile(dir / "jpeg2000.tif", tiffCompressedWith(34712));
    // Whole, but of double-precision samples, which libvips' TIFF reader takes in no layout.
    detailed(32, 24).cast(VIPS_FORMAT_DOUBLE).tiffsave((dir / "double.tif").c_str());
    // A cursor: an icon file of type 2, which libvips' reader takes for a Targa picture.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=32x32", "-frames:v", "1", "-c:v", "bmp", "-pix_fmt", "bgra",
                                    (dir / "pointer.ico").string()}),
              0);
    std::string cursor = quiltest::readFile(dir / "pointer.ico");
    cursor[2] = '\2';
    quiltest::writeFile(dir / "pointer.cur", cursor);
    const std::vector<std::pair<std::string, ConversionError>> cases = {
        {"clip.mp4", ConversionError::invalidImageSource("clip.mp4", Damage::notAPicture)},
        {"sequence.avif", ConversionError::invalidImageSource("sequence.avif", Damage::unsupported)},
        {"jpeg2000.tif", ConversionError::invalidImageSource("jpeg2000.tif", Damage::unsupported)},
        {"double.tif", ConversionError::invalidImageSource("double.tif", Damage::unsupported)},
        {"pointer.cur", ConversionError::invalidImageSource("pointer.cur", Damage::unsupported)},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        try {
            quilconvert::ExifStripperService().stripMetadata(dir / name, dir / "clean.png", 0.9);
            ADD_FAILURE() << "stripped";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
        if (name != "clip.mp4") {
            EXPECT_THROW(
                try {
                    quilconvert::NativeImageEngine().convert(dir / name, dir / "out.png", pngOptions(std::nullopt));
                } catch (const ConversionError& error) {
                    EXPECT_EQ(error, expected) << error.what();
                    throw;
                },
                ConversionError);
        }
        EXPECT_FALSE(fs::exists(dir / "clean.png"));
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
    // The same TIFF cut short is cut off, whatever its compression.
    quiltest::writeFile(dir / "cut.tif", tiffCompressedWith(34712).substr(0, 200));
    EXPECT_EQ(quilconvert::ImageIntegrity::damageOf(dir / "cut.tif"), Damage::truncated);
}

// YCbCr outside JPEG compression, as ffmpeg writes a TIFF: libvips refuses subsampled planes and
// takes whole ones for red, green and blue; libtiff's RGBA interface decodes every layout.
TEST(IntactStillImages, AYCbCrTiffConvertsInTheColoursLibtiffDecodes) {
    quiltest::TempDir dir;
    quilconvert::VipsRuntime::ensureStarted();
    for (const std::string layout : {"yuv420p", "yuv422p", "yuv411p", "yuv440p", "yuv444p"}) {
        SCOPED_TRACE(layout);
        const fs::path source = dir / (layout + ".tif");
        ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=66x50", "-frames:v", "1", "-pix_fmt", layout,
                                        source.string()}),
                  0);
        ASSERT_EQ(quiltest::runProgram({"tiff2rgba", source.string(), (dir / "reference.tif").string()}), 0);
        const VImage reference = pixelsOf(dir / "reference.tif").extract_band(0, VImage::option()->set("n", 3));
        quilconvert::NativeImageEngine().convert(source, dir / "out.png", pngOptions(std::nullopt));
        const VImage written = pixelsOf(dir / "out.png");
        ASSERT_EQ(written.width(), 66);
        ASSERT_EQ(written.height(), 50);
        ASSERT_EQ(written.bands(), 3);
        EXPECT_LT((written - reference).abs().max(), 1.0);
        // Shrunk, and stripped of its metadata, it is the same picture.
        quilconvert::NativeImageEngine().convert(source, dir / "small.png", pngOptions(33));
        EXPECT_EQ(pixelsOf(dir / "small.png").width(), 33);
        EXPECT_NO_THROW(quilconvert::ExifStripperService().stripMetadata(source, dir / "clean.tif", 0.9));
        EXPECT_LT((pixelsOf(dir / "clean.tif") - reference).abs().max(), 1.0);
    }
    // Cut short, such a file is damaged rather than of a kind not read here, and nothing is written.
    const std::string whole = quiltest::readFile(dir / "yuv420p.tif");
    quiltest::writeFile(dir / "cut.tif", whole.substr(0, whole.size() / 3));
    try {
        quilconvert::NativeImageEngine().convert(dir / "cut.tif", dir / "cut.png", pngOptions(std::nullopt));
        ADD_FAILURE() << "converted";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::invalidImageSource);
        EXPECT_NE(error.imageDamage(), Damage::unsupported) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir / "cut.png"));
}

// Pictures the system's type database knows but no decoder here is given: refused as a kind not
// converted, never as an unreadable file of ours, and nothing is written.
TEST(IntactStillImages, APictureKindNotConvertedHereIsUnsupported) {
    quiltest::TempDir dir;
    quilconvert::VipsRuntime::ensureStarted();
    const VImage picture = detailed(24, 16);
    picture.write_to_file((dir / "photo.jxl").c_str());
    picture.write_to_file((dir / "photo.ppm").c_str());
    picture.extract_band(0).write_to_file((dir / "photo.pgm").c_str());
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=24x16", "-frames:v", "1", (dir / "photo.tga").string()}),
              0);
    // Uncompressed, it starts with the same bytes as an icon file.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=24x16", "-frames:v", "1", "-rle", "0",
                                    (dir / "plain.tga").string()}),
              0);
    quiltest::writeFile(dir / "photo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"16\">"
                                           "<rect width=\"24\" height=\"16\" fill=\"red\"/></svg>");
    for (const std::string name : {"photo.jxl", "photo.ppm", "photo.pgm", "photo.tga", "plain.tga", "photo.svg"}) {
        SCOPED_TRACE(name);
        try {
            quilconvert::NativeImageEngine().convert(dir / name, dir / "out.png", pngOptions(std::nullopt));
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::unsupportedInput(name)) << error.what();
        }
        try {
            quilconvert::ExifStripperService().stripMetadata(dir / name, dir / "clean.png", 0.9);
            ADD_FAILURE() << "stripped";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error, ConversionError::unsupportedInput(name)) << error.what();
        }
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        EXPECT_FALSE(fs::exists(dir / "clean.png"));
    }
}

TEST(IntactStillImages, TheUnsupportedKindSaysSoInBothLanguages) {
    const ConversionError error = ConversionError::invalidImageSource("scan.tif", Damage::unsupported);
    EXPECT_EQ(error.description(quilkit::QuilLanguage::en),
              "Could not read image data: scan.tif is whole but holds a kind of picture that cannot be read here "
              "(such as an image sequence or an unknown compression).");
    EXPECT_NE(error.description(quilkit::QuilLanguage::tr).find("scan.tif sağlam"), std::string::npos);
    EXPECT_EQ(error.text(), "scan.tif");
}

TEST(IntactStillImages, AMultiPageTiffConvertsItsFirstPage) {
    quiltest::TempDir dir;
    // Three pages of 80 x 60, the first the darkest.
    const VImage pages = VImage::black(80, 180).linear(1.0, 40.0) + (VImage::xyz(80, 180)[1] / 60).cast(VIPS_FORMAT_UCHAR) * 80;
    pages.cast(VIPS_FORMAT_UCHAR).tiffsave((dir / "pages.tif").c_str(), VImage::option()->set("page_height", 60));
    quilconvert::NativeImageEngine().convert(dir / "pages.tif", dir / "out.png", pngOptions(std::nullopt));
    const VImage written = pixelsOf(dir / "out.png");
    EXPECT_EQ(written.width(), 80);
    EXPECT_EQ(written.height(), 60);
    EXPECT_LT(written.avg(), 60.0);
    EXPECT_NO_THROW(quilconvert::ExifStripperService().stripMetadata(dir / "pages.tif", dir / "clean.tif", 0.9));
}
