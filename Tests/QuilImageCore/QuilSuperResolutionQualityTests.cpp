// Enlargement quality on real photographs: each crop is reduced by the factor with libvips'
// Lanczos 3 and enlarged back, then compared with the crop itself and with what
// `vips resize --kernel lanczos3` makes of the same reduced picture.

#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilSuperResolutionEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"
#include "Support/PictureQuality.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>

using namespace quilimage;
using vips::VImage;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> photos = {"leuven.jpg", "butterfly.jpg", "squirrel.jpg", "orange.jpg", "building.jpg"};

QuilBitmap::Ptr photo(const std::string& name) {
    return QuilImageCodecEngine().loadCGImage(fs::path(QUIL_TEST_FIXTURES_DIR) / "photo-crops" / name);
}

// A libvips image of its own copy of the bitmap's pixels.
VImage view(const QuilBitmap::Ptr& bitmap) {
    return VImage::new_from_memory_steal(g_memdup2(bitmap->data(), bitmap->byteCount()), bitmap->byteCount(),
                                         bitmap->width(), bitmap->height(), 4, VIPS_FORMAT_UCHAR);
}

QuilBitmap::Ptr bitmapOf(const VImage& image) {
    const VImage rgba = image.bands() == 4 ? image : image.bandjoin(255);
    const VImage bytes = rgba.cast(VIPS_FORMAT_UCHAR);
    auto bitmap = QuilBitmap::make(bytes.width(), bytes.height());
    std::size_t size = 0;
    const std::unique_ptr<std::uint8_t, decltype(&g_free)> data(static_cast<std::uint8_t*>(bytes.write_to_memory(&size)),
                                                                &g_free);
    std::copy(data.get(), data.get() + size, bitmap->mutableData());
    return bitmap;
}

VImage lanczos(const VImage& image, double scale) {
    return image.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
}

QuilUpscaleOptions options(int scale, QuilUpscalePreset preset = QuilUpscalePreset::photoNatural, double denoise = 0,
                           double detail = 0.5, bool tone = false) {
    return {.scale = *QuilUpscaleScale::fromRawValue(scale), .preset = preset, .denoiseStrength = denoise,
            .sharpenStrength = 0.5, .detailRecovery = detail, .autoEnhanceTone = tone, .coreMLModelPath = std::nullopt};
}

struct Figures {
    double ours = 0;
    double vips = 0;
};

// Mean PSNR over the photos at `scale` of the engine's enlargement and of vips resize's; checks on
// the way that every enlargement sits where the photo does: the correlation peaks at no offset,
// and the fraction of a pixel left is within a quarter of an output pixel (per photo at 2x and
// 4x; at 8x a 24-pixel input leaves the estimate for one photo too uncertain, so over all).
Figures enlargeBack(const QuilSuperResolutionEngine& engine, int scale, const QuilUpscaleOptions& settings) {
    Figures mean;
    double meanX = 0, meanY = 0;
    for (const std::string& name : photos) {
        SCOPED_TRACE(name + " at " + std::to_string(scale) + "x");
        const VImage original = view(photo(name));
        const VImage reduced = lanczos(original, 1.0 / scale).copy_memory();
        const VImage ours = view(engine.process(bitmapOf(reduced), settings));
        EXPECT_EQ(ours.width(), original.width());
        EXPECT_EQ(ours.height(), original.height());
        const auto place = quiltest::alignment(ours, original);
        EXPECT_EQ(place.peakX, 0);
        EXPECT_EQ(place.peakY, 0);
        if (scale < 8) {
            EXPECT_LE(std::abs(place.x), 0.25);
            EXPECT_LE(std::abs(place.y), 0.25);
        }
        meanX += place.x / double(photos.size());
        meanY += place.y / double(photos.size());
        const VImage reference = lanczos(reduced, scale);
        mean.ours += quiltest::psnr(ours, original) / double(photos.size());
        mean.vips += quiltest::psnr(reference, original) / double(photos.size());
    }
    EXPECT_LE(std::abs(meanX), 0.25) << scale << "x";
    EXPECT_LE(std::abs(meanY), 0.25) << scale << "x";
    return mean;
}

} // namespace

