#pragma once

#include "QuilImageCore/QuilSubjectSegmenter.hpp"

#include <filesystem>
#include <optional>

namespace quilimage {

// The default segmenter, with OpenCV and no downloaded model:
// - foreground: on a copy whose long side is about 800 px, fine-grained static saliency, an Otsu
//   threshold, then GrabCut seeded from it with the image border as background. Nothing when the
//   saliency map is flat (range below 24 levels) or the subject covers less than 0.5 % or more
//   than 95 % of the picture;
// - people: HOG's default people detector and the frontal-face and upper-body cascades, grown
//   into GrabCut rectangles. Nothing without a detection or without the cascade files.
// A user model in `modelsFolder` is tried first ("subject-segmentation.onnx",
// "person-segmentation.onnx"): read per call, input 1x3xHxW RGB 0...1 (the picture scaled to a
// long side of at most 1024), first output a 1-channel 0...1 mask scaled to the picture. A model
// that fails to load or run is skipped. Any thread (nets and classifiers are made per call).
class QuilClassicalSubjectSegmenter final : public QuilSubjectSegmenter {
public:
    // `modelsFolder` absent: the library's models folder
    // (QuilImageModelsFolder::path()), read anew on each call.
    explicit QuilClassicalSubjectSegmenter(std::optional<std::filesystem::path> modelsFolder = std::nullopt);

    std::optional<QuilSubjectMask> foregroundInstances(const QuilBitmap& image) const override;
    std::optional<QuilSubjectMask> people(const QuilBitmap& image) const override;

    // Where the Haar cascades are looked for.
    static std::filesystem::path cascadeFolder();

private:
    std::filesystem::path modelsFolder() const;
    std::optional<std::filesystem::path> modelsFolder_;
};

} // namespace quilimage
