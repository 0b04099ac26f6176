#include "QuilImageCore/detail/PersonNetwork.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace quilimage::detail {
namespace {

// The long side of the copy everything is found on: the network sees at most 256 pixels of the
// whole picture, and its third run a region of it.
constexpr int workingSide = 1024;
// The second look shows the picture at this share of the size the first one does.
constexpr double smallerLook = 0.8;
// People need both looks to agree this much (intersection over union of what each marks); on the
// photographs it was tuned on, people scored 0.86 and more, all but two of the others (a town from
// the air, a heap of fruit) 0.34 and less.
constexpr double leastAgreement = 0.6;
// Less of the picture than this is not believed to be a person.
constexpr double smallestPerson = 0.003;
// The region of the mask's run: the bounds of what the looks marked and this share of their size
// either way.
constexpr double regionMargin = 0.25;
// A region at least this much wider than high goes to the landscape variant (the geometric mean
// of the two variants' shapes, 1 and 16:9).
constexpr double landscapeAspect = 4.0 / 3.0;
// Faces are sought where the network marks something, on a copy of the picture whose long side is
// this (small faces enlarged to the cascades' 24 px), by cascades that must agree this often.
constexpr int faceSearchSide = 800;
constexpr int faceNeighbours = 5;
constexpr int smallestFace = 24;

struct Variant {
    const char* file;
    int width;
    int height;
};
constexpr Variant square{PersonNetwork::squareFile, 256, 256};
constexpr Variant landscape{PersonNetwork::landscapeFile, 256, 144};

cv::dnn::Net loaded(const std::filesystem::path& model) {
    std::ifstream in(model, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    cv::dnn::Net net;
    try {
        if (!bytes.empty()) {
            net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
        }
    } catch (const cv::Exception&) {
    }
    if (net.empty()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not load the person segmentation network.");
    }
    return net;
}

// The network's mask of `bgr`, shown at `scale` of the largest size that fits its input (the rest
// grey), at the size of `bgr`.
cv::Mat maskOf(cv::dnn::Net& net, const Variant& variant, const cv::Mat& bgr, double scale) {
    const double fit = std::min(double(variant.width) / bgr.cols, double(variant.height) / bgr.rows) * scale;
    const cv::Size shown(std::clamp(int(std::lround(bgr.cols * fit)), 1, variant.width),
                         std::clamp(int(std::lround(bgr.rows * fit)), 1, variant.height));
    cv::Mat canvas(variant.height, variant.width, CV_8UC3, cv::Scalar(128, 128, 128));
    const cv::Rect place((variant.width - shown.width) / 2, (variant.height - shown.height) / 2, shown.width,
                         shown.height);
    cv::resize(bgr, canvas(place), shown, 0, 0, cv::INTER_AREA);
    net.setInput(cv::dnn::blobFromImage(canvas, 1.0 / 255, cv::Size(), cv::Scalar(), true, false, CV_32F));
    const cv::Mat output = net.forward();
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 1 || output.size[2] != variant.height ||
        output.size[3] != variant.width || output.type() != CV_32F) {
        throw QuilImageCoreError::coreMLModelUnavailable("The person segmentation network did not output a mask.");
    }
    const cv::Mat plane(variant.height, variant.width, CV_32F, const_cast<float*>(output.ptr<float>(0, 0)));
    cv::Mat mask;
    cv::resize(plane(place), mask, bgr.size(), 0, 0, cv::INTER_LINEAR);
    return mask;
}

// Whether a frontal or a profile face (either way round) has its centre where `marked` (8-bit, the
// size of `bgr`) is set. The search runs on the bounds of the marked part, at `factor` of the
// picture's size, and stops at the first such face. No face without the cascade files.
bool faceIn(const cv::Mat& bgr, const cv::Mat& marked, const std::filesystem::path& cascades, double factor) {
    const cv::Rect bounds = cv::boundingRect(marked);
    cv::Mat grey;
    cv::cvtColor(bgr(bounds), grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, grey, cv::Size(), factor, factor, factor > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
    cv::equalizeHist(grey, grey);
    const auto search = [&](const char* file, bool mirror) {
        std::error_code error;
        cv::CascadeClassifier classifier;
        if (!std::filesystem::is_regular_file(cascades / file, error) || !classifier.load((cascades / file).string())) {
            return false;
        }
        cv::Mat picture = grey;
        if (mirror) {
            cv::flip(grey, picture, 1);
        }
        std::vector<cv::Rect> faces;
        classifier.detectMultiScale(picture, faces, 1.1, faceNeighbours, 0, cv::Size(smallestFace, smallestFace));
        for (const cv::Rect& face : faces) {
            const double x = mirror ? grey.cols - face.x - face.width / 2.0 : face.x + face.width / 2.0;
            const double y = face.y + face.height / 2.0;
            const cv::Point centre(bounds.x + std::clamp(int(x / factor), 0, bounds.width - 1),
                                   bounds.y + std::clamp(int(y / factor), 0, bounds.height - 1));
            if (marked.at<std::uint8_t>(centre)) {
                return true;
            }
        }
        return false;
    };
    return search("haarcascade_frontalface_alt2.xml", false) || search("haarcascade_profileface.xml", false) ||
           search("haarcascade_profileface.xml", true);
}

// `labels`' components that `marks` (8-bit, same size) is set on somewhere, as 255, the rest 0.
cv::Mat componentsTouching(const cv::Mat& labels, int count, const cv::Mat& marks) {
    std::vector<std::uint8_t> keep(std::size_t(std::max(count, 1)), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int* row = labels.ptr<int>(y);
        const std::uint8_t* marked = marks.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (marked[x]) {
                keep[std::size_t(row[x])] = 255;
            }
        }
    }
    keep[0] = 0;
    cv::Mat kept(labels.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
        const int* row = labels.ptr<int>(y);
        std::uint8_t* out = kept.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) {
            out[x] = keep[std::size_t(row[x])];
        }
    }
    return kept;
}