TEST(QuilSuperResolutionQuality, ChainStaysInPlaceAndIsAtLeastAsCloseAsLanczos) {
    VipsRuntime::ensureStarted();
    const QuilSuperResolutionEngine chain(std::nullopt);
    for (const int scale : {2, 4, 8}) {
        const Figures figures = enlargeBack(chain, scale, options(scale));
        RecordProperty("chain_psnr_x" + std::to_string(scale), std::to_string(figures.ours));
        if (scale < 8) {
            EXPECT_GE(figures.ours, figures.vips) << scale << "x";
        }
    }
}

// The middle of a photograph: a square of at most 320 px, a multiple of 8 so that every factor
// divides it.
VImage middleOf(const fs::path& photo) {
    const VImage whole = view(QuilImageCodecEngine().loadCGImage(photo));
    const int side = std::min({320, whole.width() / 8 * 8, whole.height() / 8 * 8});
    return whole.extract_area((whole.width() - side) / 2, (whole.height() - side) / 2, side, side);
}

// The photographs of both sets, the one the engines were tuned on and the held-out one (when it
// is in this tree), masks left out.
std::vector<fs::path> setPhotos() {
    std::vector<fs::path> photos;
    for (const char* set : {"segmentation", "segmentation-heldout"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fs::path(QUIL_TEST_FIXTURES_DIR) / set, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".jpg" && name.find("-mask") == std::string::npos) {
                photos.push_back(entry.path());
            }
        }
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

// The default engine (the packaged network when built, else the chain) on the middle 320 x 320
// of every photograph of both sets, reduced by the factor with a centred Lanczos 3 and enlarged
// back: it stays in place and draws no block grid at any factor, and with the network it is
// closer to the photographs than a centred Lanczos 3 of the same small picture at 2x and not
// clearly further at 4x on any photograph. A network that repeats its features over 4 x 4
// blocks measured a grid ratio of 10 to 22 here; a centred Lanczos 3 stays under about 1.4 but
// on fine lines at the small picture's pixel pitch, where the bound follows its own figure.
TEST(QuilSuperResolutionQuality, DefaultEngineOnBothPhotoSetsHasNoGridAndBeatsCentredLanczos) {
    VipsRuntime::ensureStarted();
    const QuilSuperResolutionEngine engine;
    const bool network = !engine.packagedModelScales().empty();
    const std::vector<fs::path> photos = setPhotos();
    ASSERT_GE(photos.size(), 10u);
    for (const int scale : {2, 4, 8}) {
        double meanGain = 0, meanX = 0, meanY = 0, worstGrid = 0;
        for (const fs::path& path : photos) {
            SCOPED_TRACE(path.stem().string() + " at " + std::to_string(scale) + "x");
            const VImage original = middleOf(path);
            const int side = original.width();
            const VImage reduced = quiltest::centredLanczos3(original, side / scale, side / scale);
            const VImage ours = view(engine.process(bitmapOf(reduced), options(scale, QuilUpscalePreset::photoNatural, 0, 0)));
            ASSERT_EQ(ours.width(), side);
            ASSERT_EQ(ours.height(), side);
            // Detail at the network's own pixel pitch, doubled again as it is, drew 2.08 on the
            // brick wall at 4x (1.13 for a centred Lanczos 3); now 1.39 at most at 4x, 1.31 at 8x.
            // At 2x fine lines right at the small picture's pixel pitch come back as steps strong
            // between pixel pairs and weak inside them with any enlargement: a centred Lanczos 3
            // of the wrenches on grained wood measures 2.19 itself. There ours may not go more
            // than a tenth above it (restored in full by back-projection: 2.90, a third above;
            // with what the network draws at the output's own pixel pitch left in: 2.45; with
            // back-projection's corrections doubled by a Lanczos 3 and the bound to the source's
            // range held over blocks: 2.38; now about 2.11, under the Lanczos' own), and
            // elsewhere stays under 1.5.
            const double grid = quiltest::gridRatio(ours);
            if (scale == 2) {
                const double lanczosGrid = quiltest::gridRatio(quiltest::centredLanczos3(reduced, side, side));
                EXPECT_LE(grid, std::max(1.5, 1.1 * lanczosGrid)) << "centred Lanczos 3: " << lanczosGrid;
            } else {
                EXPECT_LE(grid, 1.45);
            }
            worstGrid = std::max(worstGrid, grid);
            // At 8x a 40-pixel picture of a plain sky leaves one photo's offset too uncertain:
            // there only the mean over all photos counts.
            const auto place = quiltest::alignment(ours, original);
            if (scale < 8) {
                EXPECT_EQ(place.peakX, 0);
                EXPECT_EQ(place.peakY, 0);
                EXPECT_LE(std::abs(place.x), 0.25);
                EXPECT_LE(std::abs(place.y), 0.25);
            }
            meanX += place.x / double(photos.size());
            meanY += place.y / double(photos.size());
            const double gain =
                quiltest::psnr(ours, original) - quiltest::psnr(quiltest::centredLanczos3(reduced, side, side), original);
            meanGain += gain / double(photos.size());
            if (network && scale == 4) {
                EXPECT_GE(gain, -0.2);
            }
        }
        EXPECT_LE(std::abs(meanX), 0.25) << scale << "x";
        EXPECT_LE(std::abs(meanY), 0.25) << scale << "x";
        RecordProperty("mean_gain_x" + std::to_string(scale), std::to_string(meanGain));
        RecordProperty("worst_grid_ratio_x" + std::to_string(scale), std::to_string(worstGrid));
        if (network && scale == 2) {
            EXPECT_GE(meanGain, 0.3);
        }
    }
}

// Fine texture made at full size (its own grid ratio is about 1), reduced by 2 with a centred
// Lanczos 3 and enlarged back by the packaged network: what the engine does round the network
// draws no more of a grid than a centred Lanczos 3 of the same small picture. Each kind of
// texture caught one fault: on straight grain a little coarser than two small pixels, the bound
// to the source's range held at one value over each source pixel's block cut peaks flat in pairs
// (1.93, the Lanczos 1.64); on fine grain all round, back-projection's corrections doubled by a
// Lanczos 3 came back mirrored about the small picture's Nyquist frequency (1.38, the Lanczos 1.33).
TEST(QuilSuperResolutionQuality, NetworkDrawsNoMoreGridOnFineTextureThanCentredLanczos) {
    VipsRuntime::ensureStarted();
    const QuilSuperResolutionEngine engine;
    if (engine.packagedModelScales().empty()) {
        GTEST_SKIP() << "no packaged super-resolution network in this build";
    }
    const int side = 128;
    std::mt19937 random(1);
    std::normal_distribution<double> normal(0, 1);
    std::vector<double> noise(std::size_t(side * side));
    std::generate(noise.begin(), noise.end(), [&] { return normal(random); });
    const auto noiseAt = [&](int x, int y) {
        return noise[std::size_t(std::clamp(y, 0, side - 1) * side + std::clamp(x, 0, side - 1))];
    };
    // The noise blurred by a Gaussian of half a pixel (5 x 5 taps), about 0.64 of its spread left.
    const auto grain = [&](int x, int y) {
        double sum = 0, weights = 0;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const double w = std::exp(-(dx * dx + dy * dy) / 0.5);
                sum += w * noiseAt(x + dx, y + dy);
                weights += w;
            }
        }
        return sum / weights;
    };
    const std::vector<std::pair<std::string, std::function<double(int, int)>>> textures = {
        {"straight grain, 5.2 pixels apart",
         [&](int x, int y) { return 128 + 60 * std::sin(2 * std::numbers::pi * y / 5.2) + 3 * noiseAt(x, y); }},
        {"fine grain all round", [&](int x, int y) { return 128 + 62 * grain(x, y); }},
    };
    for (const auto& [name, texture] : textures) {
        SCOPED_TRACE(name);
        const VImage original = view(quiltest::paintedBitmap(side, side, [&](int x, int y) {
            const auto v = std::uint8_t(std::clamp(std::lround(texture(x, y)), 0L, 255L));
            return std::array<std::uint8_t, 4>{v, v, v, 255};
        }));
        ASSERT_LE(quiltest::gridRatio(original), 1.2);
        const VImage reduced = quiltest::centredLanczos3(original, side / 2, side / 2);
        const VImage ours = view(engine.process(bitmapOf(reduced), options(2, QuilUpscalePreset::photoNatural, 0, 0)));
        const double lanczosGrid = quiltest::gridRatio(quiltest::centredLanczos3(reduced, side, side));
        EXPECT_LE(quiltest::gridRatio(ours), lanczosGrid);
    }
}

