#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace quilimage::detail {

// One object the detector found: its box in the picture's pixels (x, y of the top left corner,
// width, height; may reach a little past the picture's edge), its class (an index into the 80
// everyday classes of ObjectDetector::className) and its score, 0...1.
struct DetectedObject {
    cv::Rect2d box;
    int classIndex = 0;
    float score = 0;
};

// The packaged object detection network, converted to ONNX at build time: 80 everyday classes
// (people, animals, vehicles, food, furniture...), one box per object.
//
// The whole picture is stretched to the network's 416 x 416 input (measured on the tuning photos,
// stretching finds the subject's box better than fitting the picture inside a frame). Three grids
// of cells (8, 16 and 32 input pixels apart) each give a probability per class and, per side of
// the box, a distribution over 0...10 cells of distance from the cell's centre; the expected
// distance is the side's. Overlapping boxes of one class keep the best scored.
//
// One network per detector, read when it is made; detect() may be called from any thread, one
// call at a time per detector (a lock). The network's answers for the last few inputs are kept:
// Auto Subject asks about the same picture twice (the foreground request, then the person request),
// and the network runs once for it.
class ObjectDetector {
public:
    static constexpr const char* file = "nanodet.onnx";
    static constexpr int classCount = 80;
    static constexpr int personClass = 0;
    // Below this a box is mostly noise: on flat pictures the best score stays under 0.05, on
    // grass, gravel and brick under 0.25, while the clear subjects of the tuning photos score
    // 0.4-0.8. Busy photos without a subject still reach 0.6 somewhere (a clock on a circuit
    // board): a box is a candidate, not a subject.
    static constexpr float defaultScoreFloor = 0.3f;

    // Whether `folder` holds the converted network.
    static bool presentIn(const std::filesystem::path& folder);
    // The first of the packaged networks' folders (QuilImageModelsFolder::packagedCandidates())
    // that holds it; none when the build did not convert it.
    static std::optional<std::filesystem::path> packagedFolder();
    // The class's English name ("person", "cup"...), empty outside 0...79.
    static std::string_view className(int classIndex);

    // Reads the network from `folder`. Throws QuilImageCoreError::coreMLModelUnavailable when it
    // is missing or cannot be read.
    explicit ObjectDetector(const std::filesystem::path& folder);
    // The detector of `folder` shared by the whole process: read at the first call (0.3-0.4 s), the
    // same one after. Throws as the constructor does, and then reads again at the next call.
    // Calls of detect() from several threads take turns on it.
    static std::shared_ptr<const ObjectDetector> shared(const std::filesystem::path& folder);

    // The objects of `rgb` (8-bit RGB, 3 channels) scoring at least `scoreFloor`, best first.
    // Throws QuilImageCoreError::coreMLModelUnavailable when the network cannot be run or gives
    // something else than it should, std::invalid_argument for an empty or non-RGB picture.
    std::vector<DetectedObject> detect(const cv::Mat& rgb, float scoreFloor = defaultScoreFloor) const;
    // How many times the network has run (answers given from the kept ones not counted).
    std::size_t networkRuns() const;

private:
    // The network's outputs for one input, and that input (the picture stretched to 416 x 416).
    struct Answer {
        cv::Mat input;
        std::vector<cv::Mat> outputs;
    };
    std::vector<cv::Mat> outputsFor(const cv::Mat& stretched) const;

    mutable std::mutex mutex_;
    mutable cv::dnn::Net net_;
    mutable std::vector<Answer> answers_;
    mutable std::size_t runs_ = 0;
};

} // namespace quilimage::detail
