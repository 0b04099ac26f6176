/*
 * Tests the image codec engine and its error and option types: error texts, output-format facts,
 * quality clamping and JSON round trips, decoding into upright 8-bit sRGB RGBA with premultiplied
 * alpha, refusal of unreadable or disguised files, exact and aspect-fitted resizing, encoding to
 * each format without metadata, and file writes. Test files are made in a temporary folder, with
 * libvips or by hand, and then read back through the engine or through libvips. Pixels are checked
 * with the shared test helpers. Where lossy encoding or rounding can move a value, the checks
 * allow a tolerance.
 */
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <vips/vips8>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::pixelOf;
using quiltest::solidBitmap;

namespace {

// Copies the bytes into a string so a format's magic prefix can be tested with rfind(magic, 0),
// which gives 0 only when the string starts with it.
std::string bytesText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

vips::VImage decodeBytes(const std::vector<std::uint8_t>& bytes) {
    // An empty option string lets libvips choose the loader from the bytes themselves, apart from
    // the engine under test.
    return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
}

// Returns the error's description so that a failing check prints what went wrong. A file that
// decodes returns "decoded", which matches no expected message. Any other exception type escapes
// and fails the test.
std::string decodeError(const std::filesystem::path& path) {
    try {
        QuilImageCodecEngine().loadCGImage(path);
    } catch (const QuilImageCoreError& error) {
        EXPECT_EQ(error.kind(), QuilImageCoreError::Kind::unreadableImage);
        return error.errorDescription();
    }
    return "decoded";
}

} // namespace

// One case goes through what() so that the text carried by the standard exception is checked along
// with errorDescription's.
TEST(QuilImageCoreError, DescriptionsAreFixedEnglishTexts) {
    EXPECT_EQ(QuilImageCoreError::unreadableImage("photo.cr3").errorDescription(), "Could not decode image: photo.cr3");
    EXPECT_EQ(QuilImageCoreError::encodingFailed("x").errorDescription(), "Failed to encode image: x");
    EXPECT_EQ(QuilImageCoreError::coreMLModelUnavailable("y").errorDescription(), "ONNX model unavailable: y");
    EXPECT_EQ(std::string(QuilImageCoreError::noForegroundSubject().what()),
              "No salient foreground subject detected \u2014 try Magic Color-Key mode for solid backgrounds.");
    EXPECT_EQ(QuilImageCoreError::maskGenerationFailed().errorDescription(), "Failed to generate alpha subject mask.");
}