// The chain alone (no network installed) on the middle 320 x 320 of every photograph of both
// sets at 4x and 8x: a doubling after a doubling drew a grid where the first had sharpened detail
// up to the pixel pitch (at 4x 1.80 on the brick wall, 1.84 on a measuring tape's scale, 1.72 on
// wrenches; a centred Lanczos 3 of the same pictures 1.13, 1.36, 1.24; at 8x 1.57 on a storm
// sky). Held back first, the worst is 1.39 at 4x and 1.31 at 8x.
TEST(QuilSuperResolutionQuality, ChainOnBothPhotoSetsDrawsNoGridWhenItDoublesTwice) {
    VipsRuntime::ensureStarted();
    const QuilSuperResolutionEngine chain(std::nullopt);
    const std::vector<fs::path> photos = setPhotos();
    ASSERT_GE(photos.size(), 10u);
    for (const int scale : {4, 8}) {
        double worstGrid = 0;
        std::string worstName;
        for (const fs::path& path : photos) {
            SCOPED_TRACE(path.stem().string() + " at " + std::to_string(scale) + "x");
            const VImage original = middleOf(path);
            const int side = original.width();
            const VImage reduced = quiltest::centredLanczos3(original, side / scale, side / scale);
            const VImage ours = view(chain.process(bitmapOf(reduced), options(scale, QuilUpscalePreset::photoNatural, 0, 0)));
            const double grid = quiltest::gridRatio(ours);
            EXPECT_LE(grid, scale == 4 ? 1.5 : 1.45);
            if (grid > worstGrid) {
                worstGrid = grid;
                worstName = path.stem().string();
            }
        }
        RecordProperty("chain_worst_grid_ratio_x" + std::to_string(scale), worstName + " " + std::to_string(worstGrid));
    }
}

