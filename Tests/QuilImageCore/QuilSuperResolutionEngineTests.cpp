/*
 * Tests of the super-resolution engine's planning and rendering through its public calls. `plan`
 * is checked as a pure function from size and options to resampling passes, an optional network
 * stage and optional denoise and detail settings. `process` is checked on generated bitmaps for
 * output size, flat and transparent areas, non-finite strengths and auto tone. It is also run with
 * user ONNX models, including unusable paths, and two small models built by a Python script. The
 * tests also cover model discovery under `XDG_DATA_HOME` and the JSON form and labels of the
 * options.
 */
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilSuperResolutionEngine.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::pixelOf;
using quiltest::solidBitmap;
using Px = std::array<std::uint8_t, 4>;

namespace {

// Builds options with `sharpenStrength` fixed at 0.5, which is where the unsharp intensity 0.5 *
// 0.55 + 0.28 and the denoise sharpness 0.5 * 0.45 + 0.35 expected below come from.
QuilUpscaleOptions options(QuilUpscaleScale scale, QuilUpscalePreset preset = QuilUpscalePreset::photoNatural,
                           double denoise = 0, double detail = 0, bool tone = false) {
    return {.scale = scale, .preset = preset, .denoiseStrength = denoise, .sharpenStrength = 0.5,
            .detailRecovery = detail, .autoEnhanceTone = tone, .coreMLModelPath = std::nullopt};
}

// A small picture with edges and a gradient, so that every filter has something to change.
QuilBitmap::Ptr texture(int width, int height) {
    // Every texture is fully opaque, so any alpha below 255 in a test comes from that test's own
    // painting.
    return paintedBitmap(width, height, [](int x, int y) {
        // The value runs from 20 to 219 and changes by 37 per column and 11 per row, so
        // neighbouring pixels always differ.
        const auto v = std::uint8_t((x * 37 + y * 11) % 200 + 20);
        // Cells of 3x3 pixels alternate between two colour schemes, giving hard edges for the
        // sharpening and detail filters.
        return (x / 3 + y / 3) % 2 ? Px{v, 80, 40, 255} : Px{30, v, 200, 255};
    });
}

// Copies the whole pixel buffer, so two bitmaps can be compared byte for byte, padding included.
std::vector<std::uint8_t> bytesOf(const QuilBitmap& bitmap) {
    return {bitmap.data(), bitmap.data() + bitmap.byteCount()};
}

// Writes a 2x nearest-neighbour Resize model; `fixed` declares a 1x3x6x8 input.
void makeDoublingModel(const quiltest::TempDir& folder, const std::filesystem::path& model, bool fixed) {
    // Builds an ONNX graph with one `Resize` node at opset 11 that doubles height and width by
    // nearest neighbour; the dynamic form leaves height and width unset.
    const std::string script = R"(
import sys, onnx
from onnx import helper, TensorProto
fixed = sys.argv[2] == 'fixed'
shape_in = [1, 3, 6, 8] if fixed else [1, 3, None, None]
shape_out = [1, 3, 12, 16] if fixed else [1, 3, None, None]
scales = helper.make_tensor('scales', TensorProto.FLOAT, [4], [1.0, 1.0, 2.0, 2.0])
roi = helper.make_tensor('roi', TensorProto.FLOAT, [0], [])
node = helper.make_node('Resize', ['input', 'roi', 'scales'], ['output'], mode='nearest')
graph = helper.make_graph([node], 'up', [helper.make_tensor_value_info('input', TensorProto.FLOAT, shape_in)],
                          [helper.make_tensor_value_info('output', TensorProto.FLOAT, shape_out)], [scales, roi])
m = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 7
onnx.save(m, sys.argv[1])
)";
    quiltest::writeFile(folder / "make.py", script);
    // Runs the script with the system `python3`; the `onnx` package must be installed for the exit
    // code to be 0.
    const std::string command = "/usr/bin/python3 " + (folder / "make.py").string() + " " + model.string() +
                                (fixed ? " fixed" : " dynamic");
    ASSERT_EQ(std::system(command.c_str()), 0);
}

} // namespace