TEST(QuilImageOutputFormat, FactsPerFormat) {
    struct Case { QuilImageOutputFormat format; const char* raw; const char* extension; const char* display; bool lossy; };
    // JPEG is the only case whose extension differs from its raw value, and only JPEG and HEIC
    // accept a lossy quality.
    for (const Case& c : std::vector<Case>{{QuilImageOutputFormat::png, "png", "png", "PNG", false},
                                           {QuilImageOutputFormat::jpeg, "jpeg", "jpg", "JPEG", true},
                                           {QuilImageOutputFormat::heic, "heic", "heic", "HEIC", true},
                                           {QuilImageOutputFormat::tiff, "tiff", "tiff", "TIFF", false},
                                           {QuilImageOutputFormat::pdf, "pdf", "pdf", "PDF", false}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(c.format.rawValue(), c.raw);
        EXPECT_EQ(c.format.fileExtension(), c.extension);
        EXPECT_EQ(c.format.displayName(), c.display);
        EXPECT_EQ(c.format.supportsLossyQuality(), c.lossy);
        // Round trip: each raw value parses back to the same format.
        EXPECT_EQ(QuilImageOutputFormat::fromRawValue(c.raw), c.format);
    }
    EXPECT_EQ(QuilImageOutputFormat::allCases().size(), 5u);
    EXPECT_FALSE(QuilImageOutputFormat::fromRawValue("gif"));
    // JSON decoding rejects an unknown name with an exception instead of falling back to some
    // format.
    EXPECT_THROW(nlohmann::json("gif").get<QuilImageOutputFormat>(), nlohmann::json::exception);
}

TEST(QuilImageEncodeOptions, MakeClampsQualityDecodingDoesNot) {
    // make clamps quality into 0.1 to 1.0, so 5 becomes 1.0 and 0 becomes 0.1. Decoding from JSON
    // below keeps 5 as given.
    EXPECT_EQ(QuilImageEncodeOptions::make(QuilImageOutputFormat::jpeg, 5, false, std::nullopt).quality, 1.0);
    EXPECT_EQ(QuilImageEncodeOptions::make(QuilImageOutputFormat::jpeg, 0, false, std::nullopt).quality, 0.1);
    const auto decoded = nlohmann::json::parse(R"({"format":"jpeg","quality":5,"stripGPSAndSensitiveEXIF":true})")
                             .get<QuilImageEncodeOptions>();
    EXPECT_EQ(decoded.quality, 5);
    // maxDimension may be absent from the JSON, and then it stays empty.
    EXPECT_FALSE(decoded.maxDimension);
    const QuilImageEncodeOptions options{.format = QuilImageOutputFormat::heic, .quality = 0.8, .maxDimension = 1024};
    const nlohmann::json json = options;
    // nlohmann::json keeps object keys in alphabetical order, so the dump does not follow the
    // struct's field order.
    EXPECT_EQ(json.dump(), R"({"format":"heic","maxDimension":1024,"quality":0.8,"stripGPSAndSensitiveEXIF":false})");
    EXPECT_EQ(json.get<QuilImageEncodeOptions>(), options);
    // Without stripGPSAndSensitiveEXIF the decode throws, so that key is required while
    // maxDimension is optional.
    EXPECT_THROW(nlohmann::json::parse(R"({"format":"png","quality":1})").get<QuilImageEncodeOptions>(),
                 nlohmann::json::exception);
}

TEST(QuilImageCodecEngine, LoadsUprightInSRGBWithPremultipliedAlpha) {
    quiltest::TempDir dir;
    const QuilImageCodecEngine codec;
    // Orientation 6: stored sideways, shown 64 x 48 with red top-left.
    const auto turned = codec.loadCGImage(quiltest::makeImage(dir / "turned.jpg", {.width = 64, .height = 48, .orientation = 6}));
    // Width and height are the displayed ones, after the orientation has been applied.
    EXPECT_EQ(turned->width(), 64);
    EXPECT_EQ(turned->height(), 48);
    const auto expected = quiltest::quadrantColour(quiltest::Quadrant::topLeft, false);
    const auto corner = pixelOf(*turned, 4, 4);
    // The top-left quadrant's colour at the displayed top-left corner shows the rotation went the
    // right way, not just that the sides were swapped.
    EXPECT_TRUE(quiltest::nearColour({corner[0], corner[1], corner[2], corner[3]}, expected));

    // A half-transparent PNG: colour bytes are multiplied by alpha.
    vips::VImage half = vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 4)).new_from_image({200, 100, 50, 128})
                            .cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // new_from_image set every pixel of the 8 x 8 four-band image to the constant (200, 100, 50,
    // 128), which PNG stores as straight, non-premultiplied alpha.
    half.pngsave((dir / "half.png").c_str());
    const auto loaded = codec.loadCGImage(dir / "half.png");
    const auto p = pixelOf(*loaded, 3, 3);
    EXPECT_EQ(p[3], 128);
    // Premultiplying gives 200 x 128 / 255 ≈ 100.4, 100 x 128 / 255 ≈ 50.2 and 50 x 128 / 255 ≈
    // 25.1. The tolerance of 1 allows either rounding.
    EXPECT_NEAR(p[0], 100, 1);
    EXPECT_NEAR(p[1], 50, 1);
    EXPECT_NEAR(p[2], 25, 1);
    // 8 pixels of 4 bytes give 32, so rows carry no padding.
    EXPECT_EQ(loaded->bytesPerRow(), 32u);

    // Grey and 16-bit pictures arrive as 8-bit RGBA too.
    vips::VImage::black(10, 6).new_from_image({90}).cast(VIPS_FORMAT_USHORT)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))
        .pngsave((dir / "grey16.png").c_str());
    // The one-band 16-bit grey PNG written above holds the value 90 everywhere and must come back
    // as four 8-bit bands.
    const auto grey = codec.loadCGImage(dir / "grey16.png");
    EXPECT_EQ(grey->width(), 10);
    EXPECT_EQ(pixelOf(*grey, 0, 0)[3], 255);
    // Grey spreads into equal red, green and blue. A file without alpha gives alpha 255.
    EXPECT_EQ(pixelOf(*grey, 0, 0)[0], pixelOf(*grey, 0, 0)[2]);
}