// The reference itself: a centred Lanczos 3 keeps a picture in place when it enlarges, and a
// plain nearest-neighbour 4x enlargement, whose steps all fall on block edges, is seen as a grid.
TEST(QuilSuperResolutionQuality, CentredLanczosStaysInPlaceAndTheGridRatioSeesBlocks) {
    VipsRuntime::ensureStarted();
    const VImage original = view(photo("leuven.jpg"));
    const VImage small = quiltest::centredLanczos3(original, original.width() / 4, original.height() / 4);
    const VImage lanczos = quiltest::centredLanczos3(small, original.width(), original.height());
    const auto place = quiltest::alignment(lanczos, original);
    EXPECT_LE(std::abs(place.x), 0.1);
    EXPECT_LE(std::abs(place.y), 0.1);
    EXPECT_LE(quiltest::gridRatio(lanczos), 1.5);
    EXPECT_GT(quiltest::gridRatio(small.zoom(4, 4)), 10);
}

// Point lights on a dark, grainy ground: no enlargement may draw a darker rim round them,
// however hard the low-light preset and the automatic tone push.
TEST(QuilSuperResolutionQuality, NoDarkRingsRoundPointLights) {
    VipsRuntime::ensureStarted();
    const int side = 48;
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0, 4);
    const std::vector<std::pair<int, int>> lights = {{12, 12}, {34, 14}, {22, 34}};
    const auto night = quiltest::paintedBitmap(side, side, [&](int x, int y) {
        double value = 28 + grain(random);
        for (const auto& [lx, ly] : lights) {
            const double d2 = double((x - lx) * (x - lx) + (y - ly) * (y - ly));
            value += 227 * std::exp(-d2 / 1.2);
        }
        const auto v = std::uint8_t(std::clamp(value, 0.0, 255.0));
        return std::array<std::uint8_t, 4>{v, v, std::uint8_t(v * 0.9), 255};
    });
    for (const bool packaged : {false, true}) {
        const QuilSuperResolutionEngine engine = packaged ? QuilSuperResolutionEngine() : QuilSuperResolutionEngine(std::nullopt);
        if (packaged && engine.packagedModelScales().empty()) {
            continue;
        }
        const auto settings = options(4, QuilUpscalePreset::lowLightDenoise, 0.5, 0.5, true);
        const VImage out = view(engine.process(night, settings));
        const VImage luma = out.extract_band(1).cast(VIPS_FORMAT_FLOAT);
        // The ground level the chain made, well away from every light.
        const double ground = luma.extract_area(0, 84, 40, 40).avg();
        const VImage smooth = luma.conv(VImage::new_matrixv(3, 3, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0) / 9.0);
        for (const auto& [lx, ly] : lights) {
            SCOPED_TRACE((packaged ? "network, light at " : "chain, light at ") + std::to_string(lx) + "," + std::to_string(ly));
            const double cx = (lx + 0.5) * 4 - 0.5;
            const double cy = (ly + 0.5) * 4 - 0.5;
            // Averaged over 3 x 3 so that single grains do not count: nothing round the light may
            // be clearly darker than the open ground.
            double rim = 255;
            for (int y = 1; y < out.height() - 1; ++y) {
                for (int x = 1; x < out.width() - 1; ++x) {
                    const double r = std::hypot(x - cx, y - cy);
                    if (r >= 2 && r <= 16) {
                        rim = std::min(rim, smooth.getpoint(x, y)[0]);
                    }
                }
            }
            EXPECT_GE(rim, ground - 3) << "ground " << ground;
        }
    }
}