// The cases show the largest passes being 2x, with a final fractional pass when a whole doubling
// would overshoot. For 4000x3000 at x8, 4000 * 2 = 8000 and 8000 * 1.536 = 12288, with 3000 giving
// 9216.
TEST(QuilSuperResolutionEngine, PlanSizesAndPasses) {
    struct Case { int width, height; QuilUpscaleScale scale; std::vector<double> steps; int outWidth, outHeight; };
    for (const Case& c : std::vector<Case>{
             {4000, 3000, QuilUpscaleScale::x8, {2, 1.536}, 12288, 9216},
             {13000, 20, QuilUpscaleScale::x4, {}, 13000, 20},
             {640, 480, QuilUpscaleScale::x1EnhanceOnly, {}, 640, 480},
             {640, 480, QuilUpscaleScale::x2, {2}, 1280, 960},
             {640, 480, QuilUpscaleScale::x4, {2, 2}, 2560, 1920},
             {640, 480, QuilUpscaleScale::x8, {2, 2, 2}, 5120, 3840},
             {3001, 7, QuilUpscaleScale::x8, {2, 2, 12288.0 / 3001 / 4}, 12288, 29},
             {12288, 5, QuilUpscaleScale::x2, {}, 12288, 5},
             {6100, 10, QuilUpscaleScale::x4, {2}, 12200, 20},
         }) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.scale.rawValue()));
        const auto plan = QuilSuperResolutionEngine::plan(c.width, c.height, options(c.scale));
        ASSERT_EQ(plan.passes.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_NEAR(plan.passes[i].scale, c.steps[i], 1e-9);
            EXPECT_DOUBLE_EQ(plan.passes[i].unsharpRadius, 1.8);
            // With `sharpenStrength` 0.5 this is 0.555; each pass carries the same radius and
            // intensity.
            EXPECT_DOUBLE_EQ(plan.passes[i].unsharpIntensity, 0.5 * 0.55 + 0.28);
        }
        EXPECT_EQ(plan.width, c.outWidth);
        EXPECT_EQ(plan.height, c.outHeight);
        // Each pass records its own target size, and the last one must equal the plan's final
        // size.
        if (!plan.passes.empty()) {
            EXPECT_EQ(plan.passes.back().width, c.outWidth);
            EXPECT_EQ(plan.passes.back().height, c.outHeight);
        }
    }
    // The illustration preset changes only the unsharp radius here, 1.2 instead of photoNatural's
    // 1.8.
    EXPECT_DOUBLE_EQ(QuilSuperResolutionEngine::plan(64, 64, options(QuilUpscaleScale::x2, QuilUpscalePreset::illustrationAnime))
                         .passes[0].unsharpRadius, 1.2);
}

// `plan` is given the scales of available networks; `modelScale` is the largest that fits the
// target, and the remaining factor becomes resampling passes.
TEST(QuilSuperResolutionEngine, PlanLetsTheLargestFittingNetworkGoFirst) {
    struct Case { int width, height; QuilUpscaleScale scale; std::vector<int> networks; int modelScale;
                  std::vector<double> steps; int outWidth, outHeight; };
    for (const Case& c : std::vector<Case>{
             {640, 480, QuilUpscaleScale::x2, {4, 3, 2}, 2, {}, 1280, 960},
             {640, 480, QuilUpscaleScale::x4, {4, 3, 2}, 4, {}, 2560, 1920},
             {640, 480, QuilUpscaleScale::x8, {4, 3, 2}, 4, {2}, 5120, 3840},
             {640, 480, QuilUpscaleScale::x4, {2}, 2, {2}, 2560, 1920},
             {4000, 3000, QuilUpscaleScale::x8, {4, 3, 2}, 3, {1.024}, 12288, 9216},
             {640, 480, QuilUpscaleScale::x1EnhanceOnly, {4, 3, 2}, 0, {}, 640, 480},
             {13000, 20, QuilUpscaleScale::x4, {4, 3, 2}, 0, {}, 13000, 20},
         }) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.scale.rawValue()));
        const auto plan = QuilSuperResolutionEngine::plan(c.width, c.height, options(c.scale), c.networks);
        EXPECT_EQ(plan.modelScale, c.modelScale);
        ASSERT_EQ(plan.passes.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_NEAR(plan.passes[i].scale, c.steps[i], 1e-9);
        }
        EXPECT_EQ(plan.width, c.outWidth);
        EXPECT_EQ(plan.height, c.outHeight);
    }
}

