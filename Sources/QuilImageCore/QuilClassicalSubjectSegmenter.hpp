#pragma once

#include "QuilImageCore/QuilSubjectSegmenter.hpp"

#include <filesystem>
#include <optional>

namespace quilimage {

// The default segmenter, with OpenCV and no downloaded model:
// - foreground: on a copy whose long side is about 320 px, a saliency map (how far each pixel
//   stands from the border in colour) seeds GrabCut at two thresholds, and GrabCut also runs
//   from a central box. Each result keeps its largest regions with their holes filled; the one
//   whose outline follows the picture's edges best is kept, when it is coherent (a plausible
//   size, clearly more salient than what it leaves out, an outline on edges, not hugging the
//   frame) and sure (it stands apart from the ground round it in colour, salience and
//   sharpness, more than one seeding finds it, and it leaves a fair part of the frame), refined on
//   a copy of about 640 px and scaled to the picture. Otherwise nothing: a wrong cut-out is worse
//   than none. With the packaged object detector (see detail/ObjectDetector.hpp) its boxes decide:
//   no confident object of a plausible size, only a sure classical cut with a crisp outline
//   clear of the frame; a better scored one filling the frame, no subject; a person it is sure
//   of is left to the person request; else the classical cut only when it is sure and agrees
//   with the detected boxes (and, where GrabCut's cut from the main object's box disputes it,
//   stands out clearly; when it is only a part of that cut, that cut if it passes as the object,
//   else nothing), or GrabCut from the main object's box when that cut fills the box as an
//   object does and stands well apart from its ground. Where all that refuses (and no person is
//   sure), the first of the classical cut, the box's cut and GrabCut from a central box that
//   stands far apart from its ground and that several seedings find. With the packaged salient
//   object network (see detail/SalientObjectNetwork.hpp), where all that refuses and no person
//   is left to the person request, the cut refused or GrabCut's from the central box is given
//   where a decisive map marks nearly the same;
// - people: the packaged person segmentation network when the build converted it (see
//   detail/PersonNetwork.hpp): people only where it finds them with a face, and its mask; where
//   the packaged detector is sure of people, the network's mask inside their boxes instead (a
//   group, small or turned figures). Without it, a
//   frontal face or a full-body (HOG) detection of plausible size, with strict thresholds, grown
//   into the person's region; GrabCut inside that region only. Nothing without such a detection
//   or without the cascade files. A packaged network that fails to run is logged and the
//   detectors are used.
// A user model in `modelsFolder` is used instead when present ("subject-segmentation.onnx",
// "person-segmentation.onnx"): read per call, input 1x3xHxW RGB 0...1 (the picture stretched to
// the model's declared size when it has one, else scaled to a long side of at most 1024), first
// output a 1-channel 0...1 mask, scaled back to the picture. A model that cannot be read or run
// throws QuilImageCoreError::coreMLModelUnavailable. Any thread (nets and classifiers are made
// per call, the packaged object detector once per process).
class QuilClassicalSubjectSegmenter final : public QuilSubjectSegmenter {
public:
    // `modelsFolder` absent: the library's models folder
    // (QuilImageModelsFolder::path()), read anew on each call. `packagedModels`: where the
    // packaged person network and object detector are; absent, both requests are classical.
    explicit QuilClassicalSubjectSegmenter(std::optional<std::filesystem::path> modelsFolder = std::nullopt,
                                           std::optional<std::filesystem::path> packagedModels = packagedModelsFolder());

    std::optional<QuilSubjectMask> foregroundInstances(const QuilBitmap& image) const override;
    std::optional<QuilSubjectMask> people(const QuilBitmap& image) const override;
    std::optional<QuilSubjectMask> foregroundBesidePeople(const QuilBitmap& image) const override;

    // Where the Haar cascades are looked for.
    static std::filesystem::path cascadeFolder();
    // The folder holding the packaged person network, object detector or salient object network:
    // "models" in the installed resources, else the build tree's; none when none holds one.
    static std::optional<std::filesystem::path> packagedModelsFolder();

private:
    std::filesystem::path modelsFolder() const;
    // Whether the person request can find people in a picture whose refining copy is this size
    // only where the detector's look at the whole of it scored someone.
    bool peopleOnlyWhereDetected(int width, int height) const;
    std::optional<std::filesystem::path> modelsFolder_;
    std::optional<std::filesystem::path> packagedModels_;
};

} // namespace quilimage