// A packaged network's result as 3 planes `scale` times the input's size: the converter may end it
// in a convolution per output phase on the small grid (channel c * scale^2 + row phase * scale +
// column phase), the depth-to-space left to the caller.
cv::Mat picturePlanes(const cv::Mat& out, int scale) {
    if (out.size[1] == 3) {
        return out;
    }
    const int height = out.size[2];
    const int width = out.size[3];
    EXPECT_EQ(out.size[1], 3 * scale * scale);
    const int shape[4] = {1, 3, height * scale, width * scale};
    cv::Mat planes(4, shape, CV_32F, cv::Scalar(-1));
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < height * scale; ++i) {
            for (int j = 0; j < width * scale; ++j) {
                planes.ptr<float>(0, c)[i * width * scale + j] =
                    out.ptr<float>(0, c * scale * scale + (i % scale) * scale + j % scale)[(i / scale) * width + j / scale];
            }
        }
    }
    return planes;
}

// A real picture as the network's input blob (0..1, planar RGB).
cv::Mat networkInput(const VImage& picture) {
    const std::vector<float> rgb = quiltest::colourSamples(picture);  // 0..255, interleaved
    const int shape[4] = {1, 3, picture.height(), picture.width()};
    cv::Mat blob(4, shape, CV_32F);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < picture.width() * picture.height(); ++i) {
            blob.ptr<float>(0, c)[i] = rgb[std::size_t(i) * 3 + std::size_t(c)] / 255.0f;
        }
    }
    return blob;
}