// The denoise noise level appears to be a weight times 0.055, where the weight is the preset's
// bias or the clamped strength. Detail sharpness is 0.85 times the detail value, with a ceiling of
// 1.2.
TEST(QuilSuperResolutionEngine, PlanDenoiseAndDetailFollowThePreset) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* name; QuilUpscalePreset preset; double denoise; double detail;
                  std::optional<double> noiseLevel; std::optional<double> sharpness; double detailRadius; };
    for (const Case& c : std::vector<Case>{
             {"low light at 0", QuilUpscalePreset::lowLightDenoise, 0, 0, 0.35 * 0.055, std::nullopt, 1.6},
             {"natural at 0.01", QuilUpscalePreset::photoNatural, 0.01, 0, std::nullopt, std::nullopt, 1.6},
             {"3 counts as 1", QuilUpscalePreset::photoNatural, 3, 0, 0.055, std::nullopt, 1.6},
             {"portrait bias", QuilUpscalePreset::portraitSkin, 0, 0.5, 0.15 * 0.055, 0.5 * 0.85, 1.0},
             {"crisp at 0", QuilUpscalePreset::productCrisp, 0, 0, std::nullopt, 0.2 * 0.85, 1.6},
             {"detail ceiling", QuilUpscalePreset::photoNatural, 0, 2, std::nullopt, 1.2, 1.6},
             {"negative", QuilUpscalePreset::photoNatural, -1, -1, std::nullopt, std::nullopt, 1.6},
             {"NaN", QuilUpscalePreset::photoNatural, nan, nan, std::nullopt, std::nullopt, 1.6},
             {"infinite", QuilUpscalePreset::photoNatural, inf, inf, 0.055, 1.2, 1.6},
         }) {
        SCOPED_TRACE(c.name);
        const auto plan = QuilSuperResolutionEngine::plan(100, 100, options(QuilUpscaleScale::x2, c.preset, c.denoise, c.detail));
        ASSERT_EQ(plan.denoise.has_value(), c.noiseLevel.has_value());
        if (c.noiseLevel) {
            EXPECT_NEAR(plan.denoise->noiseLevel, *c.noiseLevel, 1e-12);
            // The denoise sharpness depends only on `sharpenStrength`: 0.5 * 0.45 + 0.35 = 0.575.
            EXPECT_DOUBLE_EQ(plan.denoise->sharpness, 0.5 * 0.45 + 0.35);
        }
        ASSERT_EQ(plan.detail.has_value(), c.sharpness.has_value());
        if (c.sharpness) {
            EXPECT_NEAR(plan.detail->sharpness, *c.sharpness, 1e-12);
            EXPECT_DOUBLE_EQ(plan.detail->radius, c.detailRadius);
        }
    }
}