TEST(QuilImageCodecEngine, RefusesWhatItCannotOrMustNotDecode) {
    quiltest::TempDir dir;
    // Text and SVG markup behind a .png name, a folder with a .jpg name, a file that does not
    // exist and a .cr3 that is never written must all end in the same unreadableImage error.
    quiltest::writeFile(dir / "notes.png", "not an image at all");
    quiltest::writeFile(dir / "drawing.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    std::filesystem::create_directory(dir / "folder.jpg");
    // A PNG header that claims 100000 x 100000 pixels.
    vips::VImage::black(4, 4).cast(VIPS_FORMAT_UCHAR).pngsave((dir / "huge.png").c_str());
    std::string huge = quiltest::readFile(dir / "huge.png");
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
    huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    quiltest::writeFile(dir / "huge.png", huge);
    for (const char* name : {"missing.jpg", "notes.png", "drawing.png", "folder.jpg", "huge.png", "photo.cr3"}) {
        SCOPED_TRACE(name);
        // The message names only the file, not the temporary folder.
        EXPECT_EQ(decodeError(dir / name), std::string("Could not decode image: ") + name);
    }
}

// ImageMagick, the reader of BMP and icon files, takes a camera raw format's name over the bytes
// and develops such a file with an outside program started through the shell. A file that starts
// as a BMP is read as one whatever its name says, and nothing is started: a crafted file named
// like a raw photo that LibRaw refuses reached that program before.
TEST(QuilImageCodecEngine, ReadsABitmapNamedLikeARawPhotoByItsBytesAndStartsNoProgram) {
    quiltest::TempDir dir;
    // A stand-in for the program ImageMagick starts for raw formats, first on the PATH: it leaves
    // a mark when it runs.
    std::filesystem::create_directory(dir / "bin");
    quiltest::writeFile(dir / "bin" / "ufraw-batch", "#!/bin/sh\ntouch '" + (dir / "started").string() + "'\n");
    // owner_all includes the execute bit the shell needs to run the script.
    std::filesystem::permissions(dir / "bin" / "ufraw-batch", std::filesystem::perms::owner_all);
    const std::string path = (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const quiltest::ScopedEnv searchPath("PATH", path.c_str());
    // A 4 x 2 BMP of 24-bit pixels, each blue 0x20, green 0x80, red 0xC0.
    auto little = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out += char((value >> (8 * i)) & 0xFF);
        }
        return out;
    };
    std::string pixels;
    // Each row holds 4 pixels of 3 bytes, which is 12 bytes and already a multiple of 4, so BMP
    // needs no row padding. Two rows give 24 pixel bytes.
    for (int i = 0; i < 8; ++i) {
        pixels += "\x20\x80\xC0";
    }
    // The 14-byte file header plus the 40-byte info header make the 54 bytes before the pixels, so
    // the file is 54 + 24 bytes long, and the pixels start at offset 54.
    const std::string bmp = "BM" + little(54 + 24, 4) + little(0, 4) + little(54, 4) + little(40, 4) + little(4, 4) +
                            little(2, 4) + little(1, 2) + little(24, 2) + little(0, 4) + little(24, 4) +
                            little(2835, 4) + little(2835, 4) + little(0, 4) + little(0, 4) + pixels;
    for (const char* name : {"photo.dng", "photo.nef", "photo.cr2"}) {
        SCOPED_TRACE(name);
        quiltest::writeFile(dir / name, bmp);
        // Metadata inspection must also read the bytes as a BMP and report 4 x 2, whatever the
        // raw-looking extension says.
        const auto summary = QuilImageCodecEngine().inspectMetadata(dir / name);
        EXPECT_TRUE(summary.has_value());
        if (summary) {
            EXPECT_EQ(summary->width, 4);
            EXPECT_EQ(summary->height, 2);
        }
        // An error becomes a test failure that prints its description instead of leaving the loop,
        // so the check on "started" still runs for every name.
        try {
            const QuilBitmap::Ptr bitmap = QuilImageCodecEngine().loadCGImage(dir / name);
            ASSERT_EQ(bitmap->width(), 4);
            ASSERT_EQ(bitmap->height(), 2);
            // BMP stores blue, green, red, so the bytes 0x20 0x80 0xC0 come back as RGBA 0xC0 0x80
            // 0x20 with opaque alpha. Every pixel is the same, so BMP's bottom-up row order cannot
            // change the value at (3, 1).
            EXPECT_EQ(pixelOf(*bitmap, 3, 1), (std::array<std::uint8_t, 4>{0xC0, 0x80, 0x20, 0xFF}));
        } catch (const QuilImageCoreError& error) {
            ADD_FAILURE() << error.errorDescription();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "started"));
    }
}

