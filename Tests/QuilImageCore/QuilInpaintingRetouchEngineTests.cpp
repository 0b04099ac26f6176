#include "QuilImageCore/QuilInpaintingRetouchEngine.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::pixelOf;
using quiltest::solidBitmap;

namespace {

int changedPixels(const QuilBitmap& a, const QuilBitmap& b) {
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            changed += pixelOf(a, x, y) != pixelOf(b, x, y);
        }
    }
    return changed;
}

// White with a red disc, so that a fill from the white around it changes every masked pixel.
QuilBitmap::Ptr whiteWithRedDisc(int size, int cx, int cy, int r) {
    return paintedBitmap(size, size, [=](int x, int y) {
        const bool red = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
        return red ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    });
}

} // namespace

TEST(QuilBrushStrokePoint, MakeClampsDecodingDoesNot) {
    EXPECT_EQ(QuilBrushStrokePoint::make(-1, 2, 0), (QuilBrushStrokePoint{0, 1, 0.004}));
    EXPECT_EQ(QuilBrushStrokePoint::make(0.5, 0.5, 9), (QuilBrushStrokePoint{0.5, 0.5, 0.25}));
    const auto decoded = nlohmann::json::parse(R"({"x":7,"y":-3,"normalizedRadius":2})").get<QuilBrushStrokePoint>();
    EXPECT_EQ(decoded, (QuilBrushStrokePoint{7, -3, 2}));
}

TEST(QuilInpaintingRetouchEngine, PassesAreBoundedTo12Through96) {
    struct Case { int iterations, passes; };
    for (const Case& c : std::vector<Case>{{0, 12}, {-5, 12}, {36, 36}, {96, 96}, {500, 96}}) {
        EXPECT_EQ(QuilInpaintingRetouchEngine::passCount(c.iterations), c.passes) << c.iterations;
    }
}

TEST(QuilInpaintingRetouchEngine, NothingMaskedGivesTheSameImage) {
    const QuilInpaintingRetouchEngine engine;
    const auto image = solidBitmap(50, 40, {1, 2, 3, 255});
    EXPECT_EQ(engine.eraseMaskedRegions(image, {}, 36), image);
    const double huge = std::numeric_limits<double>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Decoded strokes far outside, NaN ones, and an image too small to have an interior.
    EXPECT_EQ(engine.eraseMaskedRegions(image, {{huge, -huge, huge}, {1e300, -1e300, 1e300}, {nan, 0.5, 0.1}, {0.5, nan, nan}, {-40, 0.5, 0.01}}, 36),
              image);
    const auto thin = solidBitmap(2, 40, {1, 2, 3, 255});
    EXPECT_EQ(engine.eraseMaskedRegions(thin, {QuilBrushStrokePoint::make(0.5, 0.5, 0.25)}, 36), thin);
}

TEST(QuilInpaintingRetouchEngine, MasksDiscsInsideTheBorder) {
    const QuilInpaintingRetouchEngine engine;
    // A point at the centre of 100 x 100 with the smallest radius still masks radius 2: 13 pixels.
    const auto block = whiteWithRedDisc(100, 50, 50, 2);
    const auto erased = engine.eraseMaskedRegions(block, {QuilBrushStrokePoint::make(0.5, 0.5, 0.004)}, 36);
    EXPECT_EQ(changedPixels(*block, *erased), 13);

    // A stroke at (0, 0): a quarter disc from row 1 and column 1; the border stays.
    const auto corner = whiteWithRedDisc(100, 0, 0, 10);
    const auto cornerErased = engine.eraseMaskedRegions(corner, {QuilBrushStrokePoint::make(0, 0, 0.1)}, 36);
    EXPECT_EQ(pixelOf(*cornerErased, 0, 5), pixelOf(*corner, 0, 5));
    EXPECT_EQ(pixelOf(*cornerErased, 5, 0), pixelOf(*corner, 5, 0));
    EXPECT_NE(pixelOf(*cornerErased, 1, 1), pixelOf(*corner, 1, 1));
    EXPECT_NE(pixelOf(*cornerErased, 7, 7), pixelOf(*corner, 7, 7));
    EXPECT_EQ(pixelOf(*cornerErased, 8, 8), pixelOf(*corner, 8, 8)); // outside radius 10
    // 1 <= x, y and x^2 + y^2 <= 100.
    int quarter = 0;
    for (int y = 1; y <= 10; ++y)
        for (int x = 1; x <= 10; ++x) quarter += x * x + y * y <= 100;
    EXPECT_EQ(changedPixels(*corner, *cornerErased), quarter);
}

TEST(QuilInpaintingRetouchEngine, FillsFromTheSurroundings) {
    const QuilInpaintingRetouchEngine engine;
    // A flat image stays flat, alpha untouched.
    const auto flat = solidBitmap(80, 60, {40, 80, 120, 200});
    const auto same = engine.eraseMaskedRegions(flat, {QuilBrushStrokePoint::make(0.3, 0.6, 0.1)}, 0);
    EXPECT_EQ(changedPixels(*flat, *same), 0);

    // A red spot on white comes back white.
    const auto spot = whiteWithRedDisc(120, 60, 60, 4);
    const auto erased = engine.eraseMaskedRegions(spot, {QuilBrushStrokePoint::make(0.5, 0.5, 0.06)}, 36);
    for (int y = 50; y < 70; ++y)
        for (int x = 50; x < 70; ++x) EXPECT_EQ(pixelOf(*erased, x, y), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

    // A diagonal gradient is continued smoothly through the hole.
    const auto ramp = paintedBitmap(100, 100, [](int x, int) {
        const std::uint8_t v = std::uint8_t(x * 2);
        return std::array<std::uint8_t, 4>{v, v, v, 255};
    });
    const auto healed = engine.eraseMaskedRegions(ramp, {QuilBrushStrokePoint::make(0.5, 0.5, 0.05)}, 96);
    EXPECT_NEAR(pixelOf(*healed, 50, 50)[0], 100, 12);
}
