#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"

#include "QuilImageCore/QuilImageModelsFolder.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

namespace quilimage {
namespace {

// Subjects smaller or larger than this share of the picture are not believed.
constexpr double smallestSubject = 0.005;
constexpr double largestSubject = 0.95;
// A saliency map whose values span fewer levels than this marks nothing out.
constexpr double flatSaliencyRange = 24;
constexpr int workingSide = 800;

// The picture as 8-bit BGR (OpenCV's order), premultiplied colour as drawn.
cv::Mat bgrOf(const QuilBitmap& image) {
    cv::Mat rgba(image.height(), image.width(), CV_8UC4, const_cast<std::uint8_t*>(image.data()));
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
}

// A copy whose long side is at most `side`, and the factor it was scaled by.
cv::Mat workingCopy(const cv::Mat& bgr, int side, double& factor) {
    const int longest = std::max(bgr.cols, bgr.rows);
    factor = longest > side ? double(side) / longest : 1.0;
    if (factor == 1.0) {
        return bgr;
    }
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(std::max(1, int(std::lround(bgr.cols * factor))),
                                    std::max(1, int(std::lround(bgr.rows * factor)))),
               0, 0, cv::INTER_AREA);
    return small;
}

bool plausible(const cv::Mat& binary) {
    const double share = double(cv::countNonZero(binary)) / double(binary.total());
    return share >= smallestSubject && share <= largestSubject;
}

// GrabCut from a seeded mask; the definite and probable foreground as 0/255.
std::optional<cv::Mat> grabCut(const cv::Mat& bgr, cv::Mat seeds) {
    cv::Mat background, foreground;
    try {
        cv::grabCut(bgr, seeds, cv::Rect(), background, foreground, 4, cv::GC_INIT_WITH_MASK);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    cv::Mat binary = (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD);
    return binary;
}

QuilSubjectMask toMask(const cv::Mat& small, int width, int height) {
    cv::Mat full;
    if (small.cols != width || small.rows != height) {
        cv::resize(small, full, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    } else {
        full = small.isContinuous() ? small : small.clone();
    }
    QuilSubjectMask mask{width, height, {}};
    mask.values.assign(full.datastart, full.dataend);
    return mask;
}

// A user model: 1x3xHxW RGB in 0...1 in, a 1-channel 0...1 mask out.
std::optional<QuilSubjectMask> maskFromModel(const std::filesystem::path& model, const QuilBitmap& image) {
    std::error_code error;
    // Only a regular file: a pipe at that name would block the reader.
    if (!std::filesystem::is_regular_file(model, error)) {
        return std::nullopt;
    }
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(model.string());
        if (net.empty()) {
            return std::nullopt;
        }
        double factor = 1;
        const cv::Mat input = workingCopy(bgrOf(image), 1024, factor);
        const cv::Mat blob = cv::dnn::blobFromImage(input, 1.0 / 255, cv::Size(), cv::Scalar(), true, false, CV_32F);
        net.setInput(blob);
        const cv::Mat output = net.forward();
        if (output.dims != 4 || output.size[0] != 1 || output.size[1] < 1 || output.size[2] < 1 || output.size[3] < 1) {
            return std::nullopt;
        }
        const cv::Mat plane(output.size[2], output.size[3], CV_32F, const_cast<float*>(output.ptr<float>(0, 0)));
        cv::Mat bytes;
        plane.convertTo(bytes, CV_8U, 255.0);
        return toMask(bytes, image.width(), image.height());
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::vector<cv::Rect> cascadeDetections(const std::filesystem::path& file, const cv::Mat& grey, double grow,
                                        double extendDown) {
    std::vector<cv::Rect> found;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return found;
    }
    cv::CascadeClassifier classifier;
    if (!classifier.load(file.string())) {
        return found;
    }
    classifier.detectMultiScale(grey, found, 1.1, 4, 0, cv::Size(24, 24));
    for (cv::Rect& r : found) {
        // Grown sideways and down: a face or shoulders stand for the whole person below them.
        const int dx = int(r.width * grow);
        r = cv::Rect(r.x - dx, r.y - r.height / 3, r.width + 2 * dx, int(r.height * (1 + extendDown)));
    }
    return found;
}

} // namespace

QuilClassicalSubjectSegmenter::QuilClassicalSubjectSegmenter(std::optional<std::filesystem::path> modelsFolder)
    : modelsFolder_(std::move(modelsFolder)) {}

std::filesystem::path QuilClassicalSubjectSegmenter::modelsFolder() const {
    return modelsFolder_ ? *modelsFolder_ : QuilImageModelsFolder::path();
}

std::filesystem::path QuilClassicalSubjectSegmenter::cascadeFolder() { return "/usr/share/opencv4/haarcascades"; }

std::optional<QuilSubjectMask> QuilClassicalSubjectSegmenter::foregroundInstances(const QuilBitmap& image) const {
    detail::OpenCVRuntime::ensureConfigured();
    if (auto mask = maskFromModel(modelsFolder() / "subject-segmentation.onnx", image)) {
        return mask;
    }
    try {
        double factor = 1;
        const cv::Mat small = workingCopy(bgrOf(image), workingSide, factor);
        if (small.cols < 8 || small.rows < 8) {
            return std::nullopt;
        }
        cv::Ptr<cv::saliency::StaticSaliencyFineGrained> saliency = cv::saliency::StaticSaliencyFineGrained::create();
        cv::Mat map;
        if (!saliency->computeSaliency(small, map)) {
            return std::nullopt;
        }
        if (map.type() != CV_8U) {
            cv::Mat bytes;
            map.convertTo(bytes, CV_8U, map.depth() == CV_32F ? 255.0 : 1.0);
            map = bytes;
        }
        double low = 0, high = 0;
        cv::minMaxLoc(map, &low, &high);
        if (high - low < flatSaliencyRange) {
            return std::nullopt;
        }
        cv::Mat salient;
        cv::threshold(map, salient, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        if (!plausible(salient)) {
            return std::nullopt;
        }
        cv::Mat seeds(small.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
        seeds.setTo(cv::GC_PR_FGD, salient);
        const int border = std::max(2, std::min(small.cols, small.rows) / 50);
        seeds.rowRange(0, border).setTo(cv::GC_BGD);
        seeds.rowRange(small.rows - border, small.rows).setTo(cv::GC_BGD);
        seeds.colRange(0, border).setTo(cv::GC_BGD);
        seeds.colRange(small.cols - border, small.cols).setTo(cv::GC_BGD);
        const auto cut = grabCut(small, seeds);
        if (!cut || !plausible(*cut)) {
            return std::nullopt;
        }
        return toMask(*cut, image.width(), image.height());
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<QuilSubjectMask> QuilClassicalSubjectSegmenter::people(const QuilBitmap& image) const {
    detail::OpenCVRuntime::ensureConfigured();
    if (auto mask = maskFromModel(modelsFolder() / "person-segmentation.onnx", image)) {
        return mask;
    }
    try {
        double factor = 1;
        const cv::Mat small = workingCopy(bgrOf(image), workingSide, factor);
        if (small.cols < 64 || small.rows < 64) {
            return std::nullopt;
        }
        cv::Mat grey;
        cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(grey, grey);
        std::vector<cv::Rect> people;
        cv::HOGDescriptor hog;
        hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
        std::vector<double> weights;
        hog.detectMultiScale(grey, people, weights, 0.5, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);
        for (const cv::Rect& r : cascadeDetections(cascadeFolder() / "haarcascade_frontalface_default.xml", grey, 0.8, 5)) {
            people.push_back(r);
        }
        for (const cv::Rect& r : cascadeDetections(cascadeFolder() / "haarcascade_upperbody.xml", grey, 0.1, 1.5)) {
            people.push_back(r);
        }
        const cv::Rect frame(0, 0, small.cols, small.rows);
        cv::Mat seeds(small.size(), CV_8U, cv::Scalar(cv::GC_BGD));
        bool any = false;
        for (const cv::Rect& r : people) {
            const cv::Rect inside = r & frame;
            if (inside.area() > 0) {
                seeds(inside).setTo(cv::GC_PR_FGD);
                any = true;
            }
        }
        if (!any) {
            return std::nullopt;
        }
        const auto cut = grabCut(small, seeds);
        if (!cut || !plausible(*cut)) {
            return std::nullopt;
        }
        return toMask(*cut, image.width(), image.height());
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

} // namespace quilimage