TEST(QuilImageCodecEngine, ResizeIsExactAndKeepsTheSameImageWhenNothingChanges) {
    const QuilImageCodecEngine codec;
    const auto image = solidBitmap(40, 30, {10, 20, 30, 255});
    // Asking for the current size hands back the input itself rather than a new image.
    EXPECT_EQ(codec.resize(image, 40, 30), image);
    // A 0 x 0 request still yields a 1 x 1 image.
    const auto tiny = codec.resize(image, 0, 0);
    EXPECT_EQ(tiny->width(), 1);
    EXPECT_EQ(tiny->height(), 1);
    // resize stretches to exactly the requested size without keeping the aspect ratio.
    const auto odd = codec.resize(image, 7, 333);
    EXPECT_EQ(odd->width(), 7);
    EXPECT_EQ(odd->height(), 333);
    EXPECT_EQ(pixelOf(*odd, 3, 100), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));

    struct Case { int w, h, limit, ew, eh; };
    // aspectFittedResize scales so that the long side meets the limit. At 1024, 4000 x 3000
    // becomes 1024 x (3000 x 1024 / 4000) = 1024 x 768, and at 100, 1000 x 3 becomes 100 x 0.3,
    // which is held at 1. A limit of 8 still yields a 16-pixel long side, and a limit at or above
    // the long side leaves the image as it is.
    for (const Case& c : std::vector<Case>{{4000, 3000, 1024, 1024, 768}, {1000, 3, 100, 100, 1},
                                           {100, 50, 8, 16, 8}, {100, 50, 100, 100, 50}, {100, 50, 5000, 100, 50}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " limit " << c.limit);
        const auto source = solidBitmap(c.w, c.h, {0, 0, 0, 255});
        const auto fitted = codec.aspectFittedResize(source, c.limit);
        EXPECT_EQ(fitted->width(), c.ew);
        EXPECT_EQ(fitted->height(), c.eh);
        if (c.ew == c.w && c.eh == c.h) {
            // When the size would not change, the very same image comes back.
            EXPECT_EQ(fitted, source);
        }
    }
}

