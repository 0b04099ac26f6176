/*
 * Tests for the studio backdrop. The options and canvas presets must survive a JSON round trip.
 * The static layout call, given a subject bitmap, options, a trim flag and a segmentation engine,
 * must compute the canvas size, the subject's placement, the shadow, corner and watermark
 * geometry, and the crop. Rendered canvases from composite are then probed pixel by pixel, and
 * some are saved as PNG samples.
 */
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilStudioBackdropEngine.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::pixelOf;
using quiltest::solidBitmap;
using Px = std::array<std::uint8_t, 4>;

namespace {

// Every case shares a white primary colour and a fixed pale blue-grey secondary, so only kind,
// preset and padding vary per test.
QuilStudioBackdropOptions options(QuilBackdropKind kind, std::string preset, double padding) {
    return {.kind = kind, .primaryColor = QuilRGBAColor::white, .secondaryColor = QuilRGBAColor{0.8, 0.85, 0.9, 1},
            .presetID = std::move(preset), .paddingFraction = padding};
}

// A pixel's shortfall from white over its three colour channels: 0 for white, 765 for black. Alpha
// is ignored.
int darkness(const Px& p) { return 255 * 3 - (p[0] + p[1] + p[2]); }

// Written to the build folder for a person to look at.
void keepSample(const QuilBitmap::Ptr& image, const std::string& name) {
    // QUIL_TEST_BINARY_DIR must be defined by the build for this to compile.
    const auto folder = std::filesystem::path(QUIL_TEST_BINARY_DIR) / "image-samples";
    QuilImageCodecEngine().write(image, folder / name, {.format = QuilImageOutputFormat::png});
}

// One default engine is shared by every layout call below, since layout takes it as a parameter.
const QuilSubjectSegmentationEngine segmentation;

} // namespace

TEST(QuilStudioBackdropOptions, PresetsAndJson) {
    const auto& presets = QuilCanvasPreset::allPresets();
    ASSERT_EQ(presets.size(), 8u);
    EXPECT_EQ(presets[1].name, "Amazon / Square (2000\u00D72000)");
    EXPECT_EQ(presets[6].id, "appstore");
    EXPECT_EQ(presets[6].width, 2880);
    const auto o = options(QuilBackdropKind::deepSeaGlass, "etsy", 0.12);
    const nlohmann::json json = o;
    EXPECT_EQ(json.at("kind"), "deepSeaGlass");
    // Equality after the round trip needs every field to be serialised, not just the kind.
    EXPECT_EQ(json.get<QuilStudioBackdropOptions>(), o);
    EXPECT_EQ(nlohmann::json(presets[2]).get<QuilCanvasPreset>(), presets[2]);
}

