/*
 * Checks the tone settings and their rendering: the neutrality threshold and JSON form of
 * QuilToneAdjustments, the filter chain that filterChain derives from settings for a 1000x500
 * image, what apply produces on solid bitmaps, and that non-finite settings still give an image of
 * the right size with alpha kept.
 */
#include "QuilImageCore/QuilColorAndToneEngine.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace quilimage;
using Kind = QuilToneFilter::Kind;
using quiltest::pixelOf;
using quiltest::solidBitmap;

// A field counts as set from 0.005 up: an exposure of 0.004 is neutral and 0.006 is not. A
// vignette of 0.008 and any look other than none are not neutral. Every field is required in JSON,
// so erasing "vignette" makes parsing throw.
TEST(QuilToneAdjustments, NeutralWithinHalfAHundredthAndSerialisesEveryField) {
    EXPECT_TRUE(QuilToneAdjustments::neutral().isNeutral());
    EXPECT_TRUE((QuilToneAdjustments{.exposureEV = 0.004}).isNeutral());
    EXPECT_FALSE((QuilToneAdjustments{.exposureEV = 0.006}).isNeutral());
    EXPECT_FALSE((QuilToneAdjustments{.vignette = 0.008}).isNeutral());
    EXPECT_FALSE((QuilToneAdjustments{.look = QuilColorLookPreset::crispProduct}).isNeutral());
    const QuilToneAdjustments tone{.exposureEV = 0.5, .warmth = -1, .look = QuilColorLookPreset::coolCinema};
    const nlohmann::json json = tone;
    EXPECT_EQ(json.at("look"), "coolCinema");
    EXPECT_EQ(json.get<QuilToneAdjustments>(), tone);
    nlohmann::json missing = json;
    missing.erase("vignette");
    EXPECT_THROW(missing.get<QuilToneAdjustments>(), nlohmann::json::exception);
    EXPECT_EQ(QuilColorLookPreset::allCases().size(), 6u);
    EXPECT_EQ(QuilColorLookPreset(QuilColorLookPreset::none).displayName(), "Original");
}

// Each case lists the filters in the order filterChain must emit them. Warmth w targets 6500 -
// 1800 * w, so 1 gives 4700, -1 gives 8300 and 0.5 gives 5600. A vignette v gives intensity 1.4 *
// v (0.5 gives 0.7) with radius 550 at this size, and a negative or tiny vignette gives none.
// vividStudio appends a second vibrance after the user's own.
TEST(QuilColorAndToneEngine, ChainFollowsTheThresholdsInItsFixedOrder) {
    struct Case { const char* name; QuilToneAdjustments tone; std::vector<QuilToneFilter> chain; };
    for (const Case& c : std::vector<Case>{
             {"neutral", {}, {}},
             {"tiny exposure", {.exposureEV = 0.004}, {}},
             {"exposure", {.exposureEV = 0.006}, {{Kind::exposure, 0.006}}},
             {"contrast alone sets saturation 1", {.contrast = 1.2}, {{Kind::colorControls, 1.2, 1, 0}}},
             {"warm", {.warmth = 1}, {{Kind::temperature, 6500, 4700}}},
             {"cool", {.warmth = -1}, {{Kind::temperature, 6500, 8300}}},
             {"weak vignette draws nothing", {.vignette = 0.008}, {}},
             {"negative vignette", {.vignette = -0.5}, {}},
             {"vignette", {.vignette = 0.5}, {{Kind::vignette, 0.7, 550}}},
             {"order", {.exposureEV = 1, .saturation = 0.5, .vibrance = 0.2, .warmth = 0.5, .vignette = 1,
                        .look = QuilColorLookPreset::vividStudio},
              {{Kind::exposure, 1}, {Kind::colorControls, 1, 0.5, 0}, {Kind::vibrance, 0.2},
               {Kind::temperature, 6500, 5600}, {Kind::vibrance, 0.35}, {Kind::vignette, 1.4, 550}}},
             {"crisp", {.look = QuilColorLookPreset::crispProduct}, {{Kind::colorControls, 1.08, 1.05, 0.02}}},
             {"noir", {.look = QuilColorLookPreset::monochromeNoir}, {{Kind::photoEffectNoir}}},
         }) {
        SCOPED_TRACE(c.name);
        // The size passed matches the 1000x500 bitmap that the vignette is rendered on below.
        const auto chain = QuilColorAndToneEngine::filterChain(c.tone, 1000, 500);
        ASSERT_EQ(chain.size(), c.chain.size());
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].kind, c.chain[i].kind);
            EXPECT_NEAR(chain[i].first, c.chain[i].first, 1e-9);
            EXPECT_NEAR(chain[i].second, c.chain[i].second, 1e-9);
            EXPECT_NEAR(chain[i].third, c.chain[i].third, 1e-9);
        }
    }
}