TEST(QuilSuperResolutionEngine, ChainRendersThePlannedSize) {
    // Constructed with no model, so every case here runs the chain without a network.
    const QuilSuperResolutionEngine engine(std::nullopt);
    struct Case { int width, height; QuilUpscaleScale scale; int outWidth, outHeight; };
    for (const Case& c : std::vector<Case>{{31, 7, QuilUpscaleScale::x8, 248, 56},
                                           {17, 9, QuilUpscaleScale::x2, 34, 18},
                                           {12, 12, QuilUpscaleScale::x1EnhanceOnly, 12, 12}}) {
        // Low-light denoise, full detail and auto tone are switched on so that every filter runs
        // on odd sizes such as 31x7 to 248x56.
        const auto out = engine.process(texture(c.width, c.height),
                                        options(c.scale, QuilUpscalePreset::lowLightDenoise, 0.5, 1, true));
        EXPECT_EQ(out->width(), c.outWidth);
        EXPECT_EQ(out->height(), c.outHeight);
    }

    // A flat opaque picture stays flat and opaque through every filter.
    const auto flat = engine.process(solidBitmap(10, 6, {90, 120, 150, 255}), options(QuilUpscaleScale::x4));
    ASSERT_EQ(flat->width(), 40);
    // Checks a middle pixel and a corner pixel, so edge handling in the filters cannot tint the
    // border.
    EXPECT_EQ(pixelOf(*flat, 20, 12), (Px{90, 120, 150, 255}));
    EXPECT_EQ(pixelOf(*flat, 0, 0), (Px{90, 120, 150, 255}));

    // x1 with nothing to do never resamples: the pixels come back as they were.
    const auto picture = texture(9, 5);
    // This sharpen strength makes the unsharp intensity -0.28 / 0.55 * 0.55 + 0.28 = 0, so no
    // stage is active.
    const auto same = engine.process(picture, {.scale = QuilUpscaleScale::x1EnhanceOnly, .preset = QuilUpscalePreset::photoNatural,
                                               .denoiseStrength = 0, .sharpenStrength = -0.28 / 0.55, .detailRecovery = 0,
                                               .autoEnhanceTone = false, .coreMLModelPath = std::nullopt});
    EXPECT_EQ(bytesOf(*same), bytesOf(*picture));

    // Transparent parts stay valid premultiplied pixels.
    const auto holes = engine.process(paintedBitmap(8, 8, [](int x, int) { return x < 4 ? Px{200, 10, 10, 255} : Px{0, 0, 0, 0}; }),
                                      options(QuilUpscaleScale::x2, QuilUpscalePreset::productCrisp, 0.3, 1, true));
    for (int y = 0; y < holes->height(); ++y) {
        for (int x = 0; x < holes->width(); ++x) {
            const auto p = pixelOf(*holes, x, y);
            // In premultiplied form no colour channel may exceed alpha; a larger value would mean
            // colour bled into the transparent half.
            ASSERT_LE(std::max({p[0], p[1], p[2]}), p[3]);
        }
    }
    // Output x = 15 comes from source column 7, which lies well inside the transparent half, so
    // alpha must stay 0.
    EXPECT_EQ(pixelOf(*holes, 15, 8)[3], 0);

    // An opaque picture leaves its alpha out of the chain; one pixel barely transparent sends the
    // same picture through with it. Away from that pixel the colours must not differ.
    const auto opaque = texture(24, 16);
    // Copies the opaque texture but sets pixel (0,0) to alpha 254. Its colours are capped at 254
    // so that the pixel stays valid premultiplied.
    const auto touched = paintedBitmap(24, 16, [&](int x, int y) {
        const Px p = pixelOf(*opaque, x, y);
        return x == 0 && y == 0 ? Px{std::min<std::uint8_t>(p[0], 254), std::min<std::uint8_t>(p[1], 254),
                                     std::min<std::uint8_t>(p[2], 254), 254}
                                : p;
    });
    // Covers a run with every filter and a plain x2 run.
    for (const QuilUpscaleOptions& o : {options(QuilUpscaleScale::x4, QuilUpscalePreset::lowLightDenoise, 0.5, 1, true),
                                        options(QuilUpscaleScale::x2)}) {
        const auto plain = engine.process(opaque, o);
        const auto full = engine.process(touched, o);
        ASSERT_EQ(plain->width(), full->width());
        int differing = 0;
        // Only the lower-right quadrant is compared, far from the changed pixel, so spread from
        // that pixel's filters cannot count.
        for (int y = plain->height() / 2; y < plain->height(); ++y) {
            for (int x = plain->width() / 2; x < plain->width(); ++x) {
                const Px a = pixelOf(*plain, x, y), b = pixelOf(*full, x, y);
                // A difference of 1 per channel is allowed for rounding, and any alpha below 255
                // also counts as a difference.
                differing += std::abs(a[0] - b[0]) > 1 || std::abs(a[1] - b[1]) > 1 || std::abs(a[2] - b[2]) > 1 || a[3] != 255;
            }
        }
        EXPECT_EQ(differing, 0);
    }

    // Non-finite strengths neither crash nor poison the pixels.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN and infinite strengths must still give a 12-pixel-wide result and an opaque centre
    // pixel.
    const auto odd = engine.process(solidBitmap(6, 6, {50, 60, 70, 255}),
                                    {.scale = QuilUpscaleScale::x2, .preset = QuilUpscalePreset::lowLightDenoise, .denoiseStrength = nan,
                                     .sharpenStrength = std::numeric_limits<double>::infinity(), .detailRecovery = nan,
                                     .autoEnhanceTone = true, .coreMLModelPath = std::nullopt});
    EXPECT_EQ(odd->width(), 12);
    EXPECT_EQ(pixelOf(*odd, 6, 6)[3], 255);
}

