#include "QuilImageCore/QuilSuperResolutionEngine.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilImageModelsFolder.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/BitmapPixels.hpp"
#include "QuilImageCore/detail/OnnxModelShape.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

namespace quilimage {
namespace {

using vips::VImage;

// No enlarged side grows past this.
constexpr double longestOutputSide = 12288;
// Remaining factors this close to 1 are not worth a resampling.
constexpr double negligibleFactor = 1.01;
constexpr double negligibleAmount = 0.02;

// Rec. 709 luma weights over gamma-encoded sRGB.
const std::vector<double> lumaWeights = {0.2126, 0.7152, 0.0722};

int roundedSide(double side) {
    // Halves away from zero, at least 1.
    return std::max(1, int(std::lround(side)));
}

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

VImage luma(const VImage& rgb) { return rgb.recomb(VImage::new_matrixv(3, 1, lumaWeights[0], lumaWeights[1], lumaWeights[2])); }

VImage blurred(const VImage& image, double sigma) {
    return image.gaussblur(sigma, VImage::option()->set("precision", VIPS_PRECISION_FLOAT));
}

VImage atLeastZero(const VImage& image) { return (image > 0.0).ifthenelse(image, 0.0); }

VImage lower(const VImage& a, const VImage& b) { return (a < b).ifthenelse(a, b); }
VImage higher(const VImage& a, const VImage& b) { return (a > b).ifthenelse(a, b); }

// `value` held between `low` and `high` (low <= high everywhere): the middle of the three, in one
// operation where two comparisons and two choices would each hold their own buffers.
VImage clamped(const VImage& value, const VImage& low, const VImage& high) {
    return VImage::bandrank({value, low, high}, VImage::option()->set("index", 1));
}

// Keeps `sharpened` within the range of `reference`'s 3 x 3 neighbourhood: edges get steeper but
// never overshoot, so no bright or dark rim grows round a light or along a contour.
VImage withinNeighbourhood(const VImage& sharpened, const VImage& reference) {
    return clamped(sharpened, reference.rank(3, 3, 0), reference.rank(3, 3, 8));
}

// Smooths where neighbours differ by little (noise) and leaves edges alone: each band moves
// towards its smoothed value in proportion to how small the difference is against the noise
// level. The smoothed value is a blurred local median, which a small bright light next to a pixel
// does not pull up: the grain round a street lamp is smoothed like the rest of the sky instead of
// being kept, and later sharpened into a rim.
VImage edgePreservingSmooth(const VImage& rgb, double noiseLevel) {
    const double sigma = 0.8 + 20 * noiseLevel;
    const double threshold = 255 * 4 * noiseLevel;
    const VImage difference = blurred(rgb.rank(5, 5, 12), sigma) - rgb;
    const VImage weight = atLeastZero(1.0 - difference.abs() / threshold);
    return rgb + weight * difference;
}

VImage sharpenLuma(const VImage& rgb, double amount, double radius) {
    const VImage y = luma(rgb);
    return withinNeighbourhood(rgb + (y - blurred(y, radius)) * amount, rgb);
}

VImage unsharpMask(const VImage& image, double radius, double intensity) {
    return withinNeighbourhood(image + (image - blurred(image, radius)) * intensity, image);
}

// Lanczos weights (a sinc windowed by a sinc `lobes` times as wide) of the samples
// k = -lobes..lobes round a point `offset` samples from the middle one, summing to 1.
VImage lanczosTaps(double offset, bool vertical, int lobes) {
    std::vector<double> taps;
    double sum = 0;
    for (int k = -lobes; k <= lobes; ++k) {
        const double x = std::abs(k - offset);
        double w = 0;
        if (x < 1e-9) {
            w = 1;
        } else if (x < lobes) {
            w = lobes * std::sin(std::numbers::pi * x) * std::sin(std::numbers::pi * x / lobes) /
                (std::numbers::pi * std::numbers::pi * x * x);
        }
        taps.push_back(w);
        sum += w;
    }
    for (double& w : taps) {
        w /= sum;
    }
    const int count = 2 * lobes + 1;
    return vertical ? VImage::new_matrix(1, count, taps.data(), count) : VImage::new_matrix(count, 1, taps.data(), count);
}

// Doubles one axis with Lanczos of `lobes` lobes, centred: output pixel 2i + p samples the input
// at i - 0.25 + p / 2, so the picture keeps its place (pixel centres, not corners, line up). Each
// phase is a convolution at the input's size; the two are interleaved.
VImage doubled(const VImage& image, bool vertical, int lobes) {
    const auto phase = [&](double offset) {
        return image.conv(lanczosTaps(offset, vertical, lobes), VImage::option()->set("precision", VIPS_PRECISION_FLOAT));
    };
    const VImage even = phase(-0.25);
    const VImage odd = phase(0.25);
    const int x = vertical ? 1 : 2;
    const int y = vertical ? 2 : 1;
    const VImage position = VImage::xyz(image.width() * x, image.height() * y)[vertical ? 1 : 0];
    return (position % 2).ifthenelse(odd.zoom(x, y), even.zoom(x, y));
}

// Keeps what lies below `cut` of the Nyquist frequency (both axes; a windowed sinc of 9 taps).
// A network's enlargement, or a pass whose unsharp mask steepened edges to the source's range,
// carries detail up to its own pixel pitch; a further centred doubling cannot place a wave that
// close to the pitch, so it splits into steps that alternate strong and weak and draws a grid of
// twice the doubling's factor (on a brick wall at 4x: edges twice as strong at two places of
// every 4 pixels as at the others). Held under about 0.6 of the pitch, the doubling sees only
// what it can place.
VImage belowNyquist(const VImage& image, double cut) {
    constexpr int reach = 4;
    std::vector<double> taps;
    double sum = 0;
    for (int k = -reach; k <= reach; ++k) {
        const auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
        taps.push_back(sinc(k * cut) * sinc(k / (reach + 1.0)));
        sum += taps.back();
    }
    for (double& w : taps) {
        w /= sum;
    }
    return image.convsep(VImage::new_matrix(2 * reach + 1, 1, taps.data(), 2 * reach + 1),
                         VImage::option()->set("precision", VIPS_PRECISION_FLOAT));
}

// Takes out what alternates from one pixel to the next (both axes; a Hann-windowed band round the
// pixel pitch, 7 taps). The small picture holds nothing that fine, yet the network draws some, and
// added to a slope it makes steps strong between the enlargement's pixel pairs and weak inside
// them. Measured on the tuning photographs at 2x: the mean gain over a centred Lanczos 3 rose from
// +0.46 to +0.49 dB and the grid ratio of the wrenches on grained wood fell from 2.14 to 2.08 (a
// centred Lanczos 3 of the same picture: 1.87; that much is wood grain right at the small
// picture's pixel pitch, which no enlargement can place). 5 taps at three quarters reached 1.90
// but gave up 0.05 dB, 9 taps took out less; averaging the network's results on the picture and
// its mirror images gained 0.01 dB, left the grid as it was and cost a run each.
VImage withoutPixelAlternation(const VImage& image) {
    constexpr int reach = 3;
    std::vector<double> taps;
    double sum = 0;
    for (int k = -reach; k <= reach; ++k) {
        taps.push_back(0.5 + 0.5 * std::cos(std::numbers::pi * k / (reach + 1)));
        sum += taps.back();
    }
    // The band's own weights alternate in sign and sum to 1 at the pixel pitch; taken away.
    for (int k = -reach; k <= reach; ++k) {
        double& w = taps[std::size_t(k + reach)];
        w = (k == 0 ? 1.0 : 0.0) - (k % 2 == 0 ? 1 : -1) * w / sum;
    }
    return image.convsep(VImage::new_matrix(2 * reach + 1, 1, taps.data(), 2 * reach + 1),
                         VImage::option()->set("precision", VIPS_PRECISION_FLOAT));
}

// A bound made on the source's grid carried over to the enlargement's, centred like enlarged()
// and linear between source pixels. Held at one value over each source pixel's block (a
// nearest-neighbour spread), it cut the peaks and troughs of fine texture flat over whole blocks:
// both pixels of a pair took the bound's value and the step fell between pairs, a grid (on
// straight grain a little coarser than two small pixels, 1.9 where a centred Lanczos 3 of the
// same small picture draws 1.6; on the wrenches on grained wood at 2x 2.08, now 2.05).
VImage spread(const VImage& image, int width, int height) {
    return image.affine({double(width) / image.width(), 0, 0, double(height) / image.height()},
                        VImage::option()
                            ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                            ->set("idx", 0.5)
                            ->set("idy", 0.5)
                            ->set("odx", -0.5)
                            ->set("ody", -0.5)
                            ->set("oarea", std::vector<int>{0, 0, width, height})
                            ->set("extend", VIPS_EXTEND_COPY));
}

// Keeps an enlargement of `source` within the range of the source pixels round each place: no
// value darker than the darkest of the 3 x 3 source pixels round the nearest ones (the bounds of
// the two nearest along each axis, weighed by distance), none brighter than the brightest.
// Resampling lobes, sharpening and back-projection may steepen an edge but never draw a dark
// ring round a light or a bright one along a shadow.
VImage boundedBySource(const VImage& enlargement, const VImage& source) {
    const int width = enlargement.width();
    const int height = enlargement.height();
    return clamped(enlargement, spread(source.rank(3, 3, 0), width, height), spread(source.rank(3, 3, 8), width, height));
}

// Resamples to exactly width x height with pixel centres aligned: Lanczos (3 lobes unless told)
// for the common exact doubling, a centred bicubic for any other factor (a capped last pass).
VImage enlarged(const VImage& image, int width, int height, int lobes = 3) {
    VImage out = image;
    if (height == out.height() * 2) {
        out = doubled(out, true, lobes);
    }
    if (width == out.width() * 2) {
        out = doubled(out, false, lobes);
    }
    if (out.width() == width && out.height() == height) {
        return out;
    }
    const double hscale = double(width) / out.width();
    const double vscale = double(height) / out.height();
    // Output pixel X samples the input at (X + 0.5) / scale - 0.5.
    return out.affine({hscale, 0, 0, vscale}, VImage::option()
                                                  ->set("interpolate", vips::VInterpolate::new_from_name("bicubic"))
                                                  ->set("idx", 0.5)
                                                  ->set("idy", 0.5)
                                                  ->set("odx", -0.5)
                                                  ->set("ody", -0.5)
                                                  ->set("oarea", std::vector<int>{0, 0, width, height})
                                                  ->set("extend", VIPS_EXTEND_COPY));
}

// The multiply-add that stretches luma between its 0.5th and 99.5th percentile, measured on the
// source picture: resampling hardly moves them, and measuring the result would render it twice.
struct ToneStretch {
    double gain = 1;
    double offset = 0;  // per unit of alpha, so transparent pixels stay empty
};

std::optional<ToneStretch> measuredToneStretch(const QuilBitmap& source) {
    const VImage sourceLuma = luma(detail::vipsView(source).extract_band(0, VImage::option()->set("n", 3)))
                                  .cast(VIPS_FORMAT_UCHAR);
    const double low = sourceLuma.percent(0.5);
    const double high = sourceLuma.percent(99.5);
    if (high - low < 16 || (low <= 0 && high >= 255)) {
        return std::nullopt;
    }
    // A capped gain spreads the range into the free room below and above it in proportion, so a
    // dull picture keeps its overall brightness.
    const double gain = std::min(255 / (high - low), 1.6);
    const double extra = (gain - 1) * (high - low);
    const double newLow = low - extra * low / (low + 255 - high);
    return ToneStretch{gain, (newLow - low * gain) / 255};
}

// The stretch, then a little more saturation for dull colours. Pixel by pixel, so it gives the
// same result on a whole picture and on its tiles.
VImage autoTone(const VImage& rgb, const VImage& alpha, const std::optional<ToneStretch>& stretch) {
    VImage out = rgb;
    if (stretch) {
        out = out * stretch->gain + alpha * stretch->offset;
    }
    const VImage r = out[0], g = out[1], b = out[2];
    const VImage highest = higher(higher(r, g), b);
    const VImage lowest = lower(lower(r, g), b);
    const VImage saturation = (highest - lowest) / (alpha + 1.0);
    const VImage boost = 1.0 + 0.2 * atLeastZero(1.0 - saturation);
    const VImage y = luma(out);
    return y + (out - y) * boost;
}

VImage colourOf(const VImage& picture) { return picture.extract_band(0, VImage::option()->set("n", 3)); }

// Steps 5 and 6 of the chain on float premultiplied colour and its alpha.
VImage finished(VImage rgb, const VImage& alpha, const QuilUpscalePlan& steps, const std::optional<ToneStretch>& stretch) {
    if (steps.detail) {
        rgb = sharpenLuma(rgb, steps.detail->sharpness, steps.detail->radius);
    }
    if (steps.autoTone) {
        rgb = autoTone(rgb, alpha, stretch);
    }
    return rgb;
}

// Float to bytes, to the nearest value (a plain cast would cut the fraction off and darken).
VImage toBytes(const VImage& image) { return (image + 0.5).cast(VIPS_FORMAT_UCHAR); }

QuilBitmap::Ptr renderedBitmap(const VImage& rgba) {
    auto bitmap = std::const_pointer_cast<QuilBitmap>(detail::bitmapFromVips(toBytes(rgba)));
    detail::clampToAlphaInPlace(bitmap->mutableData(), std::size_t(bitmap->width()) * std::size_t(bitmap->height()));
    return bitmap;
}

std::string lowercaseExtension(const std::filesystem::path& path) {
    return quilkit::UnicodeText::lowercased(path.extension().string());
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not read the ONNX model.");
    }
    return bytes;
}

cv::dnn::Net loadedNet(const std::string& bytes) {
    // A net keeps per-run state: each call reads its own.
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    if (net.empty()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not load the ONNX model.");
    }
    return net;
}

// The packaged networks, one per factor, each doing the whole enlargement by that factor. Only
// the 2x network is used: the package's 3x and 4x networks repeat their last features over each
// 3 x 3 or 4 x 4 block before one 3 x 3 convolution, so the middle pixels of every block come out
// equal and the enlargement shows a grid. The 2x network and the chain's passes for the rest
// measure closer to the photographs at 4x and 8x than the 4x network, in less time.
constexpr std::array<int, 1> packagedScales = {2};

std::string packagedModelName(int scale) { return "esrgan-slim-x" + std::to_string(scale) + ".onnx"; }

// Low-resolution pixels round a tile that the network's result for it depends on: its
// convolutions reach 10 pixels either way (9 before the up-sampling, one after it). Its result for
// a tile's own rectangle is then what it gives for the whole picture, so nothing it makes round
// the rectangle is thrown away for want of surroundings.
constexpr int networkReach = 10;
// Low-resolution pixels round a tile that back-projection sees: it reaches further, but with
// weights too small to show (a margin of 8 already left no seam over 2 levels).
constexpr int tileMargin = 16;
// Back-projection rounds: the second still gains, a third hardly.
constexpr int backProjectionRounds = 2;

// Tile sides (margins included) that keep the network's largest buffer (its channels
// up-sampled to the output size) near 100 MB.
int tileSide(int scale) {
    switch (scale) {
    case 2: return 320;
    case 3: return 240;
    default: return 200;
    }
}

// The packaged networks end in a convolution per output phase on the small grid (see
// scripts/tfjs-layers-to-onnx.py): channel c * scale^2 + row phase * scale + column phase holds,
// at small pixel (y, x), the result for output pixel (y * scale + row phase, x * scale + column
// phase). OpenCV's importer cannot take a depth-to-space on an input of open size, so it is done here.
cv::Mat depthToSpace(const cv::Mat& phases, int scale) {
    const int height = phases.size[2];
    const int width = phases.size[3];
    const int shape[4] = {1, 3, height * scale, width * scale};
    cv::Mat planes(4, shape, CV_32F);
    for (int c = 0; c < 3; ++c) {
        float* plane = planes.ptr<float>(0, c);
        for (int a = 0; a < scale; ++a) {
            for (int b = 0; b < scale; ++b) {
                const float* in = phases.ptr<float>(0, c * scale * scale + a * scale + b);
                for (int y = 0; y < height; ++y) {
                    float* out = plane + (std::size_t(y) * std::size_t(scale) + std::size_t(a)) * std::size_t(width) *
                                             std::size_t(scale) + std::size_t(b);
                    for (int x = 0; x < width; ++x) {
                        out[std::size_t(x) * std::size_t(scale)] = in[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                    }
                }
            }
        }
    }
    return planes;
}

// The network's result for one window of colour (0..255, 3 float bands): 3 planes of 0..1 floats,
// `scale` times the window's size.
cv::Mat networkEnlarged(cv::dnn::Net& net, const VImage& rgb, int scale) {
    const int width = rgb.width();
    const int height = rgb.height();
    std::size_t bytes = 0;
    const std::unique_ptr<float, decltype(&g_free)> pixels(static_cast<float*>(rgb.write_to_memory(&bytes)), &g_free);
    const int shape[4] = {1, 3, height, width};
    cv::Mat blob(4, shape, CV_32F);
    for (int c = 0; c < 3; ++c) {
        float* plane = blob.ptr<float>(0, c);
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
            plane[i] = pixels.get()[i * 3 + std::size_t(c)] / 255.0f;
        }
    }
    net.setInput(blob);
    cv::Mat out = net.forward();
    if (out.dims != 4 || out.size[0] != 1 || out.type() != CV_32F || !out.isContinuous()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Model did not output an image.");
    }
    if (out.size[1] == 3 && out.size[2] == height * scale && out.size[3] == width * scale) {
        return out;
    }
    if (out.size[1] == 3 * scale * scale && out.size[2] == height && out.size[3] == width) {
        return depthToSpace(out, scale);
    }
    throw QuilImageCoreError::coreMLModelUnavailable("Model did not output an image.");
}

// The share of the low-resolution picture's Nyquist frequency that back-projection restores.
// What the network missed right at that frequency is mostly fine lines and grain whose place
// between two pixels the small picture cannot tell; restored in full, it comes back at the one
// place the pixel centres suggest, as steps strong between the enlargement's pixel pairs and weak
// inside them, a grid on every fine texture (on wrenches lying on grained wood at 2x: 2.47, a
// centred Lanczos 3 1.87). Measured on the tuning photographs: 0.9 leaves 2.14 there and 1.39
// on a tape measure (was 1.49) for 0.11 dB of the mean gain at 2x; 0.85 cost 0.2 dB, 0.75 all
// but 0.15 dB of it.
constexpr double backProjectionCut = 0.9;

// Lobes of the Lanczos that doubles back-projection's corrections. What they hold reaches
// `backProjectionCut` of the Nyquist frequency, where a Lanczos 3 passes much of each wave's
// mirror image about that frequency too: a wave and its mirror add up to steps strong between the
// enlargement's pixel pairs and weak inside them, a grid on every fine texture. 8 lobes (17 taps
// on the small grid) place it; measured on the tuning photographs at 2x: the wrenches on grained
// wood 2.05 down to 1.89 (a centred Lanczos 3 1.87), the mean gain up by 0.03 dB; 5 lobes 1.95.
constexpr int backProjectionLobes = 8;

// Pulls an enlargement towards what the low-resolution picture says: reduced again with the
// usual centred Lanczos 3, it must give back that picture, so each round adds the enlarged
// difference, short of its finest part. The network alone gives a soft result; this restores
// edges without overshoot beyond what the input holds.
VImage backProjected(VImage enlargement, const VImage& low, int scale) {
    for (int round = 0; round < backProjectionRounds; ++round) {
        const VImage reduced =
            enlargement.reduce(scale, scale, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        const VImage missing = belowNyquist(low - reduced, backProjectionCut);
        const VImage correction = enlarged(missing, enlargement.width(), enlargement.height(), backProjectionLobes);
        enlargement = (enlargement + correction).copy_memory();
    }
    return enlargement;
}

bool isOpaque(const QuilBitmap& image) {
    const std::uint8_t* pixels = image.data();
    const std::size_t count = std::size_t(image.width()) * std::size_t(image.height());
    for (std::size_t i = 0; i < count; ++i) {
        if (pixels[i * 4 + 3] != 255) {
            return false;
        }
    }
    return true;
}

// One axis of the tiling: where each tile's own rectangle starts and ends and where the window
// the network sees round it starts.
struct TileSpan {
    int start;
    int end;
    int windowStart;
};

// Cuts [0, length) into even cores whose windows all have the same `window` length: at least
// `margin` round each core, more at the picture's edges, where a window that would run past the
// edge is moved back inside. A net lays out its buffers again at every change of its input's
// shape, costing about a run: with tiles of varied shapes (the inner ones, those along each edge
// and the corners) that was a tenth more network time on a 6 MP photo, which the few pixels the
// wider edge windows see again do not cost.
std::vector<TileSpan> tileSpans(int length, int side, int margin, int& window) {
    if (length <= side) {
        window = length;
        return {{0, length, 0}};
    }
    const int count = (length + side - 2 * margin - 1) / (side - 2 * margin);
    const int longestCore = (length + count - 1) / count;
    window = std::min(length, longestCore + 2 * margin);
    std::vector<TileSpan> spans;
    for (int i = 0; i < count; ++i) {
        const int start = int(std::int64_t(length) * i / count);
        const int end = int(std::int64_t(length) * (i + 1) / count);
        spans.push_back({start, end, std::clamp(start - margin, 0, length - window)});
    }
    return spans;
}

// The most tiles in the network at once; each holds its own net and buffers (up to about 200 MB at
// the 2x tile side).
constexpr int mostTilesAtOnce = 2;

// How many tiles go through the network at once. One run keeps only about three cores busy (its
// thin layers and the steps between runs use one), so a second run in flight fills the rest.
// OpenCV spreads one parallel loop at a time over its threads and runs any other at once on the
// thread that called it, so a second run adds one thread, not a second set. The job's share of
// cores bounds them, one run per three of its threads: jobs of a batch that get a core or two
// each run their tiles one after another and do not crowd each other out.
int tilesAtOnce(int tiles) {
    return std::max(1, std::min({mostTilesAtOnce, tiles, VipsRuntime::threadsPerJob() / 3}));
}

// Runs the network over every tile of a rows x columns grid (`enlargeTile(net, tile)`) and then
// back-projection over each (`finishTile(tile)`), on `count` threads (the caller's among them),
// each with its own net, since a net keeps per-run state. A tile is back-projected as soon as the
// network has enlarged the eight round it, whose results its margins read; a thread takes such a
// tile before enlarging another, so only a few rows of the network's results are held at once:
// `openRow(row)` comes before the first tile of a row is enlarged, and `closeRow(row)` once no
// back-projection reads the row's results any more. The first failure keeps the others from
// starting more work and is thrown here once all have stopped.
template <typename Enlarge, typename Finish, typename OpenRow, typename CloseRow>
void runTiles(int rows, int columns, const std::string& modelBytes, int count, const Enlarge& enlargeTile,
              const Finish& finishTile, const OpenRow& openRow, const CloseRow& closeRow) {
    std::vector<cv::dnn::Net> nets;
    for (int i = 0; i < count; ++i) {
        nets.push_back(loadedNet(modelBytes));
    }
    const int total = rows * columns;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> enlarged(std::size_t(total), 0);
    std::vector<char> finishing(std::size_t(total), 0);
    std::vector<int> finishedInRow(std::size_t(rows), 0);
    std::vector<char> closed(std::size_t(rows), 0);
    int nextToEnlarge = 0;
    int firstUnfinished = 0;
    std::exception_ptr failure;
    const auto surroundingsEnlarged = [&](int tile) {
        const int row = tile / columns;
        const int column = tile % columns;
        for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r) {
            for (int c = std::max(0, column - 1); c <= std::min(columns - 1, column + 1); ++c) {
                if (!enlarged[std::size_t(r * columns + c)]) {
                    return false;
                }
            }
        }
        return true;
    };
    const auto rowsFinished = [&](int from, int to) {
        for (int r = std::max(0, from); r <= std::min(rows - 1, to); ++r) {
            if (finishedInRow[std::size_t(r)] != columns) {
                return false;
            }
        }
        return true;
    };
    struct Task {
        bool enlarge;
        int tile;
    };
    // The next piece of work; none once all is taken or something has failed.
    const auto take = [&]() -> std::optional<Task> {
        std::unique_lock hold(lock);
        for (;;) {
            if (failure) {
                return std::nullopt;
            }
            while (firstUnfinished < total && finishing[std::size_t(firstUnfinished)]) {
                ++firstUnfinished;
            }
            for (int tile = firstUnfinished; tile < nextToEnlarge; ++tile) {
                if (!finishing[std::size_t(tile)] && surroundingsEnlarged(tile)) {
                    finishing[std::size_t(tile)] = 1;
                    return Task{false, tile};
                }
            }
            if (nextToEnlarge < total) {
                if (nextToEnlarge % columns == 0) {
                    openRow(nextToEnlarge / columns);
                }
                return Task{true, nextToEnlarge++};
            }
            if (firstUnfinished == total) {
                return std::nullopt;
            }
            changed.wait(hold);
        }
    };
    const auto done = [&](const Task& task) {
        const std::lock_guard hold(lock);
        if (task.enlarge) {
            enlarged[std::size_t(task.tile)] = 1;
        } else {
            const int row = task.tile / columns;
            ++finishedInRow[std::size_t(row)];
            for (int r = std::max(0, row - 1); r <= std::min(rows - 1, row + 1); ++r) {
                if (!closed[std::size_t(r)] && rowsFinished(r - 1, r + 1)) {
                    closed[std::size_t(r)] = 1;
                    closeRow(r);
                }
            }
        }
        changed.notify_all();
    };
    const auto work = [&](cv::dnn::Net& net) {
        try {
            while (const auto task = take()) {
                if (task->enlarge) {
                    enlargeTile(net, task->tile);
                } else {
                    finishTile(task->tile);
                }
                done(*task);
            }
        } catch (...) {
            const std::lock_guard hold(lock);
            if (!failure) {
                failure = std::current_exception();
            }
            changed.notify_all();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int i = 1; i < count; ++i) {
            helpers.emplace_back(work, std::ref(nets[std::size_t(i)]));
        }
        work(nets[0]);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The share of the Nyquist frequency of an enlargement (the network's or a pass's) that the
// passes after it keep (measured on the tuning photographs: after the network, 0.7 still left a
// grid of 1.7 on the brick wall at 4x and 0.55 cost 0.1 dB on average; after a pass of the chain,
// 0.7 left 1.6 on a measuring tape's scale, 0.6 left 1.4 and lost nothing).
constexpr double enlargedDetailCut = 0.6;

// The filter chain from step 3 on; `stretch` was measured on the picture the caller was given.
// `afterNetwork`: the picture is a network's enlargement, whose finest detail the first pass
// leaves out before it enlarges, as every later pass does with the pass before it.
QuilBitmap::Ptr chainResult(const QuilBitmap::Ptr& image, const QuilUpscalePlan& steps,
                            const std::optional<ToneStretch>& stretch, bool afterNetwork = false) {
    try {
        const VImage source = detail::vipsView(*image).cast(VIPS_FORMAT_FLOAT);
        // The alpha of an opaque picture (most photographs) stays out of the chain: a quarter
        // less work and memory, and the same colours.
        const bool opaque = isOpaque(*image);
        VImage picture = colourOf(source);
        if (steps.denoise) {
            picture = sharpenLuma(edgePreservingSmooth(picture, steps.denoise->noiseLevel), steps.denoise->sharpness, 1.0);
        }
        if (!opaque) {
            picture = picture.bandjoin(source[3]);
        }
        // Detail up to the pixel pitch, made by the network or by an earlier pass's sharpening,
        // is held back before the next doubling.
        bool enlargedAlready = afterNetwork;
        for (const QuilUpscalePlan::Pass& pass : steps.passes) {
            const VImage input = enlargedAlready ? belowNyquist(picture, enlargedDetailCut) : picture;
            enlargedAlready = true;
            picture = boundedBySource(
                unsharpMask(enlarged(input, pass.width, pass.height), pass.unsharpRadius, pass.unsharpIntensity), picture);
        }
        if (opaque) {
            const VImage alpha = VImage::black(picture.width(), picture.height()) + 255.0;
            return detail::bitmapFromVips(toBytes(finished(picture, alpha, steps, stretch)).bandjoin_const({255}));
        }
        const VImage alpha = picture[3];
        return renderedBitmap(finished(colourOf(picture), alpha, steps, stretch).bandjoin(alpha));
    } catch (const vips::VError&) {
        vips_error_clear();
    } catch (const std::bad_alloc&) {
    }
    throw QuilImageCoreError::encodingFailed("libvips failed to render upscaled image.");
}

// The network's enlargement by steps.modelScale, tile by tile so that memory stays bounded,
// back-projected, then the chain's remaining passes and finishing steps.
QuilBitmap::Ptr packagedModelResult(const QuilBitmap::Ptr& image, const QuilUpscalePlan& steps,
                                    const std::filesystem::path& model) {
    const detail::OpenCVRuntime::Work openCVWork;
    const std::string modelBytes = fileBytes(model);
    const int scale = steps.modelScale;
    const auto stretch = steps.autoTone ? measuredToneStretch(*image) : std::nullopt;

    // Denoising works on the small picture, before the network sees it.
    QuilBitmap::Ptr low = image;
    if (steps.denoise) {
        const VImage source = detail::vipsView(*image).cast(VIPS_FORMAT_FLOAT);
        const VImage rgb = sharpenLuma(edgePreservingSmooth(colourOf(source), steps.denoise->noiseLevel),
                                       steps.denoise->sharpness, 1.0);
        low = renderedBitmap(rgb.bandjoin(source[3]));
    }
    const int width = low->width();
    const int height = low->height();
    if (std::int64_t(width) * scale * std::int64_t(height) * scale > VipsRuntime::maxPixels) {
        throw QuilImageCoreError::coreMLModelUnavailable("The enlargement is larger than the pixel budget.");
    }
    const bool opaque = isOpaque(*low);
    // With nothing left to do after the network, tiles are finished where they are made and
    // the result is the only full-size buffer.
    const bool finishTiles = steps.passes.empty();
    auto enlargedBitmap = QuilBitmap::make(width * scale, height * scale);
    const VImage lowImage = detail::vipsView(*low);
    int windowWidth = 0;
    int windowHeight = 0;
    const std::vector<TileSpan> columns = tileSpans(width, tileSide(scale), networkReach, windowWidth);
    const std::vector<TileSpan> rows = tileSpans(height, tileSide(scale), networkReach, windowHeight);
    const int columnCount = int(columns.size());
    const std::size_t outWidth = std::size_t(width) * std::size_t(scale);

    // The network's results (0..255 float RGB, interleaved), one band of the enlargement per row of
    // tiles, held from the row's first tile until the back-projections round it are done.
    std::vector<std::unique_ptr<float[]>> bands(rows.size());
    const auto bandOf = [&](int row) { return bands[std::size_t(row)].get(); };
    const auto openRow = [&](int row) {
        const TileSpan& span = rows[std::size_t(row)];
        bands[std::size_t(row)] =
            std::make_unique_for_overwrite<float[]>(std::size_t(span.end - span.start) * std::size_t(scale) * outWidth * 3);
    };
    const auto closeRow = [&](int row) { bands[std::size_t(row)].reset(); };

    // Each tile writes only its own rectangle of its band, so tiles may finish in any order.
    const auto enlargeTile = [&](cv::dnn::Net& net, int index) {
        const TileSpan& row = rows[std::size_t(index / columnCount)];
        const TileSpan& column = columns[std::size_t(index % columnCount)];
        const VImage window = colourOf(lowImage.extract_area(column.windowStart, row.windowStart, windowWidth, windowHeight))
                                  .cast(VIPS_FORMAT_FLOAT);
        const cv::Mat planes = networkEnlarged(net, window, scale);
        const std::size_t planeWidth = std::size_t(windowWidth) * std::size_t(scale);
        float* band = bandOf(index / columnCount);
        for (int y = row.start * scale; y < row.end * scale; ++y) {
            float* out = band + (std::size_t(y - row.start * scale) * outWidth + std::size_t(column.start * scale)) * 3;
            const std::size_t from = std::size_t(y - row.windowStart * scale) * planeWidth +
                                     std::size_t((column.start - column.windowStart) * scale);
            for (int c = 0; c < 3; ++c) {
                const float* in = planes.ptr<float>(0, c) + from;
                for (int x = 0; x < (column.end - column.start) * scale; ++x) {
                    out[std::size_t(x) * 3 + std::size_t(c)] = in[x] * 255.0f;
                }
            }
        }
    };

    // Back-projection, and the finishing steps when nothing follows, on the tile with its
    // margins, whose network results come from its own row's band and those above and below.
    const auto finishTile = [&](int index) {
        const int rowIndex = index / columnCount;
        const TileSpan& row = rows[std::size_t(rowIndex)];
        const TileSpan& column = columns[std::size_t(index % columnCount)];
        const int x0 = std::max(0, column.start - tileMargin);
        const int y0 = std::max(0, row.start - tileMargin);
        const int x1 = std::min(width, column.end + tileMargin);
        const int y1 = std::min(height, row.end + tileMargin);
        const VImage tile = lowImage.extract_area(x0, y0, x1 - x0, y1 - y0).cast(VIPS_FORMAT_FLOAT).copy_memory();
        const VImage lowColour = colourOf(tile);
        const std::size_t tileWidth = std::size_t(x1 - x0) * std::size_t(scale);
        const std::size_t tileHeight = std::size_t(y1 - y0) * std::size_t(scale);
        std::vector<float> network(tileWidth * tileHeight * 3);
        for (std::size_t y = 0; y < tileHeight; ++y) {
            const int outY = int(y) + y0 * scale;
            int source = std::max(0, rowIndex - 1);
            while (rows[std::size_t(source)].end * scale <= outY) {
                ++source;
            }
            const float* in = bandOf(source) +
                              (std::size_t(outY - rows[std::size_t(source)].start * scale) * outWidth + std::size_t(x0 * scale)) * 3;
            std::copy_n(in, tileWidth * 3, network.data() + y * tileWidth * 3);
        }
        const VImage networkColour = VImage::new_from_memory(network.data(), network.size() * sizeof(float), int(tileWidth),
                                                             int(tileHeight), 3, VIPS_FORMAT_FLOAT);
        // At 2x nothing follows to leave out what alternates at the pixel pitch; a further doubling
        // leaves out more than that before it enlarges.
        VImage projected = backProjected(networkColour, lowColour, scale);
        if (finishTiles) {
            projected = withoutPixelAlternation(projected);
        }
        VImage rgb = boundedBySource(projected, lowColour);
        VImage alpha;
        if (opaque) {
            alpha = VImage::black(rgb.width(), rgb.height()) + 255.0;
        } else {
            alpha = lower(atLeastZero(enlarged(tile[3], rgb.width(), rgb.height())), VImage::black(1, 1) + 255.0);
            rgb = lower(atLeastZero(rgb), alpha);
        }
        if (finishTiles) {
            rgb = finished(rgb, alpha, steps, stretch);
        }
        const VImage piece = toBytes(rgb.bandjoin(alpha))
                                 .extract_area((column.start - x0) * scale, (row.start - y0) * scale,
                                               (column.end - column.start) * scale, (row.end - row.start) * scale);
        std::size_t bytes = 0;
        const std::unique_ptr<std::uint8_t, decltype(&g_free)> pixels(
            static_cast<std::uint8_t*>(piece.write_to_memory(&bytes)), &g_free);
        const std::size_t rowBytes = std::size_t(piece.width()) * 4;
        for (int y = 0; y < piece.height(); ++y) {
            std::memcpy(enlargedBitmap->mutableData() +
                            (std::size_t(row.start * scale + y) * outWidth + std::size_t(column.start * scale)) * 4,
                        pixels.get() + std::size_t(y) * rowBytes, rowBytes);
        }
    };
    runTiles(int(rows.size()), columnCount, modelBytes, tilesAtOnce(int(rows.size()) * columnCount), enlargeTile,
             finishTile, openRow, closeRow);
    detail::clampToAlphaInPlace(enlargedBitmap->mutableData(),
                                std::size_t(enlargedBitmap->width()) * std::size_t(enlargedBitmap->height()));
    if (finishTiles) {
        return enlargedBitmap;
    }
    // What is left of the factor (4x is the network and a pass of 2; a capped factor a
    // fraction) goes through the chain's passes, then the finishing steps.
    QuilUpscalePlan rest = steps;
    rest.denoise.reset();
    return chainResult(enlargedBitmap, rest, stretch, true);
}

} // namespace

QuilSuperResolutionEngine::QuilSuperResolutionEngine() : packagedModels_(packagedModelsDirectory()) {}

QuilSuperResolutionEngine::QuilSuperResolutionEngine(std::optional<std::filesystem::path> packagedModels)
    : packagedModels_(std::move(packagedModels)) {}

std::optional<std::filesystem::path> QuilSuperResolutionEngine::packagedModelsDirectory() {
    for (const auto& folder : QuilImageModelsFolder::packagedCandidates()) {
        for (const int scale : packagedScales) {
            std::error_code error;
            if (std::filesystem::is_regular_file(folder / packagedModelName(scale), error)) {
                return folder;
            }
        }
    }
    return std::nullopt;
}

std::vector<int> QuilSuperResolutionEngine::packagedModelScales() const {
    std::vector<int> scales;
    if (!packagedModels_) {
        return scales;
    }
    for (const int scale : packagedScales) {
        std::error_code error;
        if (std::filesystem::is_regular_file(*packagedModels_ / packagedModelName(scale), error)) {
            scales.push_back(scale);
        }
    }
    return scales;
}

QuilUpscalePlan QuilSuperResolutionEngine::plan(int width, int height, const QuilUpscaleOptions& options,
                                                const std::vector<int>& modelScales) {
    QuilUpscalePlan plan;
    width = std::max(1, width);
    height = std::max(1, height);
    const double sharpen = finiteOrZero(options.sharpenStrength);

    const double noise = options.denoiseStrength + options.preset.denoiseBias();
    // NaN fails this test too: no denoising.
    if (noise > negligibleAmount) {
        plan.denoise = QuilUpscalePlan::Denoise{std::min(noise, 1.0) * 0.055, sharpen * 0.45 + 0.35};
    }

    double factor = options.scale.rawValue();
    const double longest = std::max(width, height);
    if (longestOutputSide / longest < 1) {
        factor = 1;
    } else {
        factor = std::min(factor, longestOutputSide / longest);
    }
    double reached = 1;
    // The largest network factor that fits does the first part; passes do what is left.
    int chosen = 0;
    for (const int scale : modelScales) {
        if (scale >= 2 && scale <= factor + 1e-9 && scale > chosen) {
            chosen = scale;
        }
    }
    if (chosen > 0) {
        plan.modelScale = chosen;
        reached = chosen;
        factor /= chosen;
    }
    while (factor > negligibleFactor) {
        const double step = std::min(factor, 2.0);
        reached *= step;
        plan.passes.push_back(QuilUpscalePlan::Pass{step, roundedSide(width * reached), roundedSide(height * reached),
                                                    options.preset.unsharpRadius(), sharpen * 0.55 + 0.28});
        factor /= step;
    }

    const double detail = options.detailRecovery + options.preset.detailBias();
    if (detail > negligibleAmount) {
        plan.detail = QuilUpscalePlan::Detail{std::min(detail * 0.85, 1.2), options.preset.detailRadius()};
    }
    plan.autoTone = options.autoEnhanceTone;
    plan.width = plan.passes.empty() ? width * std::max(1, plan.modelScale) : plan.passes.back().width;
    plan.height = plan.passes.empty() ? height * std::max(1, plan.modelScale) : plan.passes.back().height;
    return plan;
}

QuilBitmap::Ptr QuilSuperResolutionEngine::process(const QuilBitmap::Ptr& image, const QuilUpscaleOptions& options) const {
    if (!image) {
        throw QuilImageCoreError::encodingFailed("libvips failed to render upscaled image.");
    }
    if (options.coreMLModelPath && !options.coreMLModelPath->empty()) {
        const std::filesystem::path model(*options.coreMLModelPath);
        std::error_code error;
        // Only a regular file: a named pipe at that path would block the reader.
        if (std::filesystem::is_regular_file(model, error)) {
            try {
                return runCoreMLSuperResolution(*image, model);
            } catch (const QuilImageCoreError&) {
            } catch (const cv::Exception&) {
            } catch (const std::bad_alloc&) {
            }
        }
    }
    VipsRuntime::ensureStarted();
    const QuilUpscalePlan steps = plan(image->width(), image->height(), options, packagedModelScales());
    if (steps.modelScale > 0) {
        try {
            return packagedModelResult(image, steps, *packagedModels_ / packagedModelName(steps.modelScale));
        } catch (const std::exception& error) {
            // The chain does the same work without the network; the picture is still enlarged.
            vips_error_clear();
            quilkit::QuilAppLogger::shared("QuilImageCore")
                .log(quilkit::QuilLogLevel::warn, "superResolution",
                     std::string("The packaged enlargement model failed, using the filter chain: ") + error.what());
        }
    }
    const QuilUpscalePlan chain = plan(image->width(), image->height(), options);
    return chainResult(image, chain, chain.autoTone ? measuredToneStretch(*image) : std::nullopt);
}

QuilBitmap::Ptr QuilSuperResolutionEngine::runCoreMLSuperResolution(const QuilBitmap& image,
                                                                    const std::filesystem::path& model) {
    const detail::OpenCVRuntime::Work openCVWork;
    const std::string bytes = fileBytes(model);
    cv::dnn::Net net = loadedNet(bytes);
    cv::Mat rgba(image.height(), image.width(), CV_8UC4, const_cast<std::uint8_t*>(image.data()));
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    // Stretched to a fixed input without keeping the aspect ratio; a dynamic input takes the
    // picture as it is.
    if (const auto size = detail::onnxFixedInputSize(bytes)) {
        cv::resize(rgb, rgb, cv::Size(size->width, size->height), 0, 0, cv::INTER_AREA);
    }
    net.setInput(cv::dnn::blobFromImage(rgb, 1.0 / 255, cv::Size(), cv::Scalar(), false, false, CV_32F));
    const cv::Mat output = net.forward();
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 3 || output.size[2] < 1 || output.size[3] < 1) {
        throw QuilImageCoreError::coreMLModelUnavailable("Model did not output an image.");
    }
    const int height = output.size[2];
    const int width = output.size[3];
    if (std::int64_t(width) * height > VipsRuntime::maxPixels) {
        throw QuilImageCoreError::coreMLModelUnavailable("Failed to convert the ONNX output to a bitmap.");
    }
    auto bitmap = QuilBitmap::make(width, height);
    std::uint8_t* pixels = bitmap->mutableData();
    for (int c = 0; c < 3; ++c) {
        const float* plane = output.ptr<float>(0, c);
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
            pixels[i * 4 + std::size_t(c)] = detail::toByte(double(plane[i]) * 255);
        }
    }
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        pixels[i * 4 + 3] = 255;
    }
    return bitmap;
}

std::filesystem::path QuilSuperResolutionEngine::modelsDirectoryURL() { return QuilImageModelsFolder::path(); }

std::vector<LocalCoreMLModelInfo> QuilSuperResolutionEngine::discoverLocalCoreMLModels() const {
    const std::filesystem::path folder = modelsDirectoryURL();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::vector<LocalCoreMLModelInfo> models;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return models;
    }
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            return {};
        }
        const std::filesystem::path& path = entries->path();
        const std::string fileName = path.filename().string();
        if (fileName.empty() || fileName.front() == '.' || lowercaseExtension(path) != ".onnx") {
            continue;
        }
        std::error_code sizeError;
        const auto size = entries->is_regular_file(sizeError) ? entries->file_size(sizeError) : 0;
        models.push_back(LocalCoreMLModelInfo{path.string(), path.stem().string(), path.string(),
                                              sizeError ? 0 : std::int64_t(size), "ONNX"});
    }
    std::stable_sort(models.begin(), models.end(), [](const LocalCoreMLModelInfo& a, const LocalCoreMLModelInfo& b) {
        return quilkit::UnicodeText::lowercased(a.name) < quilkit::UnicodeText::lowercased(b.name);
    });
    return models;
}

} // namespace quilimage