TEST(QuilStudioBackdropEngine, LayoutPlacesAndScalesTheSubject) {
    const auto subject = solidBitmap(500, 250, {200, 0, 0, 255});
    struct Case { const char* preset; double padding; int w, h; double x, y, dw, dh; };
    // For amazon at 0.1 the fit box is 2000·(1−2·0.1)=1600 wide, the scale is 1600/500=3.2 and the
    // height is 800, centred at (200, 600). An unknown preset behaves like "original", whose
    // canvas is the subject's own size.
    for (const Case& c : std::vector<Case>{
             {"amazon", 0.1, 2000, 2000, 200, 600, 1600, 800},
             {"original", 0.1, 500, 250, 50, 25, 400, 200},
             {"nonsense", 0, 500, 250, 0, 0, 500, 250},
             {"amazon", 0.5, 2000, 2000, 700, 850, 600, 300},   // acts as 0.35
             {"amazon", -0.3, 2000, 2000, 0, 500, 2000, 1000},  // acts as 0
         }) {
        SCOPED_TRACE(::testing::Message() << c.preset << " " << c.padding);
        const auto l = QuilStudioBackdropEngine::layout(*subject, options(QuilBackdropKind::solidColor, c.preset, c.padding),
                                                        false, segmentation);
        EXPECT_EQ(l.canvasWidth, c.w);
        EXPECT_EQ(l.canvasHeight, c.h);
        EXPECT_NEAR(l.subjectX, c.x, 1e-9);
        EXPECT_NEAR(l.subjectY, c.y, 1e-9);
        EXPECT_NEAR(l.subjectWidth, c.dw, 1e-9);
        EXPECT_NEAR(l.subjectHeight, c.dh, 1e-9);
    }
    // Shadows, corners and the watermark.
    auto o = options(QuilBackdropKind::transparent, "ig-square", 0.12);
    o.enableStudioShadow = true;
    o.shadowBlur = 8;
    o.cornerRadius = 0.5;
    o.watermarkText = " \n\t ";
    auto l = QuilStudioBackdropEngine::layout(*subject, o, false, segmentation);
    // The transparent kind gets a drop shadow but never a floor shadow.
    EXPECT_FALSE(l.floorShadow);
    EXPECT_TRUE(l.dropShadow);
    // Blur 8 gives offset 4 here, and blur 40 gives 10 below, so the offset does not keep growing
    // with the blur.
    EXPECT_DOUBLE_EQ(l.shadowOffset, 4);
    // A corner radius of 0.5 gives no rounding, while 0.6 below does.
    EXPECT_FALSE(l.roundedCorners);
    // A watermark made only of whitespace comes out empty.
    EXPECT_TRUE(l.watermark.empty());
    // 25.92 is 0.024 of the 1080-pixel square side.
    EXPECT_NEAR(l.watermarkFontSize, 25.92, 1e-9);
    // A text 2000 wide would start far left of the canvas, and the x is held at 16 instead.
    EXPECT_DOUBLE_EQ(l.watermarkX(2000), 16);
    // The text's right edge sits 24 pixels in from the right edge.
    EXPECT_DOUBLE_EQ(l.watermarkX(100), 1080 - 100 - 24);
    EXPECT_DOUBLE_EQ(l.watermarkBaseline(), 1060);
    o.kind = QuilBackdropKind::solidColor;
    o.cornerRadius = 0.6;
    o.shadowBlur = 40;
    o.watermarkText = "  Studio \n";
    l = QuilStudioBackdropEngine::layout(*subject, o, false, segmentation);
    EXPECT_TRUE(l.floorShadow);
    EXPECT_DOUBLE_EQ(l.shadowOffset, 10);
    EXPECT_TRUE(l.roundedCorners);
    EXPECT_EQ(l.watermark, "Studio");
    // The floor ellipse sits under the subject's lower edge.
    EXPECT_NEAR(l.ellipseY + l.ellipseHeight, l.subjectY + l.subjectHeight + 0.03 * l.subjectHeight, 1e-9);
    o.presetID = "original";
    // A 400×300 original canvas gets a font size of 14.
    EXPECT_EQ(QuilStudioBackdropEngine::layout(*solidBitmap(400, 300, {0, 0, 0, 255}), o, false, segmentation).watermarkFontSize, 14);
}

TEST(QuilStudioBackdropEngine, TrimsOnlyVisibleMargins) {
    // Visible 20 x 10 block inside faint (alpha 15) margins.
    const auto subject = paintedBitmap(100, 60, [](int x, int y) {
        // Alpha 15 counts as invisible for trimming, so only the opaque block defines the crop.
        return x >= 40 && x < 60 && y >= 25 && y < 35 ? Px{0, 0, 200, 255} : Px{0, 0, 0, 15};
    });
    auto l = QuilStudioBackdropEngine::layout(*subject, options(QuilBackdropKind::transparent, "original", 0), true, segmentation);
    // With trimming on, the "original" canvas still takes the untrimmed 100×60 size.
    EXPECT_EQ(l.canvasWidth, 100); // measured before trimming
    EXPECT_EQ(l.subjectCrop, (QuilPixelRect{40, 25, 20, 10}));
    const auto clear = solidBitmap(30, 20, {0, 0, 0, 0});
    l = QuilStudioBackdropEngine::layout(*clear, options(QuilBackdropKind::transparent, "original", 0), true, segmentation);
    // A fully transparent image keeps its whole rectangle as the crop rather than an empty one.
    EXPECT_EQ(l.subjectCrop, (QuilPixelRect{0, 0, 30, 20}));
}