TEST(QuilSuperResolutionEngine, AutoToneStretchesADullPicture) {
    const QuilSuperResolutionEngine engine(std::nullopt);
    // The grey ramp runs from 100 at x = 0 to 162 at x = 31, using only part of the full range.
    const auto dull = paintedBitmap(32, 32, [](int x, int) { const auto v = std::uint8_t(100 + x * 2); return Px{v, v, v, 255}; });
    const auto toned = engine.process(dull, options(QuilUpscaleScale::x1EnhanceOnly, QuilUpscalePreset::photoNatural, 0, 0, true));
    // Stretching the range must darken the dark end and lighten the bright end of the ramp.
    EXPECT_LT(pixelOf(*toned, 1, 16)[0], pixelOf(*dull, 1, 16)[0]);
    EXPECT_GT(pixelOf(*toned, 30, 16)[0], pixelOf(*dull, 30, 16)[0]);
}

TEST(QuilSuperResolutionEngine, UserModelAndItsFallbacks) {
    quiltest::TempDir folder;
    const QuilSuperResolutionEngine engine;
    const auto picture = texture(7, 5);
    // The chain result without a model is the reference for every unusable model path below.
    const auto chain = engine.process(picture, options(QuilUpscaleScale::x2));
    ASSERT_EQ(chain->width(), 14);

    auto withModel = [&](const std::filesystem::path& path) {
        auto o = options(QuilUpscaleScale::x2);
        o.coreMLModelPath = path.string();
        return engine.process(picture, o);
    };
    // Missing, corrupt, directory, empty path and a named pipe: the chain's own result.
    quiltest::writeFile(folder / "corrupt.onnx", "not a model at all");
    std::filesystem::create_directory(folder / "folder.onnx");
    // `mkfifo` makes a named pipe that has a model file's name but is not a regular file.
    ASSERT_EQ(mkfifo((folder / "pipe.onnx").c_str(), 0600), 0);
    for (const char* name : {"missing.onnx", "corrupt.onnx", "folder.onnx", "pipe.onnx", ""}) {
        SCOPED_TRACE(name);
        // An empty name maps to an empty path rather than to the folder itself; each case must
        // match the reference byte for byte.
        EXPECT_EQ(bytesOf(*withModel(*name ? folder / name : std::filesystem::path())), bytesOf(*chain));
    }

    // A dynamic input takes the picture as it is: 2x nearest gives 14x10 with the model's pixels.
    makeDoublingModel(folder, folder / "dynamic.onnx", false);
    const auto doubled = withModel(folder / "dynamic.onnx");
    ASSERT_EQ(doubled->width(), 14);
    ASSERT_EQ(doubled->height(), 10);
    // Nearest-neighbour 2x maps output (3,5) to source (3/2, 5/2) = (1,2).
    EXPECT_EQ(pixelOf(*doubled, 3, 5), pixelOf(*picture, 1, 2));
    // The model's output must differ from the chain's, so the result really came from the model.
    EXPECT_NE(bytesOf(*doubled), bytesOf(*chain));

    // A fixed 8x6 input is stretched to: the output is the model's own 16x12, whatever the scale.
    makeDoublingModel(folder, folder / "fixed.onnx", true);
    auto eight = options(QuilUpscaleScale::x8);
    eight.coreMLModelPath = (folder / "fixed.onnx").string();
    // The 7x5 picture is stretched to the model's 8x6 input, and its 16x12 output is returned even
    // though x8 would give 56x40.
    const auto fixed = engine.process(picture, eight);
    EXPECT_EQ(fixed->width(), 16);
    EXPECT_EQ(fixed->height(), 12);
}

