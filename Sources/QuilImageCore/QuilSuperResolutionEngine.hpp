#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilUpscaleOptions.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilimage {

// One model found in the models folder. Plain value; any thread.
struct LocalCoreMLModelInfo {
    std::string id;    // the entry's path
    std::string name;  // its file name without the extension
    std::string path;
    std::int64_t sizeBytes = 0;  // 0 when the size cannot be read
    std::string kind;            // the extension in upper case ("ONNX")

    friend bool operator==(const LocalCoreMLModelInfo&, const LocalCoreMLModelInfo&) = default;
};

// The built-in chain as plain data: what process() renders for a picture of a given size.
struct QuilUpscalePlan {
    // Edge-preserving smoothing, then luma sharpening by `sharpness`.
    struct Denoise {
        double noiseLevel;
        double sharpness;
        friend bool operator==(const Denoise&, const Denoise&) = default;
    };
    // A Lanczos 3 resampling by about `scale` to exactly width x height, then an unsharp mask.
    struct Pass {
        double scale;
        int width;
        int height;
        double unsharpRadius;
        double unsharpIntensity;
        friend bool operator==(const Pass&, const Pass&) = default;
    };
    // Luma-only sharpening after the enlargement.
    struct Detail {
        double sharpness;
        double radius;
        friend bool operator==(const Detail&, const Detail&) = default;
    };

    std::optional<Denoise> denoise;
    // The packaged network's factor when it does the first part of the enlargement (0: none);
    // `passes` then hold only what is left of the factor.
    int modelScale = 0;
    std::vector<Pass> passes;
    std::optional<Detail> detail;
    // A luminance percentile stretch with a mild vibrance, measured on the source picture.
    bool autoTone = false;
    int width = 1;
    int height = 1;
};

// Enlarges (up to 8x, the long side capped at 12288) and clarifies photographs. A user's ONNX model
// named in the options does the whole job. Otherwise the packaged 2x super-resolution network,
// when installed beside the program, does the first doubling (tile by tile, so memory stays
// bounded) and the built-in chain does the rest; without it the chain does everything: denoise, centred
// Lanczos passes of at most 2x each followed by an unsharp mask that never overshoots, luma
// sharpening, optional automatic tone, built lazily on float premultiplied RGBA and rendered
// once. Immutable after construction: any number of threads may call one engine.
class QuilSuperResolutionEngine final {
public:
    // Uses the packaged models found by packagedModelsDirectory(), if any.
    QuilSuperResolutionEngine();
    // Uses the packaged models in `packagedModels`; none when it is absent.
    explicit QuilSuperResolutionEngine(std::optional<std::filesystem::path> packagedModels);

    // The user model's result (its own output size) when `coreMLModelPath` names a regular file
    // the model run accepts; any model failure falls back to the packaged network or the chain
    // silently. Throws QuilImageCoreError::encodingFailed when libvips cannot render.
    QuilBitmap::Ptr process(const QuilBitmap::Ptr& image, const QuilUpscaleOptions& options) const;

    // What process() does for a picture of this size when networks for `modelScales` are at hand.
    static QuilUpscalePlan plan(int width, int height, const QuilUpscaleOptions& options,
                                const std::vector<int>& modelScales = {});

    // The folder of the packaged networks: "models" in the installed resources, else the build
    // tree's; absent when neither holds one.
    static std::optional<std::filesystem::path> packagedModelsDirectory();
    // The factors this engine has a packaged network for, largest first.
    std::vector<int> packagedModelScales() const;

    // The models folder (created only by discovery).
    static std::filesystem::path modelsDirectoryURL();
    // The .onnx entries of the models folder (created when missing), hidden ones skipped, sorted
    // by name ignoring case. Never throws.
    std::vector<LocalCoreMLModelInfo> discoverLocalCoreMLModels() const;

private:
    // Throws QuilImageCoreError::coreMLModelUnavailable or OpenCV's errors.
    static QuilBitmap::Ptr runCoreMLSuperResolution(const QuilBitmap& image, const std::filesystem::path& model);

    std::optional<std::filesystem::path> packagedModels_;
};

} // namespace quilimage