TEST(QuilStudioBackdropEngine, DrawsBackdropShadowsCornersAndWatermark) {
    const QuilStudioBackdropEngine engine;
    // A red disc cut-out.
    const auto subject = paintedBitmap(300, 300, [](int x, int y) {
        const int dx = x - 150, dy = y - 150;
        return dx * dx + dy * dy <= 120 * 120 ? Px{210, 40, 40, 255} : Px{0, 0, 0, 0};
    });
    auto o = options(QuilBackdropKind::solidColor, "social-x", 0.12);
    o.enableStudioShadow = true;
    o.shadowOpacity = 0.6;
    o.shadowBlur = 24;
    o.watermarkText = "QUIL STUDIO";
    const auto canvas = engine.composite(subject, o, true);
    // The social-x preset gives a 1600×900 canvas.
    ASSERT_EQ(canvas->width(), 1600);
    ASSERT_EQ(canvas->height(), 900);
    keepSample(canvas, "backdrop-solid-shadow.png");
    const auto l = QuilStudioBackdropEngine::layout(*subject, o, true, segmentation);
    const int cx = int(l.subjectX + l.subjectWidth / 2);
    // The drop shadow falls below the subject, not above it.
    const int below = int(l.subjectY + l.subjectHeight + 3), above = int(l.subjectY - 3);
    // The drop shadow must darken the point 3 px below the subject by more than 30 beyond the
    // point 3 px above it.
    EXPECT_GT(darkness(pixelOf(*canvas, cx, below)), darkness(pixelOf(*canvas, cx, above)) + 30);
    EXPECT_EQ(pixelOf(*canvas, 5, 5), (Px{255, 255, 255, 255}));
    // Row 450 is the canvas centre, so this pixel lies inside the red disc.
    EXPECT_EQ(pixelOf(*canvas, cx, 450)[0], 210);
    // Watermark pixels in the bottom-right corner only.
    int marked = 0;
    for (int y = 900 - 60; y < 900; ++y)
        for (int x = 1600 - 400; x < 1600; ++x) marked += darkness(pixelOf(*canvas, x, y)) > 60;
    EXPECT_GT(marked, 50);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 400; ++x) ASSERT_EQ(pixelOf(*canvas, x, y), (Px{255, 255, 255, 255}));

    // Transparent kind: a drop shadow but no floor; corners rounded by the clip.
    auto clear = options(QuilBackdropKind::transparent, "original", 0);
    clear.cornerRadius = 60;
    const auto square = solidBitmap(200, 200, {0, 90, 180, 255});
    const auto rounded = engine.composite(square, clear, false);
    keepSample(rounded, "backdrop-rounded.png");
    // A radius of 60 clears the corner pixel's alpha, while the centre stays untouched.
    EXPECT_EQ(pixelOf(*rounded, 1, 1)[3], 0);
    EXPECT_EQ(pixelOf(*rounded, 100, 100), (Px{0, 90, 180, 255}));
    clear.cornerRadius = 0.5;
    // At radius 0.5 the corner keeps its colour, matching roundedCorners being false.
    EXPECT_EQ(pixelOf(*engine.composite(square, clear, false), 0, 0), (Px{0, 90, 180, 255}));

    for (const QuilBackdropKind kind : {QuilBackdropKind::studioGradient, QuilBackdropKind::deepSeaGlass}) {
        auto g = options(kind, "ig-portrait", 0.12);
        g.enableStudioShadow = true;
        g.shadowOpacity = 0.5;
        g.shadowBlur = 30;
        g.cornerRadius = 24;
        g.watermarkText = "lumigrove";
        const auto image = engine.composite(subject, g, true);
        keepSample(image, "backdrop-" + kind.rawValue() + ".png");
        EXPECT_EQ(image->width(), 1080);
        // Both gradient kinds must paint an opaque top edge above the subject.
        EXPECT_EQ(pixelOf(*image, 540, 10)[3], 255);
    }
}
