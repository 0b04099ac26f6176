/*
 * Exercises QuilImage decoding: pixels encoded with libvips as PNG, grey PNG, JPEG and TIFF must
 * come back as straight 8-bit RGBA at the right size. Damaged, truncated, oversized or missing
 * input must throw QuilVisionError of kind imageUnreadable. encode turns a libvips image into
 * encoded bytes, and expectUnreadable runs one decode, checks the error kind and hands back its
 * detail. Construction from raw pixels is checked for its size rule and its empty case.
 */
#include "QuilKit/Vision/QuilImage.hpp"
#include "QuilKit/Vision/QuilVisionError.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <functional>

using quilkit::QuilImage;
using quilkit::QuilVisionError;

namespace {

// The suffix chooses the format; the libvips buffer is copied into the vector and then released
// with g_free.
std::vector<std::uint8_t> encode(const vips::VImage& image, const char* suffix) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

// The failure's detail, for the cases that say more than "unreadable".
std::string expectUnreadable(const std::function<void()>& decode) {
    // When decode does not throw, a failure is recorded and an empty string is returned; any other
    // exception type leaves the function and fails the test.
    try {
        decode();
        ADD_FAILURE() << "expected a failure";
    } catch (const QuilVisionError& error) {
        EXPECT_EQ(error.kind(), QuilVisionError::imageUnreadable);
        return error.detail();
    }
    return "";
}

} // namespace

TEST(QuilImage, DecodesCommonFormatsToRgba) {
    // Each test initialises libvips itself, so either one can run alone.
    ASSERT_EQ(VIPS_INIT("QuilImageTests"), 0);
    // A 3 x 2 image: left column red, the rest grey, the bottom-right pixel half transparent.
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 90, 90, 90, 255, 90, 90, 90, 255,
                                              255, 0, 0, 255, 90, 90, 90, 255, 90, 90, 90, 128};
    // Wraps the vector as a 3 x 2 image of four unsigned char bands.
    const auto source = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(pixels.data()), pixels.size(), 3, 2,
                                                      4, VIPS_FORMAT_UCHAR);
    const QuilImage png = QuilImage::fromData(encode(source, ".png"));
    EXPECT_EQ(png.width(), 3);
    EXPECT_EQ(png.height(), 2);
    EXPECT_EQ(png.rgba(), pixels);

    // Band 1 is the green channel alone, saved as a one-band grey PNG. The red pixels therefore
    // read as 0 and the grey ones as 90, each expanded to three equal channels with opaque alpha.
    const QuilImage gray = QuilImage::fromData(encode(source.extract_band(1), ".png"));
    EXPECT_EQ(std::vector<std::uint8_t>(gray.rgba().begin(), gray.rgba().begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 90, 90, 90, 255}));

    // Flattening drops alpha, and a nearest-neighbour resize by 10 gives 30 x 20. JPEG keeps no
    // alpha, so the first pixel's alpha is 255.
    const QuilImage jpeg = QuilImage::fromData(encode(source.flatten().resize(10, vips::VImage::option()->set("kernel", VIPS_KERNEL_NEAREST)), ".jpg"));
    EXPECT_EQ(jpeg.width(), 30);
    EXPECT_EQ(jpeg.height(), 20);
    EXPECT_EQ(jpeg.rgba()[3], 255);

    // The TIFF reader hands over premultiplied colour; it must come back straight.
    quiltest::TempDir dir;
    const auto file = dir / "grey.tif";
    source.write_to_file(file.c_str());
    EXPECT_EQ(QuilImage::fromFile(file).rgba(), pixels);

    // Composited over white, the half-transparent grey pixel lightens.
    const auto rgb = png.rgbOverWhite();
    // rgbOverWhite has three bytes per pixel: index 0 is the red pixel's red and index 12 is the
    // red of pixel 4, an opaque grey.
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[12], 90);
    // Index 17 is pixel 5's blue: 90 * 128/255 + 255 * 127/255 is about 45.2 + 127, which gives
    // 172.
    EXPECT_EQ(rgb[17], 172);
}

TEST(QuilImage, RefusesDamagedOversizedAndMissingInput) {
    ASSERT_EQ(VIPS_INIT("QuilImageTests"), 0);
    const auto png = encode(vips::VImage::black(40, 30), ".png");
    // A grey PNM header claiming 20000 x 20000 pixels, followed by only 64 bytes.
    const std::string oversized = "P5\n20000 20000\n255\n" + std::string(64, '\0');
    expectUnreadable([] { QuilImage::fromData({}); });
    expectUnreadable([] { QuilImage::fromData({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}); });
    // The first 40 bytes of a valid PNG make a truncated file.
    expectUnreadable([&] { QuilImage::fromData(std::vector<std::uint8_t>(png.begin(), png.begin() + 40)); });
    EXPECT_NE(expectUnreadable([&] {
                  QuilImage::fromData(std::vector<std::uint8_t>(oversized.begin(), oversized.end()));
              }).find("pixel budget"),
              std::string::npos)
        << "refused from its header, before any pixel is decoded";
    expectUnreadable([] { QuilImage::fromFile(quiltest::sandboxRoot() / "missing.png"); });

    // A 2 x 2 RGBA image needs 16 bytes, so 15 is refused with invalid_argument rather than
    // QuilVisionError.
    EXPECT_THROW(QuilImage::fromPixels(2, 2, std::vector<std::uint8_t>(15)), std::invalid_argument);
    // A zero dimension gives an empty image, not an error, even with no bytes.
    EXPECT_TRUE(QuilImage::fromPixels(0, 5, {}).isEmpty());
}
