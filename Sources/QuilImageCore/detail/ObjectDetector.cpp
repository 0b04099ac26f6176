/*
 * Turns an 8-bit RGB picture into scored, class-labelled boxes by running the packaged detection
 * network. The picture is stretched to the square input and normalised into a planar blob. The
 * network's three grids of per-class scores and per-side distance distributions are decoded into
 * boxes in the picture's pixels, and overlapping boxes of one class are thinned to the best
 * scored. All network runs and the small store of recent answers share one mutex per detector, so
 * calls on one detector take turns. A process-wide map hands out one detector per folder.
 */
#include "QuilImageCore/detail/ObjectDetector.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilImageModelsFolder.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace quilimage::detail {
namespace {

// Divisible by every stride, so the grids are 52, 26 and 13 cells across (2704, 676 and 169
// cells).
constexpr int inputSide = 416;
// Each side of a box: a distribution over 0...10 cells of distance.
constexpr int bins = 11;
// Per cell, 44 logits in the order left, top, right, bottom, 11 for each side.
constexpr int boxValues = 4 * bins;
// The network was trained on BGR pixels normalised per channel by these.
constexpr std::array<float, 3> meanBgr{103.53f, 116.28f, 123.675f};
constexpr std::array<float, 3> deviationBgr{57.375f, 57.12f, 58.395f};
// Boxes of one class overlapping more than this (intersection over union) are one object.
constexpr double sameObjectOverlap = 0.6;
// Only this many of a class's best candidates are compared, so a floor near 0 (every cell a
// candidate of every class) stays quick.
constexpr std::size_t mostCandidates = 1000;

// A grid's stride in input pixels and the names of its two network outputs.
struct Level {
    int stride;
    const char* scores;
    const char* boxes;
};
constexpr std::array<Level, 3> levels{{{8, "scores_8", "boxes_8"}, {16, "scores_16", "boxes_16"},
                                       {32, "scores_32", "boxes_32"}}};

constexpr std::array<std::string_view, ObjectDetector::classCount> classNames{
    "person",        "bicycle",      "car",           "motorcycle",    "airplane",     "bus",
    "train",         "truck",        "boat",          "traffic light", "fire hydrant", "stop sign",
    "parking meter", "bench",        "bird",          "cat",           "dog",          "horse",
    "sheep",         "cow",          "elephant",      "bear",          "zebra",        "giraffe",
    "backpack",      "umbrella",     "handbag",       "tie",           "suitcase",     "frisbee",
    "skis",          "snowboard",    "sports ball",   "kite",          "baseball bat", "baseball glove",
    "skateboard",    "surfboard",    "tennis racket", "bottle",        "wine glass",   "cup",
    "fork",          "knife",        "spoon",         "bowl",          "banana",       "apple",
    "sandwich",      "orange",       "broccoli",      "carrot",        "hot dog",      "pizza",
    "donut",         "cake",         "chair",         "couch",         "potted plant", "bed",
    "dining table",  "toilet",       "tv",            "laptop",        "mouse",        "remote",
    "keyboard",      "cell phone",   "microwave",     "oven",          "toaster",      "sink",
    "refrigerator",  "book",         "clock",         "vase",          "scissors",     "teddy bear",
    "hair drier",    "toothbrush"};

// The picture stretched to the input.
cv::Mat stretched(const cv::Mat& rgb) {
    cv::Mat resized;
    // Shrunk by area, so a large photo does not alias; enlarged bilinearly.
    const bool shrinking = rgb.cols >= inputSide && rgb.rows >= inputSide;
    cv::resize(rgb, resized, cv::Size(inputSide, inputSide), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return resized;
}

// The stretched picture as planar BGR normalised the way the network was trained.
cv::Mat blobOf(const cv::Mat& resized) {
    const int shape[4] = {1, 3, inputSide, inputSide};
    cv::Mat blob(4, shape, CV_32F);
    for (int c = 0; c < 3; ++c) {
        float* plane = blob.ptr<float>(0, c);
        // Plane 0 (blue) reads RGB channel 2, and plane 2 (red) reads channel 0.
        const int source = 2 - c;  // BGR from RGB
        for (int y = 0; y < inputSide; ++y) {
            const std::uint8_t* row = resized.ptr<std::uint8_t>(y);
            for (int x = 0; x < inputSide; ++x) {
                plane[y * inputSide + x] = (float(row[x * 3 + source]) - meanBgr[std::size_t(c)]) /
                                           deviationBgr[std::size_t(c)];
            }
        }
    }
    return blob;
}

// The inputs whose answers are kept: a few pictures being cut out at once on the batch's threads.
constexpr std::size_t keptAnswers = 4;

// Compares whole buffers byte by byte. A non-continuous matrix never matches, so its input is run
// again rather than answered from the store.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && a.isContinuous() && b.isContinuous() &&
           std::equal(a.datastart, a.dataend, b.datastart);
}

// The expected distance (in cells) of a side's softmax distribution.
double expectedDistance(const float* logits) {
    // Subtracting the largest logit keeps every exponent at or below 0, so exp cannot overflow;
    // the softmax result is unchanged.
    const float largest = *std::max_element(logits, logits + bins);
    double total = 0, weighted = 0;
    for (int k = 0; k < bins; ++k) {
        const double p = std::exp(double(logits[k] - largest));
        total += p;
        weighted += p * k;
    }
    return weighted / total;
}

// Intersection over union. Two 10 x 10 boxes offset by half a side share 50 of 150, giving 0.33.
// Two empty boxes give 0 rather than dividing by zero.
double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double shared = (a & b).area();
    const double either = a.area() + b.area() - shared;
    return either > 0 ? shared / either : 0;
}

} // namespace