TEST(QuilSuperResolutionEngine, DiscoveryListsOnnxModelsByName) {
    quiltest::TempDir data;
    // Sets `XDG_DATA_HOME` for this test only, so the models folder resolves inside the temporary
    // directory.
    const quiltest::ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
    const QuilSuperResolutionEngine engine;
    const auto folder = QuilSuperResolutionEngine::modelsDirectoryURL();
    EXPECT_EQ(folder, data.path() / "QuilImageCore" / "Models");
    // Before discovery the folder does not exist; `discoverLocalCoreMLModels` returns an empty
    // list and leaves the folder created.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(engine.discoverLocalCoreMLModels().empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // Covers a lowercase and an uppercase extension, a non-ONNX file and a dot-prefixed hidden
    // file.
    for (const char* name : {"b.onnx", "A.ONNX", "c.txt", ".hidden.onnx"}) {
        quiltest::writeFile(folder / name, "12345");
    }
    const auto models = engine.discoverLocalCoreMLModels();
    // Only the two visible `.onnx` files count, matched without regard to case, and are sorted by
    // name.
    ASSERT_EQ(models.size(), 2u);
    // The path appears twice, the name drops the extension, the size is the 5 bytes written and
    // the extension keeps its case.
    EXPECT_EQ(models[0], (LocalCoreMLModelInfo{(folder / "A.ONNX").string(), "A", (folder / "A.ONNX").string(), 5, "ONNX"}));
    EXPECT_EQ(models[1].name, "b");
}

TEST(QuilSuperResolutionEngine, OptionsRoundTripAndLabels) {
    auto o = options(QuilUpscaleScale::x4, QuilUpscalePreset::portraitSkin, 0.25, 0.5, true);
    nlohmann::json json = o;
    // Keys come out in alphabetical order, and `coreMLModelPath` is absent while it is `nullopt`.
    EXPECT_EQ(json.dump(), R"({"autoEnhanceTone":true,"denoiseStrength":0.25,"detailRecovery":0.5,"preset":"portraitSkin","scale":4,"sharpenStrength":0.5})");
    EXPECT_EQ(json.get<QuilUpscaleOptions>(), o);
    o.coreMLModelPath = "/models/x.onnx";
    json = o;
    EXPECT_EQ(json.get<QuilUpscaleOptions>(), o);
    // `sharpenStrength` is required when reading options back, so removing it makes parsing throw.
    json.erase("sharpenStrength");
    EXPECT_THROW(json.get<QuilUpscaleOptions>(), nlohmann::json::exception);
    // 3 is not a valid scale value, and an unknown preset name is rejected rather than replaced by
    // a default.
    EXPECT_THROW(nlohmann::json(3).get<QuilUpscaleScale>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json("sharp").get<QuilUpscalePreset>(), nlohmann::json::exception);
    // Checks the display label of x8 and the Turkish label of the illustration preset, including
    // their non-ASCII characters.
    EXPECT_EQ(QuilUpscaleScale(QuilUpscaleScale::x8).label(), "8\u00d7 Print Master");
    EXPECT_EQ(QuilUpscalePreset(QuilUpscalePreset::illustrationAnime).labelTR(), "\u0130ll\u00fcstrasyon / Grafik");
}
