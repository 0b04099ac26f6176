#include "QuilImageCore/QuilSuperResolutionEngine.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilImageModelsFolder.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/BitmapPixels.hpp"
#include "QuilImageCore/detail/OnnxModelShape.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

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

// Smooths where neighbours differ by little (noise) and leaves edges alone: each band moves
// towards its blurred value in proportion to how small the difference is against the noise level.
VImage edgePreservingSmooth(const VImage& rgb, double noiseLevel) {
    const double sigma = 0.8 + 20 * noiseLevel;
    const double threshold = 255 * 4 * noiseLevel;
    const VImage difference = blurred(rgb, sigma) - rgb;
    const VImage weight = atLeastZero(1.0 - difference.abs() / threshold);
    return rgb + weight * difference;
}

VImage sharpenLuma(const VImage& rgb, double amount, double radius) {
    const VImage y = luma(rgb);
    return rgb + (y - blurred(y, radius)) * amount;
}

VImage unsharpMask(const VImage& image, double radius, double intensity) {
    return image + (image - blurred(image, radius)) * intensity;
}

// Stretches luma between its 0.5th and 99.5th percentile (of the source picture: resampling
// hardly moves them, and measuring the chain would render it twice), then lifts the saturation of
// dull colours a little.
VImage autoTone(const VImage& rgb, const VImage& alpha, const QuilBitmap& source) {
    VImage out = rgb;
    const VImage sourceLuma = luma(detail::vipsView(source).extract_band(0, VImage::option()->set("n", 3)))
                                  .cast(VIPS_FORMAT_UCHAR);
    const double low = sourceLuma.percent(0.5);
    const double high = sourceLuma.percent(99.5);
    if (high - low >= 16 && (low > 0 || high < 255)) {
        // A capped gain spreads the range into the free room below and above it in proportion,
        // so a dull picture keeps its overall brightness.
        const double gain = std::min(255 / (high - low), 1.6);
        const double extra = (gain - 1) * (high - low);
        const double newLow = low - extra * low / (low + 255 - high);
        out = out * gain + alpha * ((newLow - low * gain) / 255);
    }
    const VImage r = out[0], g = out[1], b = out[2];
    VImage highest = (r > g).ifthenelse(r, g);
    highest = (highest > b).ifthenelse(highest, b);
    VImage lowest = (r < g).ifthenelse(r, g);
    lowest = (lowest < b).ifthenelse(lowest, b);
    const VImage saturation = (highest - lowest) / (alpha + 1.0);
    const VImage boost = 1.0 + 0.2 * atLeastZero(1.0 - saturation);
    const VImage y = luma(out);
    return y + (out - y) * boost;
}

std::string lowercaseExtension(const std::filesystem::path& path) {
    return quilkit::UnicodeText::lowercased(path.extension().string());
}

} // namespace

QuilUpscalePlan QuilSuperResolutionEngine::plan(int width, int height, const QuilUpscaleOptions& options) {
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
    plan.width = plan.passes.empty() ? width : plan.passes.back().width;
    plan.height = plan.passes.empty() ? height : plan.passes.back().height;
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
    return runChain(image, options);
}

QuilBitmap::Ptr QuilSuperResolutionEngine::runChain(const QuilBitmap::Ptr& image, const QuilUpscaleOptions& options) {
    VipsRuntime::ensureStarted();
    const QuilUpscalePlan steps = plan(image->width(), image->height(), options);
    try {
        const VImage source = detail::vipsView(*image).cast(VIPS_FORMAT_FLOAT);
        VImage rgb = source.extract_band(0, VImage::option()->set("n", 3));
        VImage alpha = source[3];
        if (steps.denoise) {
            rgb = sharpenLuma(edgePreservingSmooth(rgb, steps.denoise->noiseLevel), steps.denoise->sharpness, 1.0);
        }
        VImage picture = rgb.bandjoin(alpha);
        for (const QuilUpscalePlan::Pass& pass : steps.passes) {
            const double hscale = double(pass.width) / picture.width();
            const double vscale = double(pass.height) / picture.height();
            picture = picture.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
            // libvips rounds each pass its own way: every pass lands on its planned size.
            if (picture.width() != pass.width || picture.height() != pass.height) {
                picture = picture.embed(0, 0, pass.width, pass.height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
            picture = unsharpMask(picture, pass.unsharpRadius, pass.unsharpIntensity);
        }
        rgb = picture.extract_band(0, VImage::option()->set("n", 3));
        alpha = picture[3];
        if (steps.detail) {
            rgb = sharpenLuma(rgb, steps.detail->sharpness, steps.detail->radius);
        }
        if (steps.autoTone) {
            rgb = autoTone(rgb, alpha, *image);
        }
        const VImage result = rgb.bandjoin(alpha).cast(VIPS_FORMAT_UCHAR);
        auto bitmap = std::const_pointer_cast<QuilBitmap>(detail::bitmapFromVips(result));
        detail::clampToAlphaInPlace(bitmap->mutableData(), std::size_t(bitmap->width()) * std::size_t(bitmap->height()));
        return bitmap;
    } catch (const vips::VError&) {
        vips_error_clear();
    } catch (const std::bad_alloc&) {
    }
    throw QuilImageCoreError::encodingFailed("libvips failed to render upscaled image.");
}

QuilBitmap::Ptr QuilSuperResolutionEngine::runCoreMLSuperResolution(const QuilBitmap& image,
                                                                    const std::filesystem::path& model) {
    detail::OpenCVRuntime::ensureConfigured();
    std::ifstream in(model, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not read the ONNX model.");
    }
    // A net keeps per-run state: each call reads its own.
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    if (net.empty()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not load the ONNX model.");
    }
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