bool ObjectDetector::presentIn(const std::filesystem::path& folder) {
    std::error_code error;
    // The error_code overload does not throw, so an unreadable folder counts as not holding the
    // file.
    return std::filesystem::is_regular_file(folder / file, error);
}

// Candidates are tried in the order packagedCandidates() gives them; the first holding the file
// wins.
std::optional<std::filesystem::path> ObjectDetector::packagedFolder() {
    for (const auto& folder : QuilImageModelsFolder::packagedCandidates()) {
        if (presentIn(folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

std::string_view ObjectDetector::className(int classIndex) {
    // Negative or too large indices give an empty view rather than reading outside the table.
    return classIndex >= 0 && classIndex < classCount ? classNames[std::size_t(classIndex)] : std::string_view();
}

ObjectDetector::ObjectDetector(const std::filesystem::path& folder) {
    // OpenCV is configured before any network is read in this process.
    OpenCVRuntime::ensureConfigured();
    net_ = loadedPackagedNetwork(folder / file);
}

std::shared_ptr<const ObjectDetector> ObjectDetector::shared(const std::filesystem::path& folder) {
    // One lock covers both the map and construction. Two threads asking for the same folder
    // therefore read the network once, but building one detector makes requests for other folders
    // wait.
    static std::mutex mutex;
    // Never destroyed: a network torn down after OpenCV's own statics at exit could crash.
    static auto* const detectors = new std::map<std::filesystem::path, std::shared_ptr<const ObjectDetector>>;
    const std::lock_guard lock(mutex);
    // operator[] inserts an empty pointer at the first request for a folder, which the check below
    // fills.
    std::shared_ptr<const ObjectDetector>& detector = (*detectors)[folder];
    if (!detector) {
        // A network that cannot be read throws and leaves the place empty: the next call tries again.
        detector = std::make_shared<const ObjectDetector>(folder);
    }
    return detector;
}

std::size_t ObjectDetector::networkRuns() const {
    // Taken so the count is read consistently with the increment in outputsFor.
    const std::lock_guard lock(mutex_);
    return runs_;
}

// Everything below runs under the detector's lock, including the network run. The returned
// matrices share their buffers with the stored answer (cv::Mat copies are headers), so callers
// only read them.
std::vector<cv::Mat> ObjectDetector::outputsFor(const cv::Mat& input) const {
    const std::lock_guard lock(mutex_);
    for (const Answer& answer : answers_) {
        if (samePixels(answer.input, input)) {
            return answer.outputs;
        }
    }
    // Names are ordered all scores first, then all boxes. detect relies on this by reading
    // outputs[l] and outputs[l + 3].
    std::vector<cv::String> names;
    for (const Level& level : levels) {
        names.emplace_back(level.scores);
    }
    for (const Level& level : levels) {
        names.emplace_back(level.boxes);
    }
    std::vector<cv::Mat> outputs;
    try {
        net_.setInput(blobOf(input), "input");
        net_.forward(outputs, names);
    } catch (const cv::Exception&) {
        // OpenCV errors become the library's own error. runs_ and the store are left untouched, so
        // a failed run is neither counted nor kept.
        throw QuilImageCoreError::coreMLModelUnavailable("Could not run the object detection network.");
    }
    ++runs_;
    // The network may reuse its buffers at the next run: the kept answer owns its own.
    Answer answer{input, {}};
    for (const cv::Mat& output : outputs) {
        answer.outputs.push_back(output.clone());
    }
    // The store holds at most four answers; the oldest is dropped first.
    if (answers_.size() == keptAnswers) {
        answers_.erase(answers_.begin());
    }
    answers_.push_back(answer);
    return answer.outputs;
}

std::vector<DetectedObject> ObjectDetector::detect(const cv::Mat& rgb, float scoreFloor) const {
    // Checked before stretching, because blobOf reads three bytes per pixel.
    if (rgb.empty() || rgb.type() != CV_8UC3) {
        throw std::invalid_argument("The object detector takes an 8-bit RGB picture.");
    }
    const std::vector<cv::Mat> outputs = outputsFor(stretched(rgb));
    // Three score and three box outputs are expected.
    if (outputs.size() != 2 * levels.size()) {
        throw QuilImageCoreError::coreMLModelUnavailable("The object detection network did not output boxes.");
    }
    // Maps input pixels back to the picture. An 832-wide picture gives 2.0 across.
    const double toWidth = double(rgb.cols) / inputSide;
    const double toHeight = double(rgb.rows) / inputSide;
    std::vector<std::vector<DetectedObject>> byClass(classCount);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const int stride = levels[l].stride;
        const int across = inputSide / stride;
        const std::size_t cells = std::size_t(across) * std::size_t(across);
        const cv::Mat& scores = outputs[l];
        const cv::Mat& boxes = outputs[l + levels.size()];
        // Only the element counts are checked, not the dimensions. Any layout with the right total
        // is read as cells of classCount or boxValues floats.
        if (scores.type() != CV_32F || boxes.type() != CV_32F ||
            scores.total() != cells * classCount || boxes.total() != cells * boxValues) {
            throw QuilImageCoreError::coreMLModelUnavailable("The object detection network did not output boxes.");
        }
        for (std::size_t cell = 0; cell < cells; ++cell) {
            const float* score = scores.ptr<float>() + cell * classCount;
            // A cell with no class reaching the floor is skipped before its box is decoded; the
            // scan stops at the first class that reaches it.
            bool any = false;
            for (int c = 0; c < classCount && !any; ++c) {
                any = score[c] >= scoreFloor;
            }
            if (!any) {
                continue;
            }
            // The distances are counted from the cell's centre, in cells.
            const float* logits = boxes.ptr<float>() + cell * boxValues;
            // Cells run row by row. At stride 8, cell 53 is column 1, row 1, so its centre is (12,
            // 12).
            const double cx = (double(cell % std::size_t(across)) + 0.5) * stride;
            const double cy = (double(cell / std::size_t(across)) + 0.5) * stride;
            const double left = cx - expectedDistance(logits) * stride;
            const double top = cy - expectedDistance(logits + bins) * stride;
            const double right = cx + expectedDistance(logits + 2 * bins) * stride;
            const double bottom = cy + expectedDistance(logits + 3 * bins) * stride;
            // A box with left 100 and toWidth 2.0 starts at x = 200 in the picture. Its edges are
            // not clamped, so it may reach past the picture.
            const cv::Rect2d box(left * toWidth, top * toHeight, (right - left) * toWidth, (bottom - top) * toHeight);
            for (int c = 0; c < classCount; ++c) {
                if (score[c] >= scoreFloor) {
                    // The same box is pushed for every class above the floor, so one region may be
                    // reported under several classes.
                    byClass[std::size_t(c)].push_back({box, c, score[c]});
                }
            }
        }
    }

    std::vector<DetectedObject> found;
    const auto better = [](const DetectedObject& a, const DetectedObject& b) { return a.score > b.score; };
    for (auto& candidates : byClass) {
        // A stable sort keeps the scan order among equal scores, finest grid first and then row by
        // row, so results repeat exactly.
        std::stable_sort(candidates.begin(), candidates.end(), better);
        candidates.resize(std::min(candidates.size(), mostCandidates));
        std::vector<DetectedObject> kept;
        // Greedy suppression: a candidate survives only if it overlaps no better box already kept
        // by more than 0.6. The cost grows with candidates times kept boxes, which the cap above
        // bounds.
        for (const DetectedObject& candidate : candidates) {
            if (std::none_of(kept.begin(), kept.end(), [&](const DetectedObject& k) {
                    return overlap(k.box, candidate.box) > sameObjectOverlap;
                })) {
                kept.push_back(candidate);
            }
        }
        found.insert(found.end(), kept.begin(), kept.end());
    }
    // Merges the classes into one list ordered by score; ties keep the class order.
    std::stable_sort(found.begin(), found.end(), better);
    return found;
}

} // namespace quilimage::detail