// Tiles are cut so that none shows: the same picture enlarged whole and from an offset crop
// agrees wherever both saw the same surroundings.
TEST(QuilSuperResolutionQuality, PackagedModelTilesLeaveNoSeams) {
    VipsRuntime::ensureStarted();
    const QuilSuperResolutionEngine engine;
    if (engine.packagedModelScales().empty()) {
        GTEST_SKIP() << "no packaged super-resolution network in this build";
    }
    // Four photographs side by side, 600 x 600: several tiles each way.
    std::vector<VImage> quarters;
    for (const char* name : {"squirrel.jpg", "brick.jpg", "grass.jpg", "street.jpg"}) {
        quarters.push_back(view(QuilImageCodecEngine().loadCGImage(fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation" / name))
                               .extract_area(0, 0, 300, 300));
    }
    const VImage original = VImage::arrayjoin(quarters, VImage::option()->set("across", 2)).copy_memory();
    ASSERT_EQ(original.width(), 600);
    const int offset = 37;
    const VImage crop = original.extract_area(offset, offset, original.width() - offset, original.height() - offset);
    // At 2x the network's tiles are the result; at 4x the chain's pass follows.
    for (const int scale : {2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const auto settings = options(scale, QuilUpscalePreset::photoNatural, 0, 0.5);
        const VImage whole = view(engine.process(bitmapOf(original), settings));
        const VImage shifted = view(engine.process(bitmapOf(crop), settings));
        // Away from the crop's own edges (where the network sees its zero padding instead of the
        // picture), every tile boundary of both runs lies inside the compared area.
        const int keep = 40 * scale;
        const VImage a = whole.extract_area(offset * scale + keep, offset * scale + keep, shifted.width() - 2 * keep,
                                            shifted.height() - 2 * keep);
        const VImage b = shifted.extract_area(keep, keep, shifted.width() - 2 * keep, shifted.height() - 2 * keep);
        EXPECT_LE((a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().max(), 2.0);
    }
}

// Several tiles in the network at once (each with its own net, finishing in any order, and each
// back-projected only once the network has enlarged the tiles round it) give the pixels one tile
// at a time gives; a job that shares the machine with others in a batch runs its tiles one by one.
TEST(QuilSuperResolutionQuality, PackagedModelTilesAtOnceMatchOneAtATime) {
    VipsRuntime::ensureStarted();
    const QuilSuperResolutionEngine engine;
    if (engine.packagedModelScales().empty()) {
        GTEST_SKIP() << "no packaged super-resolution network in this build";
    }
    if (VipsRuntime::threadsPerJob() < 6) {
        GTEST_SKIP() << "too few cores here for two tiles at once";
    }
    // Four photographs, two across and two down, 450 x 620: two tiles across, three down, so that
    // back-projection reads its margins from the rows above and below as well.
    std::vector<VImage> quarters;
    for (const char* name : {"brick.jpg", "graffiti.jpg", "grass.jpg", "squirrel.jpg"}) {
        quarters.push_back(view(QuilImageCodecEngine().loadCGImage(fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation" / name))
                               .extract_area(0, 0, 225, 310));
    }
    const VImage opaque = VImage::arrayjoin(quarters, VImage::option()->set("across", 2)).copy_memory();
    // An alpha ramp from clear to opaque takes the tiles' own alpha path; at 4x the chain's pass
    // follows the tiles.
    const VImage ramp = (VImage::xyz(opaque.width(), opaque.height())[0] * (255.0 / opaque.width())).cast(VIPS_FORMAT_UCHAR);
    const VImage translucent = opaque.extract_band(0, VImage::option()->set("n", 3)).bandjoin(ramp).copy_memory();
    struct Case {
        const char* name;
        VImage picture;
        int scale;
    };
    for (const Case& c : {Case{"opaque 2x", opaque, 2}, Case{"alpha ramp 4x", translucent, 4}}) {
        SCOPED_TRACE(c.name);
        const auto settings = options(c.scale, QuilUpscalePreset::photoNatural, 0, 0.5);
        const VImage atOnce = view(engine.process(bitmapOf(c.picture), settings));
        VImage oneByOne;
        {
            const VipsRuntime::ParallelJobs crowded(VipsRuntime::coreCount());
            ASSERT_EQ(VipsRuntime::threadsPerJob(), 1);
            oneByOne = view(engine.process(bitmapOf(c.picture), settings));
        }
        ASSERT_EQ(atOnce.width(), oneByOne.width());
        ASSERT_EQ(atOnce.height(), oneByOne.height());
        EXPECT_EQ((atOnce.cast(VIPS_FORMAT_INT) - oneByOne.cast(VIPS_FORMAT_INT)).abs().max(), 0.0);
    }
}

// The ONNX conversion against the original network run by its own runtime (TensorFlow.js, pure
// JavaScript, CPU) under node: the outputs agree within 1e-3 of the full range.
TEST(QuilSuperResolutionQuality, ConvertedNetworksMatchTheOriginal) {
    const fs::path script = QUIL_TEST_TFJS_SCRIPT;
    const fs::path package = QUIL_TEST_ESRGAN_PACKAGE_DIR;
    const fs::path converted = QUIL_TEST_PACKAGED_MODELS_DIR;
    if (script.empty() || !fs::exists(script) || !fs::exists(package / "models") ||
        std::system("node --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node or the npm packages are not here";
    }
    // The packaged networks' larger convolutions are a layer of ours.
    detail::OpenCVRuntime::ensureConfigured();
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "run.js", R"(
const fs = require('fs');
const tf = require(process.argv[2]);
(async () => {
  await tf.setBackend('cpu');
  const folder = process.argv[3];
  const json = JSON.parse(fs.readFileSync(folder + '/model.json'));
  const data = Buffer.concat(json.weightsManifest.flatMap(g => g.paths.map(p => fs.readFileSync(folder + '/' + p))));
  const model = await tf.loadLayersModel(tf.io.fromMemory({modelTopology: json.modelTopology,
      weightSpecs: json.weightsManifest.flatMap(g => g.weights),
      weightData: data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)}));
  const [height, width] = [parseInt(process.argv[5]), parseInt(process.argv[6])];
  const input = fs.readFileSync(process.argv[4]);
  const pixels = new Float32Array(input.buffer, input.byteOffset, height * width * 3);
  const output = model.predict(tf.tensor4d(pixels, [1, height, width, 3]));
  fs.writeFileSync(process.argv[7], Buffer.from(output.dataSync().buffer));
})().catch(error => { console.error(error); process.exit(1); });
)");
    // A real picture: the leuven crop reduced to 40 x 32 (small, so the JavaScript run is quick).
    const VImage picture = lanczos(view(photo("leuven.jpg")), 0.25).extract_area(4, 8, 40, 32);
    const int width = picture.width();
    const int height = picture.height();
    const std::vector<float> rgb = quiltest::colourSamples(picture);  // 0..255, interleaved
    {
        std::ofstream out(dir / "input.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size() * sizeof(float)));
    }
    int checked = 0;
    for (const int scale : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const fs::path onnx = converted / ("esrgan-slim-x" + std::to_string(scale) + ".onnx");
        if (!fs::exists(onnx)) {
            continue;
        }
        const std::string command = "node " + (dir / "run.js").string() + " " + script.string() + " " +
                                    (package / "models" / ("x" + std::to_string(scale))).string() + " " +
                                    (dir / "input.f32").string() + " " + std::to_string(height) + " " +
                                    std::to_string(width) + " " + (dir / "original.f32").string() +
                                    " > " + (dir / "node.log").string() + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << quiltest::readFile(dir / "node.log");
        std::ifstream in(dir / "original.f32", std::ios::binary);
        std::vector<float> original(std::size_t(width * scale) * std::size_t(height * scale) * 3);
        in.read(reinterpret_cast<char*>(original.data()), std::streamsize(original.size() * sizeof(float)));
        ASSERT_EQ(std::size_t(in.gcount()), original.size() * sizeof(float));

        // Ours takes and gives 0..1, planar.
        cv::dnn::Net net = cv::dnn::readNetFromONNX(onnx.string());
        net.setInput(networkInput(picture));
        const cv::Mat ours = picturePlanes(net.forward(), scale);
        ASSERT_EQ(ours.size[2], height * scale);
        ASSERT_EQ(ours.size[3], width * scale);
        double largest = 0;
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < width * scale * height * scale; ++i) {
                const double theirs = original[std::size_t(i) * 3 + std::size_t(c)] / 255.0;
                largest = std::max(largest, std::abs(double(ours.ptr<float>(0, c)[i]) - theirs));
            }
        }
        EXPECT_LE(largest, 1e-3);
        RecordProperty("largest_difference_x" + std::to_string(scale), std::to_string(largest));
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no converted network in " << converted;
}

// The converter regroups the networks' sums to save work (the last convolution moved before the
// up-sampling as one kernel per output phase, residual additions and chained 1 x 1 convolutions
// folded into weights). On real pictures of odd sizes, edges included, the result is the one the
// graph built layer for layer gives, at every scale the package has.
TEST(QuilSuperResolutionQuality, RewrittenNetworksComputeWhatTheirLayersDo) {
    const fs::path package = QUIL_TEST_ESRGAN_PACKAGE_DIR;
    if (!fs::exists(package / "models") || std::system("/usr/bin/python3 -c 'import onnx' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the super-resolution package or python3-onnx is not here";
    }
    VipsRuntime::ensureStarted();
    // Registers the layer the rewritten graphs compute their larger convolutions with.
    detail::OpenCVRuntime::ensureConfigured();
    quiltest::TempDir dir;
    const auto convert = [&](int scale, const fs::path& target, const std::string& how) {
        const std::string command = "/usr/bin/python3 " + std::string(QUIL_TEST_TFJS_LAYERS_TO_ONNX) + " " +
                                    (package / "models" / ("x" + std::to_string(scale))).string() + " " +
                                    target.string() + " --input-range 255 --output-range 255 " + how + " > " +
                                    (dir / "convert.log").string() + " 2>&1";
        return std::system(command.c_str()) == 0;
    };
    const std::vector<VImage> pictures = {view(photo("butterfly.jpg")).extract_area(31, 17, 61, 47),
                                          view(photo("building.jpg")).extract_area(5, 40, 38, 53)};
    int checked = 0;
    for (const int scale : {2, 3, 4, 8}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        if (!fs::exists(package / "models" / ("x" + std::to_string(scale)) / "model.json")) {
            continue;
        }
        const fs::path rewrittenFile = dir / ("rewritten-x" + std::to_string(scale) + ".onnx");
        const fs::path layersFile = dir / ("layers-x" + std::to_string(scale) + ".onnx");
        ASSERT_TRUE(convert(scale, rewrittenFile, "")) << quiltest::readFile(dir / "convert.log");
        ASSERT_TRUE(convert(scale, layersFile, "--layer-for-layer")) << quiltest::readFile(dir / "convert.log");
        cv::dnn::Net rewritten = cv::dnn::readNetFromONNX(rewrittenFile.string());
        cv::dnn::Net layers = cv::dnn::readNetFromONNX(layersFile.string());
        const std::vector<std::string> names = rewritten.getLayerNames();
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return rewritten.getLayer(name)->type.find("WinogradConv") != std::string::npos;
        }));
        for (const VImage& picture : pictures) {
            rewritten.setInput(networkInput(picture));
            const cv::Mat phases = rewritten.forward();
            // The up-sampling is gone from the rewritten graph: it returns the phases.
            ASSERT_EQ(phases.size[1], 3 * scale * scale);
            const cv::Mat ours = picturePlanes(phases, scale);
            layers.setInput(networkInput(picture));
            const cv::Mat theirs = layers.forward();
            ASSERT_EQ(theirs.size[1], 3);
            ASSERT_EQ(theirs.size[2], picture.height() * scale);
            ASSERT_EQ(theirs.size[3], picture.width() * scale);
            EXPECT_LE(cv::norm(ours.reshape(1, 1), theirs.reshape(1, 1), cv::NORM_INF), 1e-4);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