TEST(QuilImageCodecEngine, EncodesEveryFormatWithoutMetadata) {
    const QuilImageCodecEngine codec;
    // Left half opaque orange, right half fully transparent.
    const auto image = paintedBitmap(64, 32, [](int x, int) {
        return x < 32 ? std::array<std::uint8_t, 4>{240, 120, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 0, 0};
    });
    struct Case { QuilImageOutputFormat format; const char* magic; int bands; };
    // An empty magic string matches any start, so HEIC's prefix goes unchecked. JPEG decodes with
    // 3 bands because it has no alpha channel.
    for (const Case& c : std::vector<Case>{{QuilImageOutputFormat::png, "\x89PNG", 4},
                                           {QuilImageOutputFormat::jpeg, "\xFF\xD8\xFF", 3},
                                           {QuilImageOutputFormat::heic, "", 4},
                                           {QuilImageOutputFormat::tiff, "II*", 4}}) {
        SCOPED_TRACE(c.format.rawValue());
        const auto bytes = codec.encode(image, QuilImageEncodeOptions::make(c.format, 0.8, true, std::nullopt));
        EXPECT_EQ(bytesText(bytes).rfind(c.magic, 0), 0u);
        const vips::VImage decoded = decodeBytes(bytes);
        EXPECT_EQ(decoded.width(), 64);
        EXPECT_EQ(decoded.bands(), c.bands);
        // get_typeof gives 0 when no EXIF block is attached, so none of the encoded formats may
        // carry one.
        EXPECT_FALSE(decoded.get_typeof(VIPS_META_EXIF_NAME));
        // The transparent half: JPEG keeps premultiplied black, the others store alpha 0.
        const std::vector<double> right = decoded.getpoint(50, 10);
        EXPECT_LT(right[0], 10);
        if (c.bands == 4) {
            EXPECT_LT(right[3], 5);
        }
        const std::vector<double> left = decoded.getpoint(10, 10);
        // The opaque half keeps its red of 240 within 12, which leaves room for lossy JPEG and
        // HEIC at quality 0.8.
        EXPECT_NEAR(left[0], 240, 12);
    }
    // Decoded options may hold a quality far outside the range; it still encodes.
    const auto options = nlohmann::json::parse(R"({"format":"jpeg","quality":5,"stripGPSAndSensitiveEXIF":false})")
                             .get<QuilImageEncodeOptions>();
    // Quality 5 lies outside the clamped range, and encoding still produces bytes.
    EXPECT_FALSE(codec.encode(image, options).empty());
    // maxDimension 16 fits 64 x 32 down to 16 x 8 before encoding, keeping the 2:1 aspect.
    const auto small = decodeBytes(codec.encode(image, {.format = QuilImageOutputFormat::png, .maxDimension = 16}));
    EXPECT_EQ(small.width(), 16);
    EXPECT_EQ(small.height(), 8);
}

TEST(QuilImageCodecEngine, APdfHasOnePageOfThePixelSizeInPoints) {
    const QuilImageCodecEngine codec;
    // A 600 x 400 bitmap must give one page measuring 600 x 400 points.
    const auto pdf = bytesText(codec.encode(solidBitmap(600, 400, {0, 128, 255, 255}), {.format = QuilImageOutputFormat::pdf}));
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The optional spaces accept either spacing inside the MediaBox array's brackets.
    const std::regex mediaBox(R"(/MediaBox \[ ?0 0 600 400 ?\])");
    EXPECT_TRUE(std::regex_search(pdf, mediaBox));
    // Count 1 in the Pages node shows a single page. [^>]* keeps the match inside one dictionary.
    const std::regex pages(R"(/Type /Pages[^>]*/Count 1\b)");
    EXPECT_TRUE(std::regex_search(pdf, pages));
}

TEST(QuilImageCodecEngine, WriteCreatesFoldersAndReplacesAtomically) {
    quiltest::TempDir dir;
    const QuilImageCodecEngine codec;
    const auto target = dir / "a" / "b" / "out.png";
    // The folders a and b do not exist yet, so write must create them.
    codec.write(solidBitmap(5, 5, {255, 0, 0, 255}), target, {.format = QuilImageOutputFormat::png});
    EXPECT_EQ(quiltest::pixelAt(target, 2, 2), (quiltest::Rgba{255, 0, 0, 255}));
    // A second write to the same path replaces the red picture with the blue one.
    codec.write(solidBitmap(5, 5, {0, 0, 255, 255}), target, {.format = QuilImageOutputFormat::png});
    EXPECT_EQ(quiltest::pixelAt(target, 2, 2), (quiltest::Rgba{0, 0, 255, 255}));
    // A folder in the way fails with the file system's own error and leaves nothing behind.
    quiltest::writeFile(dir / "blocker", "x");
    // dir/blocker is a regular file, so no path can be created below it. The file system's error
    // surfaces as std::system_error, a base of std::filesystem::filesystem_error.
    EXPECT_THROW(codec.write(solidBitmap(5, 5, {0, 0, 0, 255}), dir / "blocker" / "out.png",
                             {.format = QuilImageOutputFormat::png}),
                 std::system_error);
    // After the two writes only out.png may remain in a/b, so replacing the file leaves no
    // temporary file behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"out.png"});
}