double agreement(const cv::Mat& a, const cv::Mat& b) {
    const cv::Mat x = a >= 0.5, y = b >= 0.5;
    const int either = cv::countNonZero(x | y);
    return either ? double(cv::countNonZero(x & y)) / either : 0;
}

} // namespace

bool PersonNetwork::presentIn(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / squareFile, error) &&
           std::filesystem::is_regular_file(folder / landscapeFile, error);
}

std::optional<QuilSubjectMask> PersonNetwork::people(const std::filesystem::path& folder,
                                                     const std::filesystem::path& cascades, const QuilBitmap& image) {
    try {
        const cv::Mat rgba(image.height(), image.width(), CV_8UC4, const_cast<std::uint8_t*>(image.data()));
        cv::Mat bgr;
        const int longest = std::max(image.width(), image.height());
        if (longest > workingSide) {
            const double factor = double(workingSide) / longest;
            cv::resize(rgba, bgr,
                       cv::Size(std::max(1, int(std::lround(image.width() * factor))),
                                std::max(1, int(std::lround(image.height() * factor)))),
                       0, 0, cv::INTER_AREA);
            cv::cvtColor(bgr, bgr, cv::COLOR_RGBA2BGR);
        } else {
            cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        }

        cv::dnn::Net squareNet = loaded(folder / square.file);
        const cv::Mat whole = maskOf(squareNet, square, bgr, 1.0);
        const cv::Mat smaller = maskOf(squareNet, square, bgr, smallerLook);
        const cv::Mat found = whole >= 0.5;
        if (double(cv::countNonZero(found)) / double(found.total()) < smallestPerson ||
            agreement(whole, smaller) < leastAgreement) {
            return std::nullopt;
        }
        // A heap of fruit or a town seen from the air can hold up under both looks; a person's
        // face in what they mark settles it.
        const double factor = double(faceSearchSide) / std::max(bgr.cols, bgr.rows);
        if (!faceIn(bgr, found, cascades, factor)) {
            return std::nullopt;
        }

        // The region round what the network marked, seen on its own for a finer mask.
        const cv::Rect marked = cv::boundingRect(found);
        const int marginX = int(std::lround(marked.width * regionMargin));
        const int marginY = int(std::lround(marked.height * regionMargin));
        const cv::Rect region =
            cv::Rect(marked.x - marginX, marked.y - marginY, marked.width + 2 * marginX, marked.height + 2 * marginY) &
            cv::Rect(0, 0, bgr.cols, bgr.rows);
        const bool wide = double(region.width) / region.height >= landscapeAspect;
        cv::dnn::Net regionNet = wide ? loaded(folder / landscape.file) : squareNet;
        cv::Mat mask(bgr.size(), CV_32F, cv::Scalar(0));
        maskOf(regionNet, wide ? landscape : square, bgr(region), 1.0).copyTo(mask(region));

        // Only what either look marked too: the finer run may also mark a thing beside them (a
        // ball at a foot) that neither took for part of a person.
        cv::Mat labels;
        const int count = cv::connectedComponents(mask >= 0.5, labels, 8, CV_32S);
        cv::Mat kept = componentsTouching(labels, count, found | (smaller >= 0.5));
        if (cv::countNonZero(kept) == 0) {
            return std::nullopt;
        }
        // The soft edge round what is kept stays.
        cv::dilate(kept, kept, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
        cv::Mat bytes;
        mask.convertTo(bytes, CV_8U, 255.0);
        bytes.setTo(0, kept == 0);

        cv::Mat full;
        if (bytes.cols != image.width() || bytes.rows != image.height()) {
            cv::resize(bytes, full, cv::Size(image.width(), image.height()), 0, 0, cv::INTER_LINEAR);
        } else {
            full = bytes;
        }
        QuilSubjectMask result{image.width(), image.height(), {}};
        result.values.assign(full.datastart, full.dataend);
        return result;
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not run the person segmentation network.");
    }
}

} // namespace quilimage::detail