TEST(QuilColorAndToneEngine, RendersTheLooksItPromises) {
    const QuilColorAndToneEngine engine;
    const auto grey = solidBitmap(40, 20, {128, 128, 128, 255});
    EXPECT_EQ(engine.apply(QuilToneAdjustments::neutral(), grey), grey);

    // A weak vignette re-renders without changing a pixel.
    const auto rerendered = engine.apply({.vignette = 0.008}, grey);
    // Any non-neutral setting gives a new bitmap, even when its chain is empty, as with this 0.008
    // vignette.
    EXPECT_NE(rerendered, grey);
    EXPECT_EQ(std::vector<std::uint8_t>(rerendered->data(), rerendered->data() + rerendered->byteCount()),
              std::vector<std::uint8_t>(grey->data(), grey->data() + grey->byteCount()));

    const auto colour = solidBitmap(30, 10, {200, 60, 20, 255});
    const auto noir = engine.apply({.look = QuilColorLookPreset::monochromeNoir}, colour);
    EXPECT_EQ(noir->width(), 30);
    EXPECT_EQ(noir->height(), 10);
    const auto n = pixelOf(*noir, 5, 5);
    EXPECT_EQ(n[0], n[1]);
    EXPECT_EQ(n[1], n[2]);

    const auto warm = pixelOf(*engine.apply({.warmth = 1}, grey), 0, 0);
    const auto cool = pixelOf(*engine.apply({.warmth = -1}, grey), 0, 0);
    // On a grey with equal channels, warm must raise red over blue by more than 5 %, and cool must
    // do the reverse.
    EXPECT_GT(double(warm[0]) / warm[2], 1.05);
    EXPECT_LT(double(cool[0]) / cool[2], 0.95);

    const auto brighter = pixelOf(*engine.apply({.exposureEV = 1}, grey), 0, 0);
    EXPECT_GT(brighter[0], 200);

    const auto wide = solidBitmap(1000, 500, {200, 200, 200, 255});
    const auto vignetted = engine.apply({.vignette = 0.5}, wide);
    // The corner drops below 150, while the centre stays within one level of 200.
    EXPECT_LT(pixelOf(*vignetted, 0, 0)[0], 150);
    EXPECT_GE(pixelOf(*vignetted, 500, 250)[0], 199);

    // Alpha is kept and colour stays premultiplied.
    const auto half = solidBitmap(10, 10, {100, 50, 25, 128});
    // Two stops on a half-transparent pixel: alpha stays at 128, and colour must not exceed it, as
    // premultiplied values cannot.
    const auto toned = pixelOf(*engine.apply({.exposureEV = 2}, half), 1, 1);
    EXPECT_EQ(toned[3], 128);
    EXPECT_LE(toned[0], 128);
}

TEST(QuilColorAndToneEngine, NonFiniteSettingsDoNotCrash) {
    const QuilColorAndToneEngine engine;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto image = solidBitmap(64, 64, {90, 120, 150, 255});
    // NaN and infinities are spread over different fields so each filter meets one. The output
    // only has to keep its size and its opaque alpha.
    for (const QuilToneAdjustments& tone :
         {QuilToneAdjustments{.exposureEV = nan}, QuilToneAdjustments{.contrast = inf, .saturation = -inf},
          QuilToneAdjustments{.vibrance = nan, .warmth = inf}, QuilToneAdjustments{.warmth = nan, .vignette = inf},
          QuilToneAdjustments{.exposureEV = -inf, .vignette = nan}}) {
        const auto out = engine.apply(tone, image);
        EXPECT_EQ(out->width(), 64);
        EXPECT_EQ(pixelOf(*out, 3, 3)[3], 255);
    }
}
