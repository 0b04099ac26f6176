#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilImageModelsFolder.hpp"
#include "QuilImageCore/detail/CutoutCandidates.hpp"
#include "QuilImageCore/detail/OnnxModelShape.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"
#include "QuilImageCore/detail/ObjectDetector.hpp"
#include "QuilImageCore/detail/PersonNetwork.hpp"
#include "QuilImageCore/detail/SalientObjectNetwork.hpp"
#include "QuilImageCore/detail/SubjectSaliency.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/ximgproc/segmentation.hpp>

namespace quilimage {
namespace {

// Subjects smaller or larger than this share of the picture are not believed.
constexpr double smallestSubject = 0.005;
constexpr double largestSubject = 0.9;
// Sides of the copies the foreground is searched on and refined on, and the long side a model
// without a declared input size is given.
constexpr int searchSide = 320;
constexpr int refineSide = 640;
constexpr int modelSide = 1024;
// A model input larger than this many pixels is refused rather than allocated.
constexpr double largestModelInput = 16.0 * 1024 * 1024;
// What makes a foreground outline coherent: its outline runs on edges at least this much
// stronger than the picture's average, what it holds is this much more salient (0...1) than
// what it leaves, and at most this share of the frame's border runs through it.
constexpr double weakestOutline = 1.6;
constexpr double faintestSubject = 0.1;
constexpr double mostFrameTouched = 0.4;
// GrabCut starts its colour models from a random draw; one fixed seed gives a photo the same
// cut-out every time, whatever ran on the thread before.
constexpr std::uint64_t grabCutSeed = 0x5eed5eed5eedULL;
// Whole regions: the scales of the picture's own segmentation (graph-based, at the search size),
// the share of a region the mask must already hold for the rest of it to join, and how many of
// the scales must agree.
constexpr std::array<double, 6> regionScales{250, 300, 350, 400, 450, 500};
constexpr double regionSmoothing = 0.8;
constexpr int smallestRegion = 100;
constexpr double mostlyInside = 0.7;
constexpr int scalesAgreeing = 3;
// A stand below the subject (a pot, a foot): sought when the mask ends at least this share of the
// height above the frame's bottom, from a strip this share of the mask's width either side of its
// middle; kept when, on at least this share of its rows, both its sides lie on edges this much
// stronger than the picture's average.
constexpr double standGap = 0.05;
constexpr double standHalfWidth = 0.17;
constexpr double standOutlinedRows = 0.6;
constexpr double standEdge = 2.0;
// People: the HOG detection score a full-body detection needs and the least height it may have
// (share of the picture's height); the least side of a face (share of the picture's shorter side)
// and the neighbours the cascade must agree on.
constexpr double surestPersonScore = 0.9;
constexpr double shortestPerson = 0.3;
constexpr double smallestFace = 0.06;
constexpr int faceNeighbours = 8;

// The picture as 8-bit BGR (OpenCV's order), premultiplied colour as drawn.
cv::Mat bgrOf(const QuilBitmap& image) {
    cv::Mat rgba(image.height(), image.width(), CV_8UC4, const_cast<std::uint8_t*>(image.data()));
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
}

// A copy whose long side is at most `side`.
cv::Mat workingCopy(const cv::Mat& bgr, int side) {
    const int longest = std::max(bgr.cols, bgr.rows);
    if (longest <= side) {
        return bgr;
    }
    const double factor = double(side) / longest;
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(std::max(1, int(std::lround(bgr.cols * factor))),
                                    std::max(1, int(std::lround(bgr.rows * factor)))),
               0, 0, cv::INTER_AREA);
    return small;
}

double share(const cv::Mat& binary) { return double(cv::countNonZero(binary)) / double(binary.total()); }

bool plausible(const cv::Mat& binary) {
    const double s = share(binary);
    return s >= smallestSubject && s <= largestSubject;
}

// GrabCut on the part of the picture where the seeds leave something open (with a margin of
// settled background for its colour model); what lies outside keeps its seed.
std::optional<cv::Mat> grabCutWhereOpen(const cv::Mat& bgr, const cv::Mat& seeds, int margin, int iterations);

// GrabCut from seeds or a rectangle; the definite and probable foreground as 0/255, nothing when
// OpenCV refuses (seeds without both kinds of pixel).
std::optional<cv::Mat> grabCut(const cv::Mat& bgr, cv::Mat seeds, const cv::Rect& rect, int iterations) {
    cv::Mat background, foreground;
    // The thread's generator is shared with whatever else runs OpenCV there: give it back as found.
    struct SeededGenerator {
        cv::RNG& generator = cv::theRNG();
        const std::uint64_t callersState = generator.state;
        SeededGenerator() { generator.state = grabCutSeed; }
        ~SeededGenerator() { generator.state = callersState; }
    } seeded;
    try {
        cv::grabCut(bgr, seeds, rect, background, foreground, iterations,
                    rect.area() > 0 ? cv::GC_INIT_WITH_RECT : cv::GC_INIT_WITH_MASK);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    cv::Mat binary = (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD);
    return binary;
}

std::optional<cv::Mat> grabCutWhereOpen(const cv::Mat& bgr, const cv::Mat& seeds, int margin, int iterations) {
    const cv::Rect open = cv::boundingRect((seeds == cv::GC_PR_FGD) | (seeds == cv::GC_PR_BGD));
    if (open.area() == 0) {
        return cv::Mat((seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD));
    }
    const cv::Rect part = cv::Rect(open.x - margin, open.y - margin, open.width + 2 * margin, open.height + 2 * margin) &
                          cv::Rect(0, 0, bgr.cols, bgr.rows);
    const auto cut = grabCut(bgr(part).clone(), seeds(part).clone(), {}, iterations);
    if (!cut) {
        return std::nullopt;
    }
    cv::Mat whole = (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD);
    cut->copyTo(whole(part));
    return whole;
}

// Each pixel given the value its label has in `values` (labels as CV_32S).
cv::Mat paintedByLabel(const cv::Mat& labels, const std::vector<std::uint8_t>& values) {
    cv::Mat painted(labels.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        std::uint8_t* out = painted.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) {
            out[x] = values[std::size_t(label[x])];
        }
    }
    return painted;
}

// The regions of a mask worth keeping: the largest and those at least a twentieth of its size (a
// subject's companions: the other objects on the table), never specks.
cv::Mat largestRegions(const cv::Mat& binary) {
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < count; ++i) {
        largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    }
    const double least = std::max(largest / 10.0, binary.total() * 0.001);
    std::vector<std::uint8_t> keep(std::size_t(std::max(count, 1)), 0);
    for (int i = 1; i < count; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        const bool cutByFrame = x == 0 || y == 0 || x + stats.at<int>(i, cv::CC_STAT_WIDTH) == binary.cols ||
                                y + stats.at<int>(i, cv::CC_STAT_HEIGHT) == binary.rows;
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        keep[std::size_t(i)] = area == largest || (area >= least && !cutByFrame) ? 255 : 0;
    }
    return paintedByLabel(labels, keep);
}

// The mask with every hole filled: background the frame cannot reach belongs to the subject.
cv::Mat withHolesFilled(const cv::Mat& binary) {
    cv::Mat padded;
    cv::copyMakeBorder(binary, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::Mat reached = padded.clone();
    cv::floodFill(reached, cv::Point(0, 0), 255);
    cv::Mat filled = padded | (reached == 0);
    return filled(cv::Rect(1, 1, binary.cols, binary.rows)).clone();
}

cv::Mat coherentShape(const cv::Mat& binary) { return withHolesFilled(largestRegions(binary)); }

// A band of scenery (a far shore, a horizon) runs from one side of the frame to the other above
// the bottom edge; a thing in front reaches the bottom when it is that wide.
bool sceneryBand(const cv::Mat& binary) {
    const auto any = [](const cv::Mat& line) { return cv::countNonZero(line) > 0; };
    return any(binary.col(0)) && any(binary.col(binary.cols - 1)) && !any(binary.row(binary.rows - 1));
}

// The share of the frame's border pixels a mask covers.
double frameShare(const cv::Mat& binary) {
    const int last = binary.rows - 1, right = binary.cols - 1;
    int covered = 0;
    for (int x = 0; x < binary.cols; ++x) {
        covered += (binary.at<std::uint8_t>(0, x) > 0) + (binary.at<std::uint8_t>(last, x) > 0);
    }
    for (int y = 0; y < binary.rows; ++y) {
        covered += (binary.at<std::uint8_t>(y, 0) > 0) + (binary.at<std::uint8_t>(y, right) > 0);
    }
    return double(covered) / double(2 * (binary.cols + binary.rows));
}

// The picture's gradient magnitude, and its mean.
struct Gradient {
    cv::Mat magnitude;
    double mean = 0;
};

Gradient gradientOf(const cv::Mat& bgr) {
    cv::Mat grey, dx, dy;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Sobel(grey, dx, CV_32F, 1, 0);
    cv::Sobel(grey, dy, CV_32F, 0, 1);
    Gradient gradient;
    cv::magnitude(dx, dy, gradient.magnitude);
    gradient.mean = std::max(1e-6, cv::mean(gradient.magnitude)[0]);
    return gradient;
}

// The share of a mask's outline where no edge within a pixel of it reaches `strength` times the
// picture's mean gradient (with `lowestThird`, of the outline in the lowest third of its bounds).
double outlineWeakShare(const cv::Mat& mask, const Gradient& gradient, double strength, bool lowestThird) {
    cv::Mat inner, strongest;
    cv::erode(mask, inner, cv::Mat());
    cv::Mat outline = mask - inner;
    if (lowestThird) {
        const cv::Rect bounds = cv::boundingRect(mask);
        outline.rowRange(0, bounds.y + bounds.height * 2 / 3).setTo(0);
    }
    const int length = cv::countNonZero(outline);
    if (length == 0) {
        return 0;
    }
    cv::dilate(gradient.magnitude, strongest, cv::Mat());
    return double(cv::countNonZero(outline & (strongest < strength * gradient.mean))) / length;
}

// How a candidate mask fits the picture.
struct Fit {
    cv::Mat mask;
    double outline = 0;  // mean gradient on its outline over the picture's mean
    double contrast = 0; // mean saliency inside less mean saliency outside
    double frame = 0;    // share of the frame's border it covers
    bool band = false;   // a band of scenery across the frame

    bool coherent() const {
        return plausible(mask) && outline >= weakestOutline && contrast >= faintestSubject && frame <= mostFrameTouched &&
               !band;
    }
};

Fit fitOf(cv::Mat mask, const Gradient& gradient, const cv::Mat& saliency) {
    Fit fit;
    fit.mask = std::move(mask);
    if (!plausible(fit.mask)) {
        return fit;
    }
    cv::Mat inner;
    cv::erode(fit.mask, inner, cv::Mat());
    const cv::Mat outline = fit.mask - inner;
    if (cv::countNonZero(outline) > 0) {
        fit.outline = cv::mean(gradient.magnitude, outline)[0] / gradient.mean;
    }
    fit.contrast = cv::mean(saliency, fit.mask)[0] - cv::mean(saliency, fit.mask == 0)[0];
    fit.frame = frameShare(fit.mask);
    fit.band = sceneryBand(fit.mask);
    return fit;
}

// The frame's top and side edges, two pixels deep (255 there): where GrabCut may be told ground.
// The bottom edge stays out: a pot, a fruit or a person often stands on it.
cv::Mat topAndSides(const cv::Size& size) {
    cv::Mat frame(size, CV_8U, cv::Scalar(255));
    frame(cv::Rect(2, 2, size.width - 4, size.height - 2)).setTo(0);
    return frame;
}

// GrabCut of `picture` (three 8-bit channels) seeded from the saliency map: probable subject above
// `middle`, definite above `high`, definite background where `presence` (the saliency map, or a
// map that also counts other cues) is below `low` and, where the saliency is below `middle`, on
// the top and side edges of the frame (not the bottom edge: a pot, a fruit or a person often
// stands on it).
std::optional<cv::Mat> cutFromSaliency(const cv::Mat& picture, const cv::Mat& saliency, const cv::Mat& presence,
                                       double low, double middle, double high) {
    cv::Mat seeds(picture.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    seeds.setTo(cv::GC_BGD, presence < low);
    seeds.setTo(cv::GC_PR_FGD, saliency >= middle);
    seeds.setTo(cv::GC_FGD, saliency >= high);
    seeds.setTo(cv::GC_BGD, topAndSides(picture.size()) & (saliency < middle));
    return grabCut(picture, seeds, {}, 4);
}

// The photo as lightness, blue-yellow and sharpness: GrabCut's colour models then also tell a
// subject in focus from a blurred ground of its own colours (a bird's brown back before brown
// leaves out of focus). Of the two colour axes blue-yellow stays: it parts sky, shade and
// backdrops from warm subjects (hair, skin, wood), where green-red parts little more than
// foliage.
cv::Mat withSharpness(const cv::Mat& lab, const cv::Mat& sharpness) {
    cv::Mat sharp, picture;
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);
    sharpness.convertTo(sharp, CV_8U, 255);
    cv::merge(std::vector<cv::Mat>{channels[0], channels[2], sharp}, picture);
    return picture;
}

// The mask with every region of the picture's own segmentation it mostly holds taken whole: a
// part of the subject whose colours GrabCut gave to the ground (a bird's back, a shaded flank)
// usually lies in one region with the rest of it. A region that touches the frame is ground
// more often than not and never joins; a region joins only where most scales agree.
cv::Mat withWholeRegions(const cv::Mat& lab, const cv::Mat& mask) {
    cv::Mat votes(mask.size(), CV_8U, cv::Scalar(0));
    for (const double scale : regionScales) {
        const auto segmentation =
            cv::ximgproc::segmentation::createGraphSegmentation(regionSmoothing, float(scale), smallestRegion);
        cv::Mat regions;
        segmentation->processImage(lab, regions);
        double last = 0;
        cv::minMaxLoc(regions, nullptr, &last);
        const std::size_t count = std::size_t(last) + 1;
        std::vector<int> inside(count, 0), area(count, 0);
        std::vector<bool> framed(count, false);
        for (int y = 0; y < regions.rows; ++y) {
            const int* region = regions.ptr<int>(y);
            const std::uint8_t* held = mask.ptr<std::uint8_t>(y);
            const bool edgeRow = y == 0 || y == regions.rows - 1;
            for (int x = 0; x < regions.cols; ++x) {
                const auto r = std::size_t(region[x]);
                ++area[r];
                inside[r] += held[x] > 0;
                if (edgeRow || x == 0 || x == regions.cols - 1) {
                    framed[r] = true;
                }
            }
        }
        std::vector<std::uint8_t> joins(count, 0);
        for (std::size_t r = 0; r < count; ++r) {
            joins[r] = !framed[r] && inside[r] >= mostlyInside * area[r];
        }
        votes += paintedByLabel(regions, joins);
    }
    return mask | (votes >= scalesAgreeing);
}

// The lowest row of the mask in each column, -1 where the column holds none of it.
std::vector<int> lowestRows(const cv::Mat& mask) {
    std::vector<int> lowest(std::size_t(mask.cols), -1);
    for (int y = 0; y < mask.rows; ++y) {
        const std::uint8_t* row = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) {
            if (row[x]) {
                lowest[std::size_t(x)] = y;
            }
        }
    }
    return lowest;
}

// Whether both sides of `stand`, row by row, lie on the picture's edges for most of its height
// (a side on the frame does not count).
bool outlinedStand(const cv::Mat& stand, const Gradient& gradient) {
    const auto onEdge = [&](int y, int x) {
        float strongest = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            strongest = std::max(strongest, gradient.magnitude.at<float>(y, std::clamp(x + dx, 0, stand.cols - 1)));
        }
        return strongest >= standEdge * gradient.mean;
    };
    int rows = 0, outlined = 0;
    for (int y = 0; y < stand.rows; ++y) {
        const std::uint8_t* row = stand.ptr<std::uint8_t>(y);
        const std::uint8_t* end = row + stand.cols;
        const std::uint8_t* first = std::find_if(row, end, [](std::uint8_t value) { return value > 0; });
        if (first == end) {
            continue;
        }
        const int left = int(first - row);
        int right = stand.cols - 1;
        while (!row[right]) {
            --right;
        }
        ++rows;
        outlined += left > 2 && right < stand.cols - 3 && onEdge(y, left) && onEdge(y, right);
    }
    return rows > 0 && outlined >= standOutlinedRows * rows;
}

// A subject standing on something (a plant in its pot, a lamp on its foot) often loses the stand:
// it meets the bottom of the frame, where saliency is low, and its colours may be the ground's.
// GrabCut from the mask with the strip right below its middle as probable subject; what it adds
// below the mask and down to the frame's bottom is a stand when both its sides follow the
// picture's edges most of the way, which a piece of the ground (the leaf under a butterfly, the
// table under a fruit) does not. The mask with the stand, its holes open to the frame's bottom
// (a label on the pot) filled; or nothing.
std::optional<cv::Mat> withStand(const cv::Mat& small, const cv::Mat& mask, const Gradient& gradient) {
    const std::vector<int> lowest = lowestRows(mask);
    const int bottom = *std::max_element(lowest.begin(), lowest.end());
    if (bottom < 0 || mask.rows - 1 - bottom < standGap * mask.rows) {
        return std::nullopt;
    }
    const cv::Moments moments = cv::moments(mask, true);
    const int middle = int(std::lround(moments.m10 / moments.m00));
    const int half = int(std::lround(standHalfWidth * cv::boundingRect(mask).width));
    cv::Mat seeds(mask.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    for (int x = std::max(0, middle - half); x < std::min(mask.cols, middle + half); ++x) {
        if (const int top = lowest[std::size_t(x)]; top >= 0) {
            seeds(cv::Range(top + 1, mask.rows), cv::Range(x, x + 1)).setTo(cv::GC_PR_FGD);
        }
    }
    seeds.setTo(cv::GC_FGD, mask);
    seeds.setTo(cv::GC_BGD, topAndSides(mask.size()));
    const std::optional<cv::Mat> cut = grabCut(small, seeds, {}, 4);
    if (!cut) {
        return std::nullopt;
    }

    // What the cut adds below the mask, in parts that reach the frame's bottom.
    cv::Mat below(mask.size(), CV_8U);
    for (int y = 0; y < mask.rows; ++y) {
        const std::uint8_t* in = cut->ptr<std::uint8_t>(y);
        std::uint8_t* out = below.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x) {
            out[x] = in[x] && y > lowest[std::size_t(x)] ? 255 : 0;
        }
    }
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(below, labels, stats, centroids, 8, CV_32S);
    std::vector<std::uint8_t> grounded(std::size_t(std::max(count, 1)), 0);
    for (int i = 1; i < count; ++i) {
        grounded[std::size_t(i)] =
            stats.at<int>(i, cv::CC_STAT_TOP) + stats.at<int>(i, cv::CC_STAT_HEIGHT) == mask.rows ? 255 : 0;
    }
    cv::Mat stand = paintedByLabel(labels, grounded);
    cv::Mat reach;
    cv::dilate(mask, reach, cv::Mat());
    if (cv::countNonZero(stand & reach) == 0 || !outlinedStand(stand, gradient)) {
        return std::nullopt;
    }
    std::vector<cv::Point> feet;
    cv::findNonZero(stand.row(mask.rows - 1), feet);
    stand.row(mask.rows - 1).colRange(feet.front().x, feet.back().x + 1).setTo(255);
    return withHolesFilled(mask | stand);
}

// Whether a cut-out is sure enough to give: a wrong one (a cloud for a bear) does more harm than
// none, which the caller can redo by hand. It must stand apart from the ground right round it
// (colour, salience and sharpness together; see `apartness`), be found by more than one of the
// independent seedings, and leave enough of the frame to be a cut-out rather than the picture.
constexpr double leastApartness = 0.8;
constexpr int leastSupport = 2;
constexpr double largestConfidentSubject = 0.7;
// The ring of ground a subject is compared with: this share of the side of a square of its area.
constexpr double ringReach = 0.15;
// The weight of the subject's lead in sharpness over its ring, against colour and salience.
constexpr double sharpnessWeight = 0.5;

// How far the subject stands apart from the ring of ground round it: the Bhattacharyya distance
// of their Lab histograms (0 alike, 1 disjoint), plus how much more salient it is than the rest
// of the picture, plus half its lead in sharpness over the ring. A pile of fruit, a wall of bricks
// or a painted wall scores well under what a subject before its ground does.
double apartness(const cv::Mat& mask, const cv::Mat& lab, const cv::Mat& saliency, const cv::Mat& sharpness) {
    const int reach = std::max(3, int(ringReach * std::sqrt(double(cv::countNonZero(mask)))));
    cv::Mat grown;
    cv::dilate(mask, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
    const cv::Mat ring = grown & (mask == 0);
    if (cv::countNonZero(ring) == 0) {
        return 0;
    }
    const int channels[] = {0, 1, 2};
    const int bins[] = {8, 8, 8};
    const float range[] = {0, 256};
    const float* ranges[] = {range, range, range};
    cv::Mat inside, around;
    cv::calcHist(&lab, 1, channels, mask, inside, 3, bins, ranges);
    cv::calcHist(&lab, 1, channels, ring, around, 3, bins, ranges);
    cv::normalize(inside, inside, 1, 0, cv::NORM_L1);
    cv::normalize(around, around, 1, 0, cv::NORM_L1);
    const double colour = cv::compareHist(inside, around, cv::HISTCMP_BHATTACHARYYA);
    const double salience = cv::mean(saliency, mask)[0] - cv::mean(saliency, mask == 0)[0];
    const double sharper = std::max(0.0, cv::mean(sharpness, mask)[0] - cv::mean(sharpness, ring)[0]);
    return colour + salience + sharpnessWeight * sharper;
}

// How many of the seedings' shapes lie mostly (80 %) inside the mask and make up at least half of
// it: a subject that stands apart is found from several starts, an arbitrary piece from one.
int support(const cv::Mat& mask, const std::vector<cv::Mat>& shapes) {
    const double area = cv::countNonZero(mask);
    int count = 0;
    for (const cv::Mat& shape : shapes) {
        const double common = cv::countNonZero(mask & shape), theirs = cv::countNonZero(shape);
        count += theirs > 0 && common >= 0.8 * theirs && common >= 0.5 * area;
    }
    return count;
}

bool confident(const cv::Mat& mask, const std::vector<cv::Mat>& shapes, const cv::Mat& lab, const cv::Mat& saliency,
               const cv::Mat& sharpness) {
    return share(mask) <= largestConfidentSubject && support(mask, shapes) >= leastSupport &&
           apartness(mask, lab, saliency, sharpness) >= leastApartness;
}

// What the search found: the coherent cut whose outline follows the picture's edges best (with
// whole regions and a stand), if any, and whether it is sure enough to give on its own.
struct Search {
    std::optional<cv::Mat> mask;
    bool confident = false;
    std::vector<cv::Mat> shapes;
};

// Several seeds, one GrabCut each; the coherent result whose outline follows the picture's edges
// best, or nothing.
Search searchForeground(const cv::Mat& small) {
    const cv::Mat saliency = detail::subjectSaliency(small);
    const cv::Mat sharpness = detail::subjectSharpness(small);
    cv::Mat bytes, ignored;
    saliency.convertTo(bytes, CV_8U, 255);
    const double otsu = cv::threshold(bytes, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU) / 255.0;
    const double core = otsu + 0.6 * (1 - otsu);

    // Sharp parts are never settled as ground before GrabCut has weighed them.
    cv::Mat sharpPresence;
    cv::GaussianBlur(sharpness, sharpPresence, cv::Size(0, 0), 2);
    sharpPresence = cv::max(saliency, sharpPresence);
    cv::Mat lab;
    cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
    const cv::Mat sharpPicture = withSharpness(lab, sharpness);

    // The salient region as it stands and a more generous one, each by colour and by colour and
    // sharpness, and the plain central box (the saliency of an object in deep shade can fall
    // short of either threshold). The cuts are independent: they run side by side, within the
    // threads OpenCV is given.
    std::vector<std::function<std::optional<cv::Mat>()>> seedings;
    for (const auto& [low, middle] : std::array<std::pair<double, double>, 2>{{{0.5 * otsu, otsu}, {0.35 * otsu, 0.75 * otsu}}}) {
        seedings.emplace_back([&, low = low, middle = middle] {
            return cutFromSaliency(small, saliency, saliency, low, middle, core);
        });
        seedings.emplace_back([&, low = low, middle = middle] {
            return cutFromSaliency(sharpPicture, saliency, sharpPresence, low, middle, core);
        });
    }
    const cv::Rect box(small.cols / 20, small.rows / 20, small.cols - small.cols / 10, small.rows - small.rows / 10);
    seedings.emplace_back([&] { return grabCut(small, cv::Mat(), box, 4); });
    std::vector<std::optional<cv::Mat>> cuts(seedings.size());
    detail::parallelRanges(cv::Range(0, int(seedings.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            cuts[std::size_t(i)] = seedings[std::size_t(i)]();
        }
    });

    const Gradient gradient = gradientOf(small);
    std::optional<Fit> best;
    std::vector<cv::Mat> shapes;
    for (const std::optional<cv::Mat>& cut : cuts) {
        if (!cut) {
            continue;
        }
        shapes.push_back(coherentShape(*cut));
        Fit fit = fitOf(shapes.back(), gradient, saliency);
        if (fit.coherent() && (!best || fit.outline > best->outline)) {
            best = std::move(fit);
        }
    }
    if (!best) {
        return {};
    }
    Fit whole = fitOf(coherentShape(withWholeRegions(lab, best->mask)), gradient, saliency);
    cv::Mat chosen = whole.coherent() ? whole.mask : best->mask;
    if (const std::optional<cv::Mat> standing = withStand(small, chosen, gradient)) {
        Fit stood = fitOf(coherentShape(*standing), gradient, saliency);
        if (stood.coherent()) {
            chosen = stood.mask;
        }
    }
    const bool sure = confident(chosen, shapes, lab, saliency, sharpness);
    return {std::move(chosen), sure, std::move(shapes)};
}

// The classical search of one picture, run at most once however many of the foreground rules ask
// for it: it is the costliest step, and the same for every caller (GrabCut's generator is seeded).
class SearchOnce {
public:
    explicit SearchOnce(const cv::Mat& small) : small_(small) {}
    const Search& operator*() {
        if (!search_) {
            search_ = searchForeground(small_);
        }
        return *search_;
    }

private:
    const cv::Mat& small_;
    std::optional<Search> search_;
};

// The objects the detector found, as boxes on the search copy: `scale` maps the picture's pixels
// to it, and each box is cut to the frame.
struct Found {
    cv::Rect2d box;
    int classIndex = 0;
    double score = 0;
};

std::vector<Found> onSearchCopy(const std::vector<detail::DetectedObject>& objects, double scale, const cv::Size& size) {
    std::vector<Found> found;
    const cv::Rect2d frame(0, 0, size.width, size.height);
    for (const detail::DetectedObject& object : objects) {
        const cv::Rect2d box(object.box.x * scale, object.box.y * scale, object.box.width * scale,
                             object.box.height * scale);
        const cv::Rect2d inside = box & frame;
        if (inside.area() > 0) {
            found.push_back({inside, object.classIndex, object.score});
        }
    }
    return found;
}

cv::Rect wholePixels(const cv::Rect2d& box, const cv::Size& size) {
    const int x0 = std::clamp(int(std::floor(box.x)), 0, size.width - 1);
    const int y0 = std::clamp(int(std::floor(box.y)), 0, size.height - 1);
    const int x1 = std::clamp(int(std::ceil(box.x + box.width)), x0 + 1, size.width);
    const int y1 = std::clamp(int(std::ceil(box.y + box.height)), y0 + 1, size.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

double overlapOf(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double common = (a & b).area();
    return common > 0 ? common / (a.area() + b.area() - common) : 0;
}

// An animal scored at least this on a person's box makes the detector unsure what it is: the
// monkeys of the photos scored 0.35-0.42 as a dog or a horse beside 0.64 as a person; people
// scored 0.17 at most, and 0.31-0.45 as a horse when playing an instrument or drumming.
constexpr double notableAnimalScore = 0.25;

bool isAnimal(int classIndex) {
    const std::string_view name = detail::ObjectDetector::className(classIndex);
    for (const std::string_view animal :
         {"bird", "cat", "dog", "horse", "sheep", "cow", "elephant", "bear", "zebra", "giraffe", "teddy bear"}) {
        if (name == animal) {
            return true;
        }
    }
    return false;
}

// The least score of a detected object taken into account: the boxes a subject may lie in.
constexpr double faintestObject = 0.2;

// What the packaged detector finds on the large working copy, as boxes on the search copy.
// `personSeen`, when given, tells whether it scored anyone at least as the person request's
// faintest person: the picture is then looked at down to that score, which adds only fainter
// boxes (each class keeps its best boxes first), and those are dropped again.
std::vector<Found> detectedOnSearchCopy(const cv::Mat& large, const cv::Mat& small,
                                        const std::filesystem::path& packagedModels, bool* personSeen = nullptr) {
    cv::Mat rgb;
    cv::cvtColor(large, rgb, cv::COLOR_BGR2RGB);
    const double floor = personSeen ? std::min(faintestObject, detail::DetectedPeople::faintestPerson) : faintestObject;
    std::vector<detail::DetectedObject> objects = detail::ObjectDetector::shared(packagedModels)->detect(rgb, float(floor));
    if (personSeen) {
        *personSeen = std::any_of(objects.begin(), objects.end(), [](const detail::DetectedObject& object) {
            return object.classIndex == detail::ObjectDetector::personClass;
        });
        std::erase_if(objects, [](const detail::DetectedObject& object) { return object.score < faintestObject; });
    }
    return onSearchCopy(objects, double(small.cols) / large.cols, small.size());
}
// The detected objects a subject may be: confident, neither a speck nor the whole frame.
constexpr double leastSubjectScore = 0.3;
constexpr double smallestBox = 0.01;
constexpr double largestBox = 0.9;
// A person the detector is sure of: the person request relaxes its rules there, and the foreground
// request leaves the picture to it.
constexpr double surePersonScore = 0.45;
// A large figure the detector is sure is a person but scores nearly as much an animal is neither:
// a painted bust (0.50 as a person, 0.39 as an animal) and a gorilla filling the frame (0.51,
// 0.41) scored at least 0.78 as much an animal, people whose box reaches a third of the picture's
// long side 0.67 at most (a man holding a seal; an astronaut 0.61, portraits 0.29). Smaller
// boxes are left alone: a drummer in a night crowd, an eighth of the side high, scored alike.
// Halfway between the two; the photo sets left out in turn score better with it on each set.
constexpr double animalLikePerson = 0.72;
constexpr double animalLikeHeight = 1.0 / 3;
// The classical cut agrees with the detector when this share of it lies within the detected boxes
// (each grown by a tenth) and its bounds either cover this share of the main object's box or
// match a box scored at least this (intersection over union at least this): a flower the detector
// also took for a larger, wrong thing round it.
constexpr double leastInBoxes = 0.75;
constexpr double leastBoxCover = 0.75;
constexpr double leastMatchedScore = 0.25;
constexpr double leastMatch = 0.7;
// A cut that is one compact shape (it fills at least this share of its convex hull; a few things
// scattered on a table fill far less) is one object, which the detector boxes on its own: its
// bounds must match a box this well, or it took a piece of ground with it (grass round an
// animal, the window two dogs lean from, the log under two lemurs).
constexpr double compactSolidity = 0.5;
constexpr double leastCompactMatch = 0.6;
// A cut from the box: its bounds overlap the box this much (intersection over union), it fills
// this share of the box, and it stands this far apart from its ground (see `apartness`; the sure
// classical cut needs 0.8, a piece of a pile of fruit or a painting reached 0.89).
constexpr double leastCutBoxOverlap = 0.8;
constexpr double leastFill = 0.3;
constexpr double mostFill = 0.9;
constexpr double leastBoxCutApartness = 1.0;
// An object the detector is sure of but cannot name is scored as several classes on one box at
// once (a dog in a wood: cow 0.53, dog 0.49, bear 0.39, sheep 0.37, horse 0.33). Where its best
// scores per class add up to this, a cut from the box may overlap it and stand apart from its
// ground by this much less. On the photos only animals and things before a plain ground reached
// it in the box cut's place; the ground that cuts from weaker boxes took with them (rocks, a log,
// grass) came with boxes scored as one or two classes.
constexpr double corroboratedScore = 2.0;
constexpr double corroboratedOverlapSlack = 0.05;
constexpr double corroboratedApartnessSlack = 0.1;
// A sure classical cut that is only a part of the object (a calf's head, not its body): the box cut
// holds nearly all of it (this share) while it makes less than this share of the box cut. The box
// cut is then the object, kept when it would pass as a cut from the box on its own with this
// apartness (the sure cut inside it already says the object stands apart); else nothing.
constexpr double partHeld = 0.95;
constexpr double mostOfWhole = 0.7;
constexpr double leastWholeApartness = 0.9;
// The whole must stand apart from its ground nearly as well as the part it holds: what the box
// cut adds to a sure cut that stands apart clearly further is ground taken along (a lorikeet's
// blurred ground below it, 1.09 against its sure cut's 1.39; a neighbouring rose and a strip of
// leaves, 1.14 against 1.49), and then the box cut is not given. A whole that is the object stands
// as far apart as its part or further (a calf 0.94 against its head's 0.88, a bee's aster 0.99
// against 0.87); the nearest below is a vintage car with the car behind it, 0.02 less. A teddy
// bear coloured like its blanket falls 0.26 short, right, but refused by the ground's colours too.
// Chosen leaving one of thirteen sets of photos out at a time (bench/cutout-rules.py): right minus
// three times wrong 114 against 107, no set worse; any bound from 0.03 to 0.3 scores alike on the
// sets fitted, and the middle is taken.
constexpr double mostApartnessLost = 0.15;
// A sure classical cut that GrabCut from the box mostly agrees with (their intersection over union
// at least this) while the box cut is no smaller and stands this far apart from its ground: the
// sure cut left out a part the box cut holds (a pancake stack's shaded side and its plate, a
// cocktail glass's foot, a plasma bulb's base, a soup bowl's lower wall, the seal a man holds,
// 0.69-0.80 against 0.81-0.99), and the box cut is given where the sure cut passed the checks
// every answer passes and the box cut passes them too (a sparrow whose sure cut is refused for
// its leaves is not cut from its box instead). Chosen leaving one of thirteen sets of
// photos out at a time (bench/cutout-rules.py): right minus three times wrong 99 against 87, the
// eighth, eleventh and twelfth sets one wrong cut fewer each, no set worse. The margin is narrow:
// a goat's box cut (1.19 apart, 0.75 against its sure cut's 0.84) is wrong just below it, the
// seal's (1.22) right just above.
constexpr double leastFullerAgreement = 0.7;
constexpr double leastFullerApartness = 1.2;
// A sure cut that GrabCut from the main object's box mostly disagrees with (their intersection
// over union below this) is believed only when it is clearly more salient than what it leaves
// (see `Fit::contrast`): scattered fish on rocks, a coast seen from the air and the hob under a
// frying pan stood out by 0.21-0.23 while their box cuts found something else (0.06-0.40); a
// butterfly on a plain ground (0.29), the spoons, the hammer and the side cutters the box cut
// misses stand out by 0.29-0.53, and cut-outs the box cut agrees with (0.86 and more) may be
// faint (a chameleon on its branch 0.14).
constexpr double leastBoxCutAgreement = 0.5;
constexpr double faintestDisputedSubject = 0.26;

// The best scores per class of the boxes on the main object's (intersection over union at least
// 0.7), added up: how sure the detector is that an object is there, whatever it is.
double scoreOnBox(const std::vector<Found>& found, const Found& main) {
    std::array<double, detail::ObjectDetector::classCount> best{};
    for (const Found& object : found) {
        if (object.classIndex >= 0 && object.classIndex < detail::ObjectDetector::classCount &&
            overlapOf(object.box, main.box) >= 0.7) {
            best[std::size_t(object.classIndex)] = std::max(best[std::size_t(object.classIndex)], object.score);
        }
    }
    double sum = 0;
    for (const double score : best) {
        sum += score;
    }
    return sum;
}

// The main object: the best scored, a larger and more central one preferred among those scored
// alike.
std::optional<Found> mainObject(const std::vector<Found>& found, const cv::Size& size) {
    std::optional<Found> best;
    double bestWeight = 0;
    const double frame = double(size.width) * size.height;
    for (const Found& object : found) {
        const double share = object.box.area() / frame;
        if (object.score < leastSubjectScore || share < smallestBox || share > largestBox) {
            continue;
        }
        const double dx = (object.box.x + object.box.width / 2) / size.width - 0.5;
        const double dy = (object.box.y + object.box.height / 2) / size.height - 0.5;
        const double weight = object.score * std::pow(0.5 + share, 0.25) * (1 - 0.5 * std::hypot(dx, dy));
        if (!best || weight > bestWeight) {
            best = object;
            bestWeight = weight;
        }
    }
    return best;
}

// Whether the detector is sure of a person somewhere in the picture.
bool surePersonAmong(const std::vector<Found>& found) {
    return std::any_of(found.begin(), found.end(), [](const Found& object) {
        return object.classIndex == detail::ObjectDetector::personClass && object.score >= surePersonScore;
    });
}

// Whether the subject seems to fill the frame: an object scored above the main one has a box
// larger than any believed subject's (a cat seen close up, boxed as a whole by some classes and
// its nose or eye taken for a small object). The colour round the subject and the frame's
// corners then belong to it, and a cut from colours keeps a part; better none.
bool fillsTheFrame(const std::vector<Found>& found, const Found& main, const cv::Size& size) {
    const double frame = double(size.width) * size.height;
    return std::any_of(found.begin(), found.end(), [&](const Found& object) {
        return object.score > main.score && object.box.area() > largestBox * frame;
    });
}

// The intersection over union of two masks.
double maskOverlap(const cv::Mat& a, const cv::Mat& b) {
    const double either = cv::countNonZero(a | b);
    return either > 0 ? cv::countNonZero(a & b) / either : 0;
}

// The share of its convex hull a mask fills.
double solidity(const cv::Mat& mask) {
    std::vector<cv::Point> points;
    cv::findNonZero(mask, points);
    if (points.size() < 3) {
        return 1;
    }
    std::vector<cv::Point> hull;
    cv::convexHull(points, hull);
    const double area = cv::contourArea(hull);
    return area > 0 ? std::min(1.0, cv::countNonZero(mask) / area) : 1;
}

// The share of `mask`'s pixels inside any of the boxes, each grown by a tenth of its size.
double shareInBoxes(const cv::Mat& mask, const std::vector<Found>& found) {
    cv::Mat boxes(mask.size(), CV_8U, cv::Scalar(0));
    for (const Found& object : found) {
        const cv::Rect2d& b = object.box;
        const cv::Rect2d grown(b.x - 0.1 * b.width, b.y - 0.1 * b.height, 1.2 * b.width, 1.2 * b.height);
        boxes(wholePixels(grown & cv::Rect2d(0, 0, mask.cols, mask.rows), mask.size())).setTo(255);
    }
    const int total = cv::countNonZero(mask);
    return total > 0 ? double(cv::countNonZero(mask & boxes)) / total : 0;
}

cv::Rect2d boundsOf(const cv::Mat& mask) { return cv::boundingRect(mask); }

// The share of `box` that `bounds` covers.
double coverOf(const cv::Rect2d& box, const cv::Rect2d& bounds) { return (box & bounds).area() / box.area(); }

// GrabCut from the box (a little grown), its largest regions with their holes filled.
std::optional<cv::Mat> cutFromBox(const cv::Mat& small, const cv::Rect2d& box) {
    const cv::Rect2d grown(box.x - 0.03 * box.width, box.y - 0.03 * box.height, 1.06 * box.width, 1.06 * box.height);
    cv::Rect rect = wholePixels(grown & cv::Rect2d(0, 0, small.cols, small.rows), small.size());
    // GrabCut needs some ground outside the rectangle for its model.
    if (rect.width >= small.cols - 1 && rect.height >= small.rows - 1) {
        rect = cv::Rect(1, 1, small.cols - 2, small.rows - 2);
    }
    const auto cut = grabCut(small, cv::Mat(), rect, 5);
    if (!cut) {
        return std::nullopt;
    }
    return coherentShape(*cut);
}

// GrabCut from the central box the classical search also starts from, its largest regions with
// their holes filled.
std::optional<cv::Mat> cutFromCentre(const cv::Mat& small) {
    const cv::Rect centre(small.cols / 20, small.rows / 20, small.cols - small.cols / 10, small.rows - small.rows / 10);
    const auto cut = grabCut(small, cv::Mat(), centre, 4);
    return cut ? std::optional<cv::Mat>(coherentShape(*cut)) : std::nullopt;
}

// A subject the detector has no class for (a windmill, a tower, a leaf) or scores too low: the
// classical cut alone decides, and more is asked of it than beside an object's box, since nothing
// else says a subject is there. It must be the sure cut, found from most of the seedings, stand
// further apart from its ground than a cut from a box must, keep clear of the frame's edges (a
// thing cut by the frame, a band of scenery or a texture reaches them), and leave some of the
// frame's width on either side (a ridge of hills before the sky spans it).
// Its outline must also run on strong edges all round (see `Fit::outline`): a subject the
// classical cues find on their own has a crisp outline (a windmill 5.4, a lute 13.6), while what
// they take from scenery or a texture follows softer ones (a pyramid without its shaded face 2.9,
// a damselfly's body without its wings over a wet leaf 3.4).
constexpr int leastClassFreeSupport = 4;
constexpr double leastClassFreeApartness = 1.1;
constexpr double mostClassFreeFrame = 0.02;
constexpr double widestClassFree = 0.8;
constexpr double weakestClassFreeOutline = 4.2;

std::optional<cv::Mat> subjectWithoutClass(const cv::Mat& small, SearchOnce& once) {
    const Search& search = *once;
    if (!search.mask || !search.confident) {
        return std::nullopt;
    }
    const cv::Mat saliency = detail::subjectSaliency(small);
    const cv::Mat sharpness = detail::subjectSharpness(small);
    cv::Mat lab;
    cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
    const cv::Mat& mask = *search.mask;
    if (support(mask, search.shapes) < leastClassFreeSupport || frameShare(mask) > mostClassFreeFrame ||
        boundsOf(mask).width > widestClassFree * small.cols ||
        apartness(mask, lab, saliency, sharpness) < leastClassFreeApartness ||
        fitOf(mask, gradientOf(small), saliency).outline < weakestClassFreeOutline) {
        return std::nullopt;
    }
    return mask;
}

// The foreground decided with the detector's boxes as evidence (on the search copy), or nothing.
// Without a confident, plausibly sized object the sure classical cut alone may answer, on stricter
// terms (see `subjectWithoutClass`), unless the detector is sure of a person; nothing when a better
// scored object fills the frame. A person the detector is sure of (and does not also
// take for an animal) is left to the person request, whose network draws people far better than a
// cut from colours. Otherwise the classical cut is kept when it is sure and agrees with the main
// object's box (covers it, and lies within the boxes of what was detected: not the rock beside the
// animal), unless it is a part of what GrabCut from the box finds (the animal's head): then that
// cut or nothing, nothing too where that cut stands apart clearly less than the part (it took
// ground along, wherever the rules below would give it); a compact sure cut that matches no box, or a faint one the box cut disputes, is
// refused outright. Else GrabCut from the box, kept only when it fills the box as an object does and
// stands well apart from the ground round it (a little less where the detector scores the box as
// several things at once).
std::optional<cv::Mat> foregroundFromObjects(const cv::Mat& small, const std::vector<Found>& found, SearchOnce& once,
                                             std::optional<cv::Mat>* fuller = nullptr, bool peopleLeft = true,
                                             const char** refusedBy = nullptr, std::optional<cv::Mat>* refusedBox = nullptr) {
    // Names the rule that refuses, for measuring the rules (see detail::foregroundVerdict).
    const auto refuse = [&](const char* rule) -> std::optional<cv::Mat> {
        if (refusedBy) {
            *refusedBy = rule;
        }
        return std::nullopt;
    };
    const std::optional<Found> main = mainObject(found, small.size());
    if (!main) {
        // People are the person request's, whatever their box's size.
        if (peopleLeft && surePersonAmong(found)) {
            return refuse("person");
        }
        auto alone = subjectWithoutClass(small, once);
        return alone ? alone : refuse("noClass");
    }
    if (fillsTheFrame(found, *main, small.size())) {
        return refuse("fillsFrame");
    }
    // A "person" the detector also scores as an animal on the same box is as likely an animal (the
    // person request then asks it for a face): it is judged as any object here.
    const bool alsoAnimal = std::any_of(found.begin(), found.end(), [&](const Found& object) {
        return isAnimal(object.classIndex) && object.score >= notableAnimalScore &&
               overlapOf(object.box, main->box) >= 0.7;
    });
    if (peopleLeft && main->classIndex == detail::ObjectDetector::personClass && main->score >= surePersonScore &&
        !alsoAnimal) {
        return refuse("person");
    }
    const Search& search = *once;
    const Gradient gradient = gradientOf(small);
    const cv::Mat saliency = detail::subjectSaliency(small);
    const cv::Mat sharpness = detail::subjectSharpness(small);
    cv::Mat lab;
    cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
    const auto cut = cutFromBox(small, main->box);
    const bool boxCut = cut && cv::countNonZero(*cut) > 0;
    if (refusedBox && boxCut) {
        *refusedBox = cut;
    }
    // Whether the box cut passes as the object with at least this apartness and overlap with the box.
    const auto objectLike = [&](double leastApart, double leastOverlap) {
        const Fit fit = fitOf(*cut, gradient, saliency);
        const double fill = cv::countNonZero(*cut) / main->box.area(), boxOverlap = overlapOf(boundsOf(*cut), main->box);
        return fit.coherent() && boxOverlap >= leastOverlap && fill >= leastFill && fill <= mostFill &&
               apartness(*cut, lab, saliency, sharpness) >= leastApart;
    };
    // Whether the box cut holds the sure cut as a part of a larger whole, and whether that whole
    // stands apart clearly less than its part: then it took ground along (see `mostApartnessLost`).
    const auto holdsAsPart = [&] {
        const double common = cv::countNonZero(*search.mask & *cut);
        return common >= partHeld * cv::countNonZero(*search.mask) && common < mostOfWhole * cv::countNonZero(*cut);
    };
    const auto tookGround = [&] {
        return apartness(*search.mask, lab, saliency, sharpness) - apartness(*cut, lab, saliency, sharpness) >
               mostApartnessLost;
    };
    if (search.mask) {
        const cv::Rect2d bounds = boundsOf(*search.mask);
        const double cover = coverOf(main->box, bounds), inBoxes = shareInBoxes(*search.mask, found);
        double matched = 0;
        for (const Found& object : found) {
            // Below the main object's floor: a second guess at the same thing often scores less.
            if (object.score >= leastMatchedScore) {
                matched = std::max(matched, overlapOf(bounds, object.box));
            }
        }
        if (search.confident && inBoxes >= leastInBoxes && (cover >= leastBoxCover || matched >= leastMatch)) {
            if (boxCut && fitOf(*cut, gradient, saliency).coherent() && holdsAsPart()) {
                if (tookGround()) {
                    return refuse("wholeTookGround");
                }
                return objectLike(leastWholeApartness, leastCutBoxOverlap) ? cut : refuse("wholeNotObject");
            }
            if (matched < leastCompactMatch && solidity(*search.mask) >= compactSolidity) {
                // The ground the sure cut took shares the object's colours: a cut from the box
                // falls into them as well.
                return refuse("compactUnmatched");
            }
            // Found by the classical cues and not by the box, and faint: as likely ground.
            if (boxCut && maskOverlap(*search.mask, *cut) < leastBoxCutAgreement &&
                fitOf(*search.mask, gradient, saliency).contrast < faintestDisputedSubject) {
                return refuse("faintDisputed");
            }
            if (fuller && boxCut && maskOverlap(*search.mask, *cut) >= leastFullerAgreement &&
                cv::countNonZero(*cut) >= cv::countNonZero(*search.mask) &&
                fitOf(*cut, gradient, saliency).coherent() &&
                apartness(*cut, lab, saliency, sharpness) >= leastFullerApartness) {
                *fuller = cut;
            }
            return search.mask;
        }
    }
    if (boxCut && search.mask && search.confident && holdsAsPart() && tookGround()) {
        return refuse("wholeTookGround");
    }
    const bool corroborated = scoreOnBox(found, *main) >= corroboratedScore;
    const double leastOverlap = leastCutBoxOverlap - (corroborated ? corroboratedOverlapSlack : 0);
    if (boxCut && objectLike(leastBoxCutApartness - (corroborated ? corroboratedApartnessSlack : 0), leastOverlap)) {
        return cut;
    }
    if (!boxCut) {
        return refuse("noBoxCut");
    }
    // Apart from how far it stands apart, would the box cut pass as the object?
    return refuse(objectLike(0, leastOverlap) ? "boxCutNotApart" : "boxCutNotObject");
}

// Where the rules above refuse, a cut that stands far apart from its ground (see `apartness`) and
// that at least this many of the seedings find is a subject all the same: the first such of the
// classical cut, GrabCut from the main object's box and GrabCut from the central box. Chosen by
// fitting on all sets of photos but one and scoring on the one left out, for each in turn
// (bench/cutout-rules.py): every set kept or gained right cut-outs (a lone tree, a butterfly on
// its stem, an apple blossom, a kite, the full moon: 1.43-1.69) and none gained a wrong one. A
// little less apart are wrong ones (a rabbit's crate, a portrait's backdrop: 1.39); few seedings
// find the wrong ones that stand further apart (a sickle's blade without its handle, one; a star
// field, mossy bark, a village on its cliff, none). A person the detector is sure of stays the
// person request's.
constexpr double leastStandingApart = 1.4;
constexpr int leastStandingSupport = 3;

// A cut taking less than this share of the frame is given only when at least
// `leastStandingSupport` seedings find it: a speck the detector boxed alone is as likely a light
// or a fleck of the ground (blurred city lights at night, 1.45 %), while small subjects that are
// right are found by several seedings (a kite 0.37 %, a butterfly on its stem 1.46 %, a budgie
// 3.3 %). The nearest right cut that few seedings find is a black dog in a wood at 4.45 %. Chosen
// leaving one set of photos out at a time (bench/cutout-rules.py): on the nine sets one wrong
// cut fewer, one right one fewer only where the floor fitted without it was 5 %.
constexpr double smallestLoneCut = 0.025;

std::optional<cv::Mat> standingApart(const cv::Mat& small, const std::vector<Found>& found, SearchOnce& once,
                                     bool peopleLeft = true) {
    const std::optional<Found> main = mainObject(found, small.size());
    if (peopleLeft && main && main->classIndex == detail::ObjectDetector::personClass && main->score >= surePersonScore) {
        return std::nullopt;
    }
    const Search& search = *once;
    std::vector<cv::Mat> cuts;
    if (search.mask) {
        cuts.push_back(*search.mask);
    }
    if (main) {
        if (const auto cut = cutFromBox(small, main->box); cut && cv::countNonZero(*cut) > 0) {
            cuts.push_back(*cut);
        }
    }
    if (const auto centre = cutFromCentre(small)) {
        cuts.push_back(*centre);
    }
    const cv::Mat saliency = detail::subjectSaliency(small);
    const cv::Mat sharpness = detail::subjectSharpness(small);
    cv::Mat lab;
    cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
    for (const cv::Mat& cut : cuts) {
        if (cv::countNonZero(cut) > 0 && support(cut, search.shapes) >= leastStandingSupport &&
            apartness(cut, lab, saliency, sharpness) >= leastStandingApart) {
            return cut;
        }
    }
    return std::nullopt;
}

// The search's mask redrawn on a larger copy: GrabCut decides only a band along its outline.
cv::Mat refined(const cv::Mat& bgr, const cv::Mat& coarse) {
    cv::Mat mask;
    cv::resize(coarse, mask, bgr.size(), 0, 0, cv::INTER_LINEAR);
    mask = mask >= 128;
    if (bgr.size() == coarse.size()) {
        return mask;
    }
    const int band = std::max(2, int(std::lround(2.0 * bgr.cols / coarse.cols)));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * band + 1, 2 * band + 1));
    cv::Mat inside, reach;
    cv::erode(mask, inside, kernel);
    cv::dilate(mask, reach, kernel);
    cv::Mat seeds(bgr.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    seeds.setTo(cv::GC_PR_BGD, reach);
    seeds.setTo(cv::GC_PR_FGD, mask);
    seeds.setTo(cv::GC_FGD, inside);
    const auto cut = grabCutWhereOpen(bgr, seeds, 4 * band, 2);
    if (!cut) {
        return mask;
    }
    cv::Mat shape = coherentShape(*cut);
    return plausible(shape) ? shape : mask;
}

// A cut's holes are filled to keep the shape whole, and with them the ground that shows through
// a subject (a pair of scissors' rings, a cup's handle). A part inside the cut, clear of its
// outline, whose pixels are all coloured like the ring of ground round the cut and that makes at
// least this share of the cut is ground, and can be opened again. Measured only (the
// segmentation benchmark's --opened-holes): it mends the scissors (0.63 to 0.88 at 0.75) but no
// other photo, and on a textured ground it opens parts of the subject, whatever the likeness or
// the plainness of the ground asked; left out of the foreground request, it gained nothing on
// the sets left out.
constexpr double smallestGroundHole = 0.002;
constexpr double groundSpread = 0.9;

// `mask` (0/255, the picture's size) with its holes coloured like the ground round it opened,
// decided on `bgr` (the refining copy): a pixel is coloured like the ground when it lies nearer
// the ground's mean than the share `like` of the ring's pixels do. `spread` (when given) receives
// how far from that mean 90 % of the ring lie (Lab units): how plain the ground is.
cv::Mat withGroundHolesOpen(const cv::Mat& bgr, const cv::Mat& mask, double like = groundSpread, double* spread = nullptr) {
    cv::Mat subject;
    cv::resize(mask, subject, bgr.size(), 0, 0, cv::INTER_AREA);
    subject = subject >= 128;
    const double area = cv::countNonZero(subject);
    if (area == 0) {
        return mask;
    }
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    lab.convertTo(lab, CV_32FC3);
    const int reach = std::max(3, int(ringReach * std::sqrt(area)));
    cv::Mat grown;
    cv::dilate(subject, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
    const cv::Mat ring = grown & (subject == 0);
    if (cv::countNonZero(ring) == 0) {
        return mask;
    }
    const cv::Scalar ground = cv::mean(lab, ring);
    cv::Mat distance;
    {
        std::vector<cv::Mat> channels;
        cv::split(lab - ground, channels);
        cv::magnitude(channels[0], channels[1], distance);
        cv::magnitude(distance, channels[2], distance);
    }
    std::vector<float> ringDistances;
    for (int y = 0; y < ring.rows; ++y) {
        for (int x = 0; x < ring.cols; ++x) {
            if (ring.at<std::uint8_t>(y, x)) {
                ringDistances.push_back(distance.at<float>(y, x));
            }
        }
    }
    const auto quantile = [&](double share) {
        const auto at = ringDistances.begin() + std::ptrdiff_t(share * double(ringDistances.size() - 1));
        std::nth_element(ringDistances.begin(), at, ringDistances.end());
        return *at;
    };
    if (spread) {
        *spread = quantile(0.9);
    }
    const float radius = quantile(like);
    cv::Mat inner;
    cv::erode(subject, inner, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    const cv::Mat groundLike = inner & (distance <= radius);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(groundLike, labels, stats, centroids, 8, CV_32S);
    std::vector<std::uint8_t> open(std::size_t(std::max(count, 1)), 0);
    bool any = false;
    for (int i = 1; i < count; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= smallestGroundHole * area) {
            open[std::size_t(i)] = 255;
            any = true;
        }
    }
    if (!any) {
        return mask;
    }
    cv::Mat opened;
    cv::resize(paintedByLabel(labels, open), opened, mask.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat result = mask.clone();
    result.setTo(0, opened);
    return result;
}

// A second opinion on a cut: GrabCut again on the refining copy, seeded only from the cut itself
// (probable subject inside, probable ground in the ring round it, ground beyond). The share of the
// cut it gives to the ground: the holes a fill closed over the ground showing through (between a
// fox's legs and its tail, inside a tub's stand) and ground taken along at the edge; a cut that
// holds its subject alone keeps nearly all of it.
double givenBack(const cv::Mat& bgr, const cv::Mat& cut) {
    const double area = cv::countNonZero(cut);
    if (area == 0) {
        return 0;
    }
    const int reach = std::max(3, int(ringReach * std::sqrt(area)));
    cv::Mat grown;
    cv::dilate(cut, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
    cv::Mat seeds(cut.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    seeds.setTo(cv::GC_PR_BGD, grown);
    seeds.setTo(cv::GC_PR_FGD, cut);
    const std::optional<cv::Mat> again = grabCut(bgr, seeds, {}, 3);
    return again ? cv::countNonZero(cut & (*again == 0)) / area : 0;
}

// A cut-out more than half of which is coloured like the ground round it does not stand apart
// from that ground, whatever else it passed: it took the ground with it (a tub's rug inside its
// stand, a flask's cork ring, the car behind a car) or cut a part out of a subject that blends in
// (a soup without its white bowl on a white plate, a sparrow in its leaves), and is refused. A
// pixel is coloured like the ground when it lies nearer the ground's mean colour than three
// quarters of the ring round the cut do (see `withGroundHolesOpen`). Chosen leaving one of ten
// sets of photos out at a time (bench/cutout-rules.py, the same threshold fitted on every nine):
// right minus three times wrong comes to 96 against 86 without it (five wrong cut-outs fewer and
// five right ones, among them a teddy bear 0.57 and a polar bear 0.87, lost); the nearest kept
// right one lies at 0.49 (a green chameleon), the nearest refused wrong one at 0.51 (the sparrow).
constexpr double groundLikeness = 0.75;
constexpr double mostGroundColoured = 0.5;

// The share of `mask` (0/255, the size of `bgr`) coloured like the ground round it.
double groundColouredShare(const cv::Mat& bgr, const cv::Mat& mask, double like) {
    const double area = cv::countNonZero(mask);
    return area > 0 ? 1 - cv::countNonZero(withGroundHolesOpen(bgr, mask, like)) / area : 0;
}

// A cut-out that is a small part of what holds it is a part of its subject, and a wrong cut-out is
// worse than none. Given by the rules on the detector's boxes, it takes at most this share of the
// main object's box (an astronaut's arm and a flare in his box, 0.20; scissors with their rings
// filled, 0.22; a goat without its white chest, 0.23); or GrabCut from the central box holds nearly
// all of it (this share) while it makes at most this share of that cut (a sea stack's sunlit top,
// 0.33 of the whole stack; a pasta without its plate, 0.36). A cut found standing apart owes
// nothing to the box and is not measured against it (a caterpillar, 0.16 of a box round its
// plant). Chosen leaving one of twelve sets of photos out at a time (bench/cutout-rules.py, the
// same thresholds fitted on every eleven): right minus three times wrong comes to 103 against 89
// without it; a screwdriver (0.18 of its box) and a jellyfish (0.29 of its centre cut), right, are
// lost. The nearest right cuts kept lie at 0.26 of the box (a heron) and at 0.48 of the centre cut
// (spoons), or held 0.94 by it (desk objects, 0.21 of theirs).
// A centre cut that took a band of ground along is no whole: a horse on a beach (0.82) stands
// apart 1.43, the centre cut holding it and the beach from one side of the box to the other 0.68.
// Standing apart clearly less than the part is not enough on its own: a pasta's plate (0.79
// against 1.55) and a jellyfish's water (1.07 against 1.73) do so too and span neither; the pasta
// is wrong (0.34) and stays refused, and so does the jellyfish, right (0.99).
constexpr double mostOfMainBox = 0.25;
constexpr double leastHeldByCentreCut = 0.95;
constexpr double mostOfCentreCut = 0.4;

// Whether `cut` (0/255, the refining copy's size) is such a part, seen on the search copy, and of
// which whole ("partOfBox", "partOfCentre"; null where it is none); `byTheBoxes`: the rules on the
// detector's boxes gave it.
const char* partOfAWhole(const cv::Mat& small, const cv::Mat& cut, const std::vector<Found>& found, bool byTheBoxes,
                         detail::ForegroundVerdict* verdict = nullptr) {
    const double cutShare = share(cut);
    if (cutShare == 0) {
        return nullptr;
    }
    if (const std::optional<Found> main = mainObject(found, small.size());
        byTheBoxes && main && cutShare <= mostOfMainBox * main->box.area() / double(small.total())) {
        return "partOfBox";
    }
    const std::optional<cv::Mat> centre = cutFromCentre(small);
    if (!centre || cv::countNonZero(*centre) == 0) {
        return nullptr;
    }
    cv::Mat onSearch;
    cv::resize(cut, onSearch, small.size(), 0, 0, cv::INTER_AREA);
    onSearch = onSearch >= 128;
    const double area = cv::countNonZero(onSearch);
    const bool part = area > 0 && cv::countNonZero(onSearch & *centre) >= leastHeldByCentreCut * area &&
                      cutShare <= mostOfCentreCut * share(*centre);
    if (!part) {
        return nullptr;
    }
    // A whole that stands apart from its ground clearly less than the part it holds (see
    // `mostApartnessLost`) and runs from one side of the central box to the other took ground along,
    // a band of scenery the part stands on (a horse's beach): it is no whole the cut is a part of.
    const cv::Rect inside(small.cols / 20, small.rows / 20, small.cols - small.cols / 10, small.rows - small.rows / 10);
    const bool spans = cv::countNonZero(centre->col(inside.x)) > 0 &&
                       cv::countNonZero(centre->col(inside.x + inside.width - 1)) > 0;
    cv::Mat lab;
    cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
    const cv::Mat saliency = detail::subjectSaliency(small), sharpness = detail::subjectSharpness(small);
    const double partApart = apartness(onSearch, lab, saliency, sharpness);
    const double wholeApart = apartness(*centre, lab, saliency, sharpness);
    if (verdict) {
        verdict->refusedApartness = partApart;
        verdict->wholeApartness = wholeApart;
        const std::optional<Found> main = mainObject(found, small.size());
        verdict->mainBoxMatch = main ? overlapOf(boundsOf(onSearch), main->box) : -1;
        verdict->wholeOutline = fitOf(*centre, gradientOf(small), saliency).outline;
        verdict->wholeSpans = spans;
        for (const Found& object : found) {
            if (object.score >= leastMatchedScore) {
                verdict->boxMatch = std::max(verdict->boxMatch, overlapOf(boundsOf(onSearch), object.box));
            }
        }
    }
    return spans && partApart - wholeApart > mostApartnessLost ? nullptr : "partOfCentre";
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

std::string readModel(const std::filesystem::path& model) {
    std::ifstream in(model, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not read " + model.filename().string() + ".");
    }
    return bytes;
}

bool modelPresent(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// A user model: 1x3xHxW RGB in 0...1 in, a 1-channel 0...1 mask out. Nothing when the model
// marks nothing; a model that cannot run throws.
std::optional<QuilSubjectMask> maskFromModel(const std::filesystem::path& model, const QuilBitmap& image) {
    std::error_code error;
    const std::string name = model.filename().string();
    // Only a regular file: a pipe at that name would block the reader.
    if (!std::filesystem::is_regular_file(model, error)) {
        throw QuilImageCoreError::coreMLModelUnavailable(name + " is not a file.");
    }
    const std::string bytes = readModel(model);
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    } catch (const cv::Exception&) {
    }
    if (net.empty()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not load " + name + ".");
    }
    const cv::Mat bgr = bgrOf(image);
    cv::Mat input;
    // A model exported for one input size runs only at that size: the picture is stretched to it
    // and the mask stretched back.
    if (const auto size = detail::onnxFixedInputSize(bytes)) {
        if (double(size->width) * size->height > largestModelInput) {
            throw QuilImageCoreError::coreMLModelUnavailable(name + " asks for too large an input.");
        }
        cv::resize(bgr, input, cv::Size(size->width, size->height), 0, 0, cv::INTER_AREA);
    } else {
        input = workingCopy(bgr, modelSide);
    }
    cv::Mat output;
    try {
        net.setInput(cv::dnn::blobFromImage(input, 1.0 / 255, cv::Size(), cv::Scalar(), true, false, CV_32F));
        output = net.forward();
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not run " + name + ".");
    }
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] < 1 || output.size[2] < 1 || output.size[3] < 1 ||
        output.type() != CV_32F) {
        throw QuilImageCoreError::coreMLModelUnavailable(name + " did not output a mask.");
    }
    const cv::Mat plane(output.size[2], output.size[3], CV_32F, output.ptr<float>(0, 0));
    cv::Mat bytesMask;
    plane.convertTo(bytesMask, CV_8U, 255.0);
    double highest = 0;
    cv::minMaxLoc(bytesMask, nullptr, &highest);
    if (highest < 128) {
        return std::nullopt;
    }
    return toMask(bytesMask, image.width(), image.height());
}

// Detections of one cascade file; none when the file is missing.
std::vector<cv::Rect> cascadeDetections(const std::filesystem::path& file, const cv::Mat& grey, int minimumSide) {
    std::vector<cv::Rect> found;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return found;
    }
    cv::CascadeClassifier classifier;
    if (!classifier.load(file.string())) {
        return found;
    }
    classifier.detectMultiScale(grey, found, 1.1, faceNeighbours, 0, cv::Size(minimumSide, minimumSide));
    return found;
}

// Where a person may be, where they surely are, and where their trunk should be (parts of the
// cut there are kept even when a collar or a strap parts them from the core).
struct PersonRegion {
    cv::Rect region;
    cv::Rect core;
    cv::Rect trunk;
};

std::vector<PersonRegion> findPeople(const cv::Mat& small) {
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<PersonRegion> people;

    cv::HOGDescriptor hog;
    hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    std::vector<cv::Rect> bodies;
    std::vector<double> scores;
    hog.detectMultiScale(grey, bodies, scores, 0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const cv::Rect& body = bodies[i];
        if (i < scores.size() && scores[i] >= surestPersonScore && body.height >= shortestPerson * small.rows) {
            // HOG's window has a margin round the person; the middle of the trunk is surely them.
            const cv::Rect core(body.x + body.width * 2 / 5, body.y + body.height / 5, std::max(1, body.width / 5),
                                std::max(1, body.height * 2 / 5));
            people.push_back({body, core, core});
        }
    }

    const int leastFace = std::max(24, int(smallestFace * std::min(small.cols, small.rows)));
    for (const cv::Rect& face :
         cascadeDetections(QuilClassicalSubjectSegmenter::cascadeFolder() / "haarcascade_frontalface_default.xml", grey,
                           leastFace)) {
        // A face stands for the head and shoulders below it and the body further down.
        const cv::Rect region(face.x - face.width * 3 / 2, face.y - face.height / 2, face.width * 4, face.height * 8);
        const cv::Rect core(face.x + face.width / 4, face.y + face.height / 4, std::max(1, face.width / 2),
                            std::max(1, face.height / 2));
        const cv::Rect trunk(face.x, face.y + face.height * 2, face.width, face.height);
        people.push_back({region, core, trunk});
    }
    return people;
}

// The detector stretches what it sees to a square: a picture twice as wide as high or more
// squeezes its people to slivers it no longer takes for people (musicians across a wide stage
// scored 0.37). Such a picture is also seen in overlapping windows this much wider than high.
// (Seen so, the 16:9 photos gave no other answer: squeezed by less, people are still found.)
constexpr double leastStretchForWindows = 2.0;
constexpr double windowStretch = 1.7;

std::vector<cv::Rect> detectorViews(const cv::Size& size) {
    std::vector<cv::Rect> views{cv::Rect(0, 0, size.width, size.height)};
    const bool wide = size.width >= size.height;
    const int along = wide ? size.width : size.height, across = wide ? size.height : size.width;
    if (along < leastStretchForWindows * across) {
        return views;
    }
    const int side = std::min(along, int(std::lround(windowStretch * across)));
    // Each window overlaps its neighbours by at least a fifth of its length.
    const int count = int(std::ceil(double(along - side) / (0.8 * side))) + 1;
    for (int i = 0; i < count; ++i) {
        const int start = count > 1 ? int(std::lround(double(along - side) * i / (count - 1))) : 0;
        views.push_back(wide ? cv::Rect(start, 0, side, across) : cv::Rect(0, start, across, side));
    }
    return views;
}

// Where the detector is sure of nobody, people may be too small for it at the picture's scale (a
// woman small among library shelves scored 0.33, the rows of a conference photograph 0.44 at
// most). Where it scored someone at all, it then also sees the four corners of the picture, each
// this share of either side, so enlarged by its inverse (where it scored nobody, on nearly two
// thirds of the seen photos without a sure person, the corners found no one more); a box within
// a few pixels of a corner's inner side is part of someone that corner cuts. A box the whole view
// also found (overlapping it this much) keeps the better score of the two.
constexpr double enlargedShare = 0.6;
constexpr double enlargedCut = 2;
constexpr double sameBoxOverlap = 0.5;

std::vector<cv::Rect> enlargedCorners(const cv::Size& size) {
    const int width = int(std::lround(size.width * enlargedShare));
    const int height = int(std::lround(size.height * enlargedShare));
    std::vector<cv::Rect> corners;
    for (const int y : {0, size.height - height}) {
        for (const int x : {0, size.width - width}) {
            corners.emplace_back(x, y, width, height);
        }
    }
    return corners;
}

bool cutByCorner(const cv::Rect2d& box, const cv::Rect& corner, const cv::Size& size) {
    return (corner.x > 0 && box.x < corner.x + enlargedCut) || (corner.y > 0 && box.y < corner.y + enlargedCut) ||
           (corner.x + corner.width < size.width && box.x + box.width > corner.x + corner.width - enlargedCut) ||
           (corner.y + corner.height < size.height && box.y + box.height > corner.y + corner.height - enlargedCut);
}

// People a few dozen pixels tall in a wide view are blobs or slivers to the detector's look at
// the whole, which scores them faintly if at all (walkers against a sunset 0.17-0.43, gondoliers
// 0.19-0.37). Round each faint box at most this share of the picture's height, the best scored
// first, it also sees a square this many times the box's height (at least `leastCloseSide`
// pixels), enlarged to its input, at most `mostCloseLooks` times (a square round one faint box
// often holds the next, but people off its centre were missed there: it looks round each). There
// it scores such people 0.55-0.85 and boxes them as standing figures, about three times as high
// as wide (2.6-3.7), where the treetops it scores faintly by dozens stay unsure (0.41 at most) and
// about as high as wide. On the seen sets' photos without people, standing figures seen so scored
// 0.55 at most (a pyramid's stones, a snowy vineyard, a sandy beach), a walker the whole picture
// was not sure of 0.63: `sureSeenClose` lies between. A standing figure it is sure of there,
// overlapping a faint box, is taken as sure seen close.
constexpr double smallPersonHeight = 0.3;
constexpr double closeSide = 4;
constexpr int leastCloseSide = 96;
constexpr int mostCloseLooks = 6;
constexpr double sureSeenClose = 0.58;
constexpr double standingAspect = 2.5;

// The standing figures the detector is sure of seen enlarged round the faint small boxes of
// `faint` (boxes in the picture's pixels; `back` maps `rgb`, the copy it looks at, to them).
std::vector<detail::DetectedPerson> peopleSeenClose(const detail::ObjectDetector& detector, const cv::Mat& rgb,
                                                    const std::vector<detail::DetectedPerson>& faint, double back,
                                                    const cv::Size& picture) {
    std::vector<const detail::DetectedPerson*> order;
    for (const detail::DetectedPerson& person : faint) {
        if (!person.sure && person.box.height <= smallPersonHeight * picture.height) {
            order.push_back(&person);
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->score > b->score; });
    const auto onCopy = [&](const cv::Rect2d& box) {
        return cv::Rect2d(box.x / back, box.y / back, box.width / back, box.height / back);
    };
    int looks = 0;
    std::vector<detail::DetectedPerson> close;
    for (const detail::DetectedPerson* person : order) {
        if (looks++ == mostCloseLooks) {
            break;
        }
        const cv::Rect2d box = onCopy(person->box);
        const int side =
            std::min({std::max(int(std::lround(closeSide * box.height)), leastCloseSide), rgb.cols, rgb.rows});
        const cv::Rect square(std::clamp(int(std::lround(box.x + box.width / 2 - side / 2.0)), 0, rgb.cols - side),
                              std::clamp(int(std::lround(box.y + box.height / 2 - side / 2.0)), 0, rgb.rows - side),
                              side, side);
        for (detail::DetectedObject object : detector.detect(rgb(square).clone(), float(sureSeenClose))) {
            object.box.x += square.x;
            object.box.y += square.y;
            if (object.classIndex != detail::ObjectDetector::personClass || object.score < sureSeenClose ||
                object.box.height < standingAspect * object.box.width || cutByCorner(object.box, square, rgb.size())) {
                continue;
            }
            const bool overFaint = std::any_of(order.begin(), order.end(), [&](const detail::DetectedPerson* one) {
                const cv::Rect2d theirs = onCopy(one->box);
                return (theirs & object.box).area() >= 0.3 * std::min(theirs.area(), object.box.area());
            });
            if (!overFaint) {
                continue;
            }
            const cv::Rect2d found = cv::Rect2d(object.box.x * back, object.box.y * back, object.box.width * back,
                                                object.box.height * back) &
                                     cv::Rect2d(0, 0, picture.width, picture.height);
            const auto same = std::find_if(close.begin(), close.end(), [&](const detail::DetectedPerson& one) {
                return overlapOf(one.box, found) >= sameBoxOverlap;
            });
            if (same == close.end()) {
                detail::DetectedPerson standing{found, false, true, object.score};
                standing.seenClose = true;
                close.push_back(standing);
            } else if (object.score > same->score) {
                same->box = found;
                same->score = object.score;
            }
        }
    }
    return close;
}

// The share of `mask` (0/255) lying outside `box` grown by `grown` of its size on each side.
double shareOutside(const cv::Mat& mask, const cv::Rect2d& box, double grown) {
    const double area = cv::countNonZero(mask);
    if (area == 0) {
        return 0;
    }
    const cv::Rect2d wider(box.x - grown * box.width, box.y - grown * box.height, box.width * (1 + 2 * grown),
                           box.height * (1 + 2 * grown));
    const cv::Rect inside = cv::Rect(wider) & cv::Rect(0, 0, mask.cols, mask.rows);
    return 1 - (inside.area() > 0 ? cv::countNonZero(mask(inside)) : 0) / area;
}

// The refusals that only failed to confirm a cut rather than found it wrong: no class for the
// subject, a box cut that is not the object or does not stand apart, a compact sure cut that
// matches no box. Where they refuse, the verdict measures GrabCut from the central box (see
// detail::ForegroundVerdict::centre), to weigh giving it there (bench/verdict-rules.py). Measured
// on fifteen sets of photos, left out one at a time, no bounds on it carried: the right central
// cuts (a poppy 1.43 apart, the Eiffel Tower 1.33, a seahorse 1.29) lie among wrong ones (a
// dragonfly on drops 1.29, a memorial 1.34, a black dog's head 1.16) whatever the shape, the
// outline's edges or the seedings say.
bool forWantOfConfirmation(std::string_view rule) {
    return rule == "noClass" || rule == "boxCutNotApart" || rule == "boxCutNotObject" || rule == "noBoxCut" ||
           rule == "compactUnmatched";
}

// GrabCut from the central box measured for the verdict where the rules refused for want of
// confirmation, with the checks every answer passes run on it.
void measureCentreCut(const cv::Mat& large, const cv::Mat& small, const std::vector<Found>& objects, SearchOnce& once,
                      const std::optional<cv::Mat>& boxCut, detail::ForegroundVerdict& verdict) {
    const std::optional<cv::Mat> centre = cutFromCentre(small);
    if (!centre || cv::countNonZero(*centre) == 0) {
        return;
    }
    const Search& search = *once;
    const cv::Mat saliency = detail::subjectSaliency(small);
    cv::Mat lab;
    cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
    const Fit fit = fitOf(*centre, gradientOf(small), saliency);
    verdict.centre = refined(large, *centre);
    verdict.centreSolidity = solidity(*centre);
    verdict.centreFrame = fit.frame;
    verdict.centreApartness = apartness(*centre, lab, saliency, detail::subjectSharpness(small));
    verdict.centreOutline = fit.outline;
    verdict.centreSupport = support(*centre, search.shapes);
    verdict.centreCoherent = fit.coherent();
    if (boxCut) {
        verdict.centreBoxAgreement = maskOverlap(*centre, *boxCut);
    }
    if (search.mask) {
        verdict.centreSearchAgreement = maskOverlap(*centre, *search.mask);
    }
    const cv::Rect2d bounds = boundsOf(*centre);
    for (const Found& object : objects) {
        if (object.score >= leastMatchedScore) {
            verdict.centreBoxMatch = std::max(verdict.centreBoxMatch, overlapOf(bounds, object.box));
        }
    }
    if (const std::optional<Found> main = mainObject(objects, small.size())) {
        verdict.centreBoxCover = coverOf(main->box, bounds);
    }
    const char* check = nullptr;
    if (share(*verdict.centre) < smallestLoneCut && verdict.centreSupport < leastStandingSupport) {
        check = "sliver";
    } else if (groundColouredShare(large, *verdict.centre, groundLikeness) > mostGroundColoured) {
        check = "groundColoured";
    } else {
        check = partOfAWhole(small, *verdict.centre, objects, false);
    }
    verdict.centreCheck = check ? check : "";
}

// The foreground decided with the detector's boxes as evidence, the checks every answer passes
// included (0/255 on the refining copy `large`); `peopleLeft`: people the detector is sure of are
// left to the person request.
std::optional<cv::Mat> foregroundByObjectsAlone(const cv::Mat& large, const cv::Mat& small,
                                                const std::vector<Found>& objects, bool peopleLeft,
                                                detail::ForegroundVerdict* verdict) {
    SearchOnce search(small);
    std::optional<cv::Mat> fuller;
    const char* refusedBy = "";
    std::optional<cv::Mat> boxCut;
    auto found = foregroundFromObjects(small, objects, search, &fuller, peopleLeft, &refusedBy, &boxCut);
    const bool byTheBoxes = found.has_value();
    const char* givenBy = "";
    if (found) {
        const bool sure = (*search).mask && found->data == (*search).mask->data;
        givenBy = !sure ? "boxCut" : mainObject(objects, small.size()) ? "sureCut" : "classFree";
    } else {
        found = standingApart(small, objects, search, peopleLeft);
        givenBy = "standingApart";
    }
    if (!found && verdict && forWantOfConfirmation(refusedBy)) {
        measureCentreCut(large, small, objects, search, boxCut, *verdict);
    }
    if (!found) {
        if (verdict) {
            verdict->refusedBy = refusedBy;
            if (boxCut && std::string_view(refusedBy).starts_with("boxCut")) {
                cv::Mat lab;
                cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
                const cv::Mat saliency = detail::subjectSaliency(small);
                verdict->refused = refined(large, *boxCut);
                verdict->refusedApartness = apartness(*boxCut, lab, saliency, detail::subjectSharpness(small));
                verdict->refusedOutline = fitOf(*boxCut, gradientOf(small), saliency).outline;
            }
        }
        return std::nullopt;
    }
    // The checks every answer passes, the first that fails named; the box cut that holds more of
    // the object is given only where the sure cut passed them as well (see `leastFullerApartness`).
    const auto failedCheck = [&](const cv::Mat& seeds, const cv::Mat& cut) -> const char* {
        if (share(cut) < smallestLoneCut && support(seeds, (*search).shapes) < leastStandingSupport) {
            return "sliver";
        }
        if (groundColouredShare(large, cut, groundLikeness) > mostGroundColoured) {
            return "groundColoured";
        }
        return partOfAWhole(small, cut, objects, byTheBoxes, verdict);
    };
    const auto passes = [&](const cv::Mat& seeds, const cv::Mat& cut) { return failedCheck(seeds, cut) == nullptr; };
    const cv::Mat cut = refined(large, *found);
    if (const char* check = failedCheck(*found, cut)) {
        if (verdict) {
            verdict->refusedBy = check;
            verdict->refused = cut;
        }
        return std::nullopt;
    }
    cv::Mat answer = cut;
    if (fuller) {
        if (cv::Mat whole = refined(large, *fuller); passes(*fuller, whole)) {
            answer = whole;
            givenBy = "fuller";
        }
    }
    if (verdict) {
        verdict->givenBy = givenBy;
        if (const std::optional<Found> main = mainObject(objects, small.size())) {
            cv::Mat onSearch;
            cv::resize(answer, onSearch, small.size(), 0, 0, cv::INTER_AREA);
            verdict->outsideMainBox = shareOutside(onSearch >= 128, main->box, 0);
            verdict->outsideGrownBox = shareOutside(onSearch >= 128, main->box, 0.25);
        }
    }
    return answer;
}

// What the salient object network marks on the refining copy, as a cut: its map held at
// `salientLevel`, the largest regions with their holes filled. `diffuse`: the pixels it is unsure
// of (between `unsureLow` and `unsureHigh`) over those it marks. A photo without a subject (a
// landscape, a texture, a painting) leaves the map low everywhere or spreads it over much of the
// frame without committing; a subject standing out gives a map that is either near 0 or near 1.
struct SalientCut {
    cv::Mat mask;
    double share = 0;
    double diffuse = 0;
    double frame = 0;
};

constexpr float salientLevel = 0.5f;
constexpr double largestSalientShare = 0.9;
// Measured on six seen sets (120 photos with a subject, 38 without), the foreground request alone:
// its rules 58 right, 4 wrong; with these 63 right, 5 wrong, nothing cut without a subject (with
// a map up to any share unsure: 64 and 6).
constexpr double mostDiffuse = 0.15;
constexpr double leastSalientConfirmation = 0.9;
constexpr float unsureLow = 0.2f;
constexpr float unsureHigh = 0.8f;

SalientCut salientCutOf(const cv::Mat& map) {
    SalientCut cut;
    const cv::Mat marked = map >= salientLevel;
    const int markedCount = cv::countNonZero(marked);
    if (markedCount == 0) {
        cut.mask = cv::Mat::zeros(map.size(), CV_8U);
        return cut;
    }
    cut.mask = coherentShape(marked);
    cut.share = share(cut.mask);
    cut.diffuse = double(cv::countNonZero((map >= unsureLow) & (map < unsureHigh))) / markedCount;
    cut.frame = frameShare(cut.mask);
    return cut;
}

// The map's cut redrawn along the photo's edges on the refining copy: the map is 320 x 320 and
// soft at its rims, so held at a level it cuts off thin parts (a toy figure's arms) or runs onto
// what touches the subject (the car parked behind). GrabCut decides what the map is unsure of:
// sure subject where the map is high well inside, sure ground where it is near zero well outside,
// probable either side of `salientLevel` between. Then specks go and the holes the map marks, or
// too small to be ground showing through, are filled; larger holes stay open (a bicycle's
// wheels, the ground between a cat's legs).
constexpr float sureSalient = 0.8f;
constexpr float surelyNotSalient = 0.1f;
constexpr double smallestOpenHole = 0.01;

struct RefinedSalientCut {
    cv::Mat mask;
    double share = 0;
    double agreement = 0; // intersection over union with the map's own cut
    double outline = 0;   // mean gradient on its outline over the picture's mean
    double frame = 0;
    bool band = false;
};

std::optional<RefinedSalientCut> refinedSalientCut(const cv::Mat& large, const cv::Mat& map, const cv::Mat& mapCut) {
    const int reach = std::max(2, int(std::lround(2.0 * large.cols / detail::SalientObjectNetwork::inputSide)));
    const auto disc = [](int radius) {
        return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
    };
    cv::Mat sure, possible;
    cv::erode(map >= sureSalient, sure, disc(2 * reach));
    cv::dilate(map >= surelyNotSalient, possible, disc(2 * reach));
    cv::Mat seeds(large.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    seeds.setTo(cv::GC_BGD, possible == 0);
    seeds.setTo(cv::GC_PR_FGD, map >= salientLevel);
    seeds.setTo(cv::GC_FGD, sure);
    if (cv::countNonZero(sure) == 0 || cv::countNonZero(possible == 0) == 0) {
        return std::nullopt;
    }
    const std::optional<cv::Mat> cut = grabCutWhereOpen(large, seeds, 8 * reach, 3);
    if (!cut) {
        return std::nullopt;
    }
    cv::Mat kept = largestRegions(*cut);
    const double area = cv::countNonZero(kept);
    if (area == 0) {
        return std::nullopt;
    }
    cv::Mat holes = withHolesFilled(kept) & (kept == 0);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(holes, labels, stats, centroids, 8, CV_32S);
    std::vector<double> marked(std::size_t(std::max(count, 1)), 0.0);
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* value = map.ptr<float>(y);
        for (int x = 0; x < labels.cols; ++x) {
            marked[std::size_t(label[x])] += value[x];
        }
    }
    std::vector<std::uint8_t> fill(std::size_t(std::max(count, 1)), 0);
    for (int i = 1; i < count; ++i) {
        const double size = stats.at<int>(i, cv::CC_STAT_AREA);
        fill[std::size_t(i)] = size < smallestOpenHole * area || marked[std::size_t(i)] / size >= salientLevel ? 255 : 0;
    }
    kept |= paintedByLabel(labels, fill);
    RefinedSalientCut refinedCut;
    const Gradient gradient = gradientOf(large);
    refinedCut.mask = kept;
    refinedCut.share = share(kept);
    refinedCut.agreement = maskOverlap(kept, mapCut);
    cv::Mat inner;
    cv::erode(kept, inner, cv::Mat());
    if (const cv::Mat outline = kept - inner; cv::countNonZero(outline) > 0) {
        refinedCut.outline = cv::mean(gradient.magnitude, outline)[0] / gradient.mean;
    }
    refinedCut.frame = frameShare(kept);
    refinedCut.band = sceneryBand(kept);
    return refinedCut;
}

// When the redrawn cut is given where the rules refused. Chosen on the seen sets (the tuning set,
// the third, fourth, sixth, twentieth and twenty-first held-out sets). The map must be as decisive
// as where it confirms a refused cut: unsure of more than 15 % of what it marks, its redrawn cut
// took in a camouflaged fish's rock (0.74) and filled a pair of scissors' rings (0.63), at the
// price of a castle, a kitten on a stump, a crocodile, a clownfish and a cat in a tree (right).
// The redrawn cut must follow the map closely (0.85), and a cut of the rules' own (the one they
// refused or GrabCut's from the central box) must at least half agree with the map: the map alone
// also marks a rock on a coast, islands from the air and a frog's leaf; with all of these it was
// right on a fish, a dandelion, a tower and a sparrow, and cut nothing without a subject; a
// screwdriver scored right (0.89) is its handle without the thin shaft, which the map misses.
// Over a quarter of the frame the map takes part of a thing or more than it (a laptop's screen
// without its keyboard, a dip bowl without its plate, a toy figure without an arm, a car with the
// next one, a barn with its field): right by the overlap as often as wrong to the eye, so such a
// cut needs more (`leastLargeBoxMatch`). A cut on a
// good share of the frame's border is scenery or a crop (mountain peaks, a jellyfish's water, a
// chimpanzee filling the picture). A person, even one the detector is unsure of, is the person
// request's to cut.
constexpr double leastRefinedAgreement = 0.85;
constexpr double leastRulesAgreement = 0.5;
constexpr double largestRefinedShare = 0.25;
constexpr double leastReplacedAgreement = 0.5;
constexpr double weakestRefinedOutline = 2.0;
constexpr double mostRefinedFrame = 0.1;

// Over a quarter of the frame the redrawn cut is given only where the rules refused before
// cutting anything and the detector's box of the main object bounds it: a pig and a pigeon on a
// ledge fill their boxes' bounds (0.97, 0.93), while a dip bowl with the toast beside it spills out
// of the bowl's (0.54). Where a cut of the rules' own is there to weigh the map by and only partly
// agrees with it (0.72-0.79), the map took part of a thing or more than it (a laptop's screen
// without its keyboard, a toy figure without an arm, a car with half of the next one, whose box
// spans both): refused however well the box bounds it.
constexpr double leastLargeBoxMatch = 0.85;

// `rulesAgreement`: the intersection over union of the closest of the rules' cuts with the map's
// (-1 where they left none); `boxMatch`: that of the redrawn cut's bounds with the main object's
// box (-1 where none is).
bool givesRefinedCut(const SalientCut& map, double rulesAgreement, double boxMatch, const RefinedSalientCut& cut) {
    const bool supported = cut.share <= largestRefinedShare ? rulesAgreement >= leastRulesAgreement
                                                            : rulesAgreement < 0 && boxMatch >= leastLargeBoxMatch;
    return map.diffuse <= mostDiffuse && supported && cut.agreement >= leastRefinedAgreement &&
           cut.share >= smallestSubject && cut.outline >= weakestRefinedOutline &&
           cut.frame <= mostRefinedFrame && !cut.band;
}

// Where the rules refused only for want of a box to confirm their cut (see forWantOfConfirmation)
// and the map is surer still, a cut of the rules' own (the one they refused or GrabCut's from the
// central box) that mostly agrees with the map confirms its redrawn cut at any share of the frame
// and whatever edges its outline runs on: a butterfly the detector has no class for, owls boxed as
// a dog or whose box cut took the branch, a volleyball, three cats on a step, a yellow roadster
// (0.83-1.00). Unsure of more than 13 % of what it marks, the map took a tethered goat with
// its rope, a toy figure without an arm and, without a subject, a bay city with its mountains.
// Where the rules found their cut wrong rather than unconfirmed, the map does not overrule them (a
// vintage car whose cut took the colour of its ground: the map's has half of the next car). A
// cut on more than a tenth of the frame's border needs the main object's box to bound it, as a
// large one does (`leastLargeBoxMatch`): peaks rising from the frame's bottom have none, an owl's
// face cropped by the frame has its box. A band across the frame stays refused: a mountain range
// over a meadow is one, as are a pyramid and an owl in flight with its wings cut by the frame's
// sides (right, 0.93 and 0.83), which a rule letting them through could not part from the range.
// Where the detector boxed a main object, the cut must span most of its box: a laptop's screen
// without its keyboard covers half of the laptop's (0.47; the cats, owls and roadster 0.86-0.96).
// One wrong cut passes all of this: a sailing ship's sails without its hull (0.82 by overlap).
constexpr double mostDiffuseUnconfirmed = 0.13;
constexpr double leastUnconfirmedAgreement = 0.7;
constexpr double leastUnconfirmedRefinedAgreement = 0.9;
constexpr double leastUnconfirmedBoxCover = 0.8;

// The box's cover asks nothing of a cut whose bounds that box mostly misses: the box is of
// something else, as the grass beside an albatross chick boxed as a "zebra" (holding 0.29 of the
// chick's bounds, covered 0.36 by them; the chick redrawn 0.99). The laptop's screen lies inside
// its laptop's box, and the cuts the cover holds off do too.
constexpr double mostBoxHeldElsewhere = 0.5;

// `boxCover`: the share of the main object's box the redrawn cut's bounds cover, `boxHolds` the
// share of those bounds inside that box (-1 each where none is).
bool surelyMarkedCut(const SalientCut& map, std::string_view refusedBy, double rulesAgreement, double boxMatch,
                     double boxCover, double boxHolds, const RefinedSalientCut& cut) {
    return forWantOfConfirmation(refusedBy) && map.diffuse <= mostDiffuseUnconfirmed &&
           (boxCover < 0 || boxCover >= leastUnconfirmedBoxCover || boxHolds < mostBoxHeldElsewhere) &&
           rulesAgreement >= leastUnconfirmedAgreement && cut.agreement >= leastUnconfirmedRefinedAgreement &&
           cut.share >= smallestSubject && (cut.frame <= mostRefinedFrame || boxMatch >= leastLargeBoxMatch) &&
           !cut.band;
}

// Where a better scored object fills the frame, the subject is seen close up (a cat, a man in a
// suit) and the rules cut nothing: a cut from colours keeps a part of it. The map sees the whole
// picture at once and marks such a subject whole where it is sure of it; redrawn along the photo's
// edges it is given where the map is unsure of at most a fifth of what it marks and the redrawn
// cut follows it closely (0.9). A close-up is cropped by the frame, so the border it touches and
// its share weigh nothing here, but a band across the frame stays scenery. Unsure of 0.28 and
// followed by 0.79 only, the map took an aloe's few leaves without the rest of it (0.22). The main
// object is a small part of a subject seen close up (a tie, a phone's camera: the cut's bounds
// match its box by 0.02-0.13); where they match it fairly (0.54), that object is the subject and
// what fills the frame is what it stands on, and the map took a dip bowl and its toast without
// their plate (0.47).
constexpr double mostDiffuseCloseUp = 0.2;
constexpr double leastCloseUpRefinedAgreement = 0.9;
constexpr double mostCloseUpBoxMatch = 0.3;

// `boxMatch`: the intersection over union of the redrawn cut's bounds with the main object's box.
bool closeUpCut(const SalientCut& map, std::string_view refusedBy, double boxMatch, const RefinedSalientCut& cut) {
    return refusedBy == "fillsFrame" && map.diffuse <= mostDiffuseCloseUp && boxMatch < mostCloseUpBoxMatch &&
           cut.agreement >= leastCloseUpRefinedAgreement && cut.share >= smallestSubject && !cut.band;
}

// Where the rules' own cut and the map part ways (an emu with a patch of its shadowed grass, a
// shack with a strip of the plain, a kitten without the shoes it sits in), the map's cut redrawn
// along the photo's edges is nearer the subject where the map is decisive and follows it closely;
// where they nearly agree the rules' cut stands, being the sharper of the two. Where they agree by
// less than 0.7, the map has dropped a part of the subject their cut holds or marked something
// else, and the rules' cut stands too: a macaw's blue wings (agreeing 0.58, 0.96 -> 0.57), the
// white plate under salmon (0.67, 0.92 -> 0.66), a goat with the slope behind it (0.67, 0.84 ->
// 0.71), a lorikeet's branch (0.33). From 0.71 up it put right five wrong cuts (a shack 0.72 ->
// 0.97, an emu 0.77 -> 0.95, a kitten in shoes 0.79 -> 0.99, a white coupe with its road 0.71 ->
// 0.90, lemonade glasses 0.70 -> 0.88) and two more a strict 0.75 would lose (a merganser 0.75 ->
// 0.99, an armchair 0.73 -> 1.00), against one loss the agreement does not part from them (a soup
// bowl without its rim, agreeing 0.74: 0.81 -> 0.61).
constexpr double leastNearMissAgreement = 0.7;

bool redrawnReplacesRulesCut(const SalientCut& map, double rulesAgreement, const RefinedSalientCut& cut) {
    return map.diffuse <= mostDiffuse && rulesAgreement >= leastNearMissAgreement &&
           rulesAgreement < leastSalientConfirmation && cut.agreement >= leastRefinedAgreement &&
           cut.share >= smallestSubject && cut.outline >= weakestRefinedOutline &&
           !cut.band;
}

// A detector's box spanning nearly the frame's width or height confirms no cut: whatever the
// classical cues take from the scenery lies within it (a night street's light trails under a
// "train" box across the whole width, 0.59). The right cuts from boxes that wide (a poodle, a flea
// engraving, a bowl of soup, a snake on its branch, a plant in its pot) are things the map marks,
// or at least is fairly sure about where it marks (unsure of 0.53 of it at most, the plant, whose
// map agrees with the cut by 0.17 only; a grey cat under a box 93 % high, 0.60 and 0.03); over the
// street it marks a few lit windows and is unsure of 2.3 times as much. Where the map is unsure of
// more than it marks and agrees with the cut by less than half, such a box's cut is refused.
constexpr double spanningBox = 0.95;
constexpr double mostUnmarkedDiffuse = 1.0;

// A cut the rules give only for standing far apart from its ground (see `leastStandingApart`) is
// an answer where every rule on the detector's boxes refused: nothing but colour, salience and
// sharpness says a subject is there. The map sees the whole picture at once; where it agrees with
// such a cut by less than this, the cut is a piece of scenery or ground, and is refused: a domed
// mausoleum's dome and sky (agreeing 0.20), a dog's field without the dog (0.08), a pyramid
// without its shaded face (0.61), a monitor's black screen without its pale case (0.60). Right
// cuts found so mostly agree by 0.9 and more (a sofa, a camera on its mount, the full moon); the
// nearest kept is an iron tower (0.69), and one is lost, an apple blossom the map is unsure of
// (0.63). A crescent moon with part of its halo (0.68) stays cut.
constexpr double leastStandingApartAgreement = 0.65;

// Any other answer of the rules is refused where a decisive map (unsure of at most `mostDiffuse`
// of what it marks) agrees with it by less than half: the map is sure of something and the cut is
// mostly something else, what a weak box took in. So were cut a receiver's shadow and two of its
// edges without the box itself (agreeing 0.27), the Colosseum with the night sky round it (0.50)
// and, without a subject, a granite cliff at dusk under a "person" box scored 0.36 (0.27). The
// rules' right answers the map disagrees with are ones it is unsure about (a squirrel, unsure of
// 0.20 and agreeing 0.50; a plant in its pot, 0.53 and 0.17; a DNA model's rungs, 0.31 and 0.36)
// or agrees with more (a robin with part of its perch, 0.64). Closer to the bound are only wrong
// answers, kept as they were: a doughnut without the cupcake it sits on (0.56) and one of two
// vases (0.60), where a bound that high would stand within a hair of the robin. A box spanning the
// frame keeps to its own rule above: under one the map is sure of a snake's branch and agrees with
// the rules' right cut of the snake by 0.21 only.
constexpr double leastDecisiveAgreement = 0.5;

bool spansTheFrame(const Found& object, const cv::Size& size) {
    return object.box.width >= spanningBox * size.width || object.box.height >= spanningBox * size.height;
}

// The salient map at the refining copy's size (0...1) by the network in `packaged`; a network that
// fails is logged and the foreground is decided without it.
std::optional<cv::Mat> salientMapOf(const cv::Mat& large, const std::filesystem::path& packaged) {
    try {
        cv::Mat rgb;
        cv::cvtColor(large, rgb, cv::COLOR_BGR2RGB);
        return detail::SalientObjectNetwork::shared(packaged)->map(rgb);
    } catch (const QuilImageCoreError& error) {
        quilkit::QuilAppLogger::shared("QuilImageCore")
            .warn(std::string("The packaged salient object network failed, deciding without it: ") + error.what(),
                  "Segmentation");
    }
    return std::nullopt;
}

// The foreground decided with the detector's boxes and, where the build has it (in `packaged`), the
// salient object network's map on `large`. The other rules' answer is refused for the map only
// where the map is decisive and marks mostly something else (see `leastDecisiveAgreement`), or
// for the reasons below: refusing it wherever the map disagrees or is unsure only lost right cuts
// on the seen sets (a robin with its perch, a squirrel with its branch, a plant with its pot, coins
// on a mottled ground).
// Where a decisive map parts ways with it by a fair part, the map's cut redrawn along the
// picture's edges takes its place (see `redrawnReplacesRulesCut`). Where they refused (people left to the person
// request aside) and the map is decisive about a plausible share of the picture, the cut they
// refused or GrabCut's from the central box is given where it is nearly what the map marks; where
// none is, the map's cut redrawn along the picture's edges, where it passes `givesRefinedCut`, or,
// the rules having only lacked a box to confirm them, `surelyMarkedCut`, or, the subject being
// seen close up, `closeUpCut`. The
// map's cut as held at a level is never given: supported by a cut that only overlaps it fairly it
// scored right more often, but looked wrong (a toy figure without its arms, a car with part of
// the next one) and cut a mountain meadow; alone it cuts landscapes and paintings.
std::optional<cv::Mat> foregroundByObjects(const cv::Mat& large, const cv::Mat& small, const std::vector<Found>& objects,
                                           bool peopleLeft, const std::optional<std::filesystem::path>& packaged,
                                           detail::ForegroundVerdict* verdict = nullptr) {
    const bool network = packaged && detail::SalientObjectNetwork::presentIn(*packaged);
    detail::ForegroundVerdict own;
    detail::ForegroundVerdict& seen = verdict ? *verdict : own;
    std::optional<cv::Mat> answer = foregroundByObjectsAlone(large, small, objects, peopleLeft, network ? &seen : verdict);
    // The map decides nothing where the rules left the picture to the person request; it is drawn
    // there (a network run per photo) only for a verdict that reports it.
    if (!network || (!verdict && seen.refusedBy == "person")) {
        return answer;
    }
    const std::optional<cv::Mat> salient = salientMapOf(large, *packaged);
    if (!salient) {
        return answer;
    }
    const SalientCut cut = salientCutOf(*salient);
    seen.salientShare = cut.share;
    seen.salientDiffuse = cut.diffuse;
    seen.salientFrame = cut.frame;
    seen.salient = cut.mask;
    if (verdict) {
        seen.salientMap = *salient;
    }
    const auto noted = [&](const RefinedSalientCut& redrawn) {
        seen.salientRefined = redrawn.mask;
        seen.refinedShare = redrawn.share;
        seen.refinedAgreement = redrawn.agreement;
        seen.refinedOutline = redrawn.outline;
        seen.refinedFrame = redrawn.frame;
        seen.refinedBand = redrawn.band;
    };
    const std::optional<Found> main = mainObject(objects, small.size());
    const bool personMain = main && main->classIndex == detail::ObjectDetector::personClass;
    if (answer) {
        seen.salientAgreement = maskOverlap(*answer, cut.mask);
        if (main && spansTheFrame(*main, small.size()) && cut.diffuse > mostUnmarkedDiffuse &&
            seen.salientAgreement < leastReplacedAgreement) {
            seen.refusedBy = "spanningBoxUnmarked";
            seen.refused = answer;
            return std::nullopt;
        }
        if (seen.givenBy == "standingApart" && seen.salientAgreement < leastStandingApartAgreement) {
            seen.refusedBy = "standingApartUnmarked";
            seen.refused = answer;
            return std::nullopt;
        }
        if (!(main && spansTheFrame(*main, small.size())) && cut.diffuse <= mostDiffuse &&
            seen.salientAgreement < leastDecisiveAgreement) {
            seen.refusedBy = "decisiveMapElsewhere";
            seen.refused = answer;
            return std::nullopt;
        }
        // Redrawing costs a GrabCut on the refining copy: only where it could replace the answer.
        if (personMain || cut.diffuse > mostDiffuse || seen.salientAgreement < leastNearMissAgreement ||
            seen.salientAgreement >= leastSalientConfirmation) {
            return answer;
        }
        const std::optional<RefinedSalientCut> redrawn = refinedSalientCut(large, *salient, cut.mask);
        if (!redrawn) {
            return answer;
        }
        noted(*redrawn);
        if (!redrawnReplacesRulesCut(cut, seen.salientAgreement, *redrawn)) {
            return answer;
        }
        seen.salientRefinedGiven = true;
        seen.givenBy = "redrawnReplaces";
        if (verdict) {
            seen.replaced = answer;
        }
        return redrawn->mask;
    }
    if (seen.refusedBy == "person" || cut.share < smallestSubject || cut.share > largestSalientShare) {
        return std::nullopt;
    }
    const std::optional<cv::Mat>* closest = nullptr;
    for (const std::optional<cv::Mat>* candidate : {&seen.refused, &seen.centre}) {
        if (*candidate && (*candidate)->size() == cut.mask.size()) {
            const double agreement = maskOverlap(**candidate, cut.mask);
            if (agreement > seen.salientAgreement) {
                seen.salientAgreement = agreement;
                closest = candidate;
            }
        }
    }
    if (closest && seen.salientAgreement >= leastSalientConfirmation && cut.diffuse <= mostDiffuse) {
        seen.refusedBy.clear();
        seen.salientConfirmed = true;
        seen.givenBy = closest == &seen.refused ? "confirmedRefused" : "confirmedCentre";
        return **closest;
    }
    const std::optional<RefinedSalientCut> redrawn = refinedSalientCut(large, *salient, cut.mask);
    if (!redrawn) {
        return std::nullopt;
    }
    noted(*redrawn);
    double boxMatch = -1;
    double boxCover = -1;
    double boxHolds = -1;
    if (main) {
        const double scale = double(small.cols) / large.cols;
        const cv::Rect2d bounds = boundsOf(redrawn->mask);
        const cv::Rect2d onSearch(bounds.x * scale, bounds.y * scale, bounds.width * scale, bounds.height * scale);
        boxMatch = overlapOf(onSearch, main->box);
        boxCover = (onSearch & main->box).area() / main->box.area();
        boxHolds = (onSearch & main->box).area() / onSearch.area();
    }
    seen.refinedBoxMatch = boxMatch;
    if (personMain) {
        return std::nullopt;
    }
    if (givesRefinedCut(cut, seen.salientAgreement, boxMatch, *redrawn)) {
        seen.givenBy = "redrawn";
    } else if (surelyMarkedCut(cut, seen.refusedBy, seen.salientAgreement, boxMatch, boxCover, boxHolds, *redrawn)) {
        seen.givenBy = "surelyMarked";
    } else if (closeUpCut(cut, seen.refusedBy, boxMatch, *redrawn)) {
        seen.givenBy = "closeUp";
    } else {
        return std::nullopt;
    }
    seen.refusedBy.clear();
    seen.salientRefinedGiven = true;
    return redrawn->mask;
}

} // namespace

// What the packaged detector makes of the picture's people (boxes in the picture's pixels); that
// it did not look without the detector, or when it fails (logged: the person request then keeps
// to its own rules).
detail::DetectedPeople detail::peopleTheDetectorSees(const std::filesystem::path& folder, const QuilBitmap& image) {
    detail::DetectedPeople detected;
    if (!detail::ObjectDetector::presentIn(folder)) {
        return detected;
    }
    try {
        // The detector sees the picture at 416 x 416: a copy of the search's larger size loses nothing.
        const cv::Mat bgr = workingCopy(bgrOf(image), refineSide);
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        const double back = double(image.width()) / bgr.cols;
        const double frame = double(image.width()) * image.height();
        const auto detector = detail::ObjectDetector::shared(folder);
        // The people of one view's objects (boxes moved to the picture's pixels); `enlarged`: the
        // view is a corner seen enlarged, and those it is sure of are sure only seen so.
        const auto take = [&](std::vector<detail::DetectedObject> objects, const cv::Rect& view, bool enlarged) {
            for (detail::DetectedObject& object : objects) {
                object.box.x += view.x;
                object.box.y += view.y;
            }
            for (const detail::DetectedObject& object : objects) {
                if (object.classIndex != detail::ObjectDetector::personClass) {
                    continue;
                }
                if (enlarged && cutByCorner(object.box, view, rgb.size())) {
                    continue;
                }
                const bool sure = object.score >= surePersonScore;
                if (sure && object.box.height * back >= animalLikeHeight * std::max(image.width(), image.height())) {
                    double asAnimal = 0;
                    for (const detail::DetectedObject& other : objects) {
                        if (isAnimal(other.classIndex) && overlapOf(other.box, object.box) >= 0.7) {
                            asAnimal = std::max(asAnimal, double(other.score));
                        }
                    }
                    if (asAnimal >= animalLikePerson * object.score) {
                        detected.animalLike.push_back({cv::Rect2d(object.box.x * back, object.box.y * back,
                                                                  object.box.width * back, object.box.height * back) &
                                                           cv::Rect2d(0, 0, image.width(), image.height()),
                                                       true, true, object.score});
                        continue;
                    }
                }
                detected.sureOfSomeone = detected.sureOfSomeone || (sure && !enlarged);
                const cv::Rect2d box = cv::Rect2d(object.box.x * back, object.box.y * back, object.box.width * back,
                                                  object.box.height * back) &
                                       cv::Rect2d(0, 0, image.width(), image.height());
                if (box.area() <= 0 || box.area() > largestBox * frame) {
                    continue;
                }
                // The same box (near enough: each class keeps its own best of the neighbouring cells).
                const bool alsoAnimal =
                    std::any_of(objects.begin(), objects.end(), [&](const detail::DetectedObject& other) {
                        return isAnimal(other.classIndex) && other.score >= notableAnimalScore &&
                               overlapOf(other.box, object.box) >= 0.7;
                    });
                const detail::DetectedPerson person{box, alsoAnimal, sure, object.score, enlarged && sure};
                if (enlarged) {
                    const auto same = std::find_if(detected.people.begin(), detected.people.end(),
                                                   [&](const detail::DetectedPerson& one) {
                                                       return overlapOf(one.box, box) >= sameBoxOverlap;
                                                   });
                    if (same != detected.people.end()) {
                        if (object.score > same->score) {
                            *same = person;
                        }
                        continue;
                    }
                }
                detected.people.push_back(person);
            }
        };
        for (const cv::Rect& view : detectorViews(rgb.size())) {
            take(detector->detect(rgb(view).clone(), float(detail::DetectedPeople::faintestPerson)), view, false);
        }
        if (!detected.sureOfSomeone && !detected.people.empty()) {
            for (const cv::Rect& corner : enlargedCorners(rgb.size())) {
                take(detector->detect(rgb(corner).clone(), float(detail::DetectedPeople::faintestPerson)), corner, true);
            }
        }
        // A person the detector is sure of at a size it sees whole (a footballer filling the
        // frame) is the photo's subject: faint small boxes beside such a one are the crowd or the
        // ground behind, not worth six more looks.
        const bool onlySmallSure = std::none_of(
            detected.people.begin(), detected.people.end(), [&](const detail::DetectedPerson& person) {
                return person.sure && person.box.height > smallPersonHeight * double(image.height());
            });
        if (onlySmallSure) {
            for (const detail::DetectedPerson& standing :
                 peopleSeenClose(*detector, rgb, detected.people, back, cv::Size(image.width(), image.height()))) {
                detected.people.push_back(standing);
            }
        }
        detected.looked = true;
    } catch (const QuilImageCoreError& error) {
        quilkit::QuilAppLogger::shared("QuilImageCore")
            .warn(std::string("The packaged object detector failed, finding people without it: ") + error.what(),
                  "Segmentation");
        detected = {};
    }
    return detected;
}

QuilClassicalSubjectSegmenter::QuilClassicalSubjectSegmenter(std::optional<std::filesystem::path> modelsFolder,
                                                             std::optional<std::filesystem::path> packagedModels)
    : modelsFolder_(std::move(modelsFolder)), packagedModels_(std::move(packagedModels)) {}

std::optional<std::filesystem::path> QuilClassicalSubjectSegmenter::packagedModelsFolder() {
    for (const auto& folder : QuilImageModelsFolder::packagedCandidates()) {
        if (detail::PersonNetwork::presentIn(folder) || detail::ObjectDetector::presentIn(folder) ||
            detail::SalientObjectNetwork::presentIn(folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

std::filesystem::path QuilClassicalSubjectSegmenter::modelsFolder() const {
    return modelsFolder_ ? *modelsFolder_ : QuilImageModelsFolder::path();
}

std::filesystem::path QuilClassicalSubjectSegmenter::cascadeFolder() { return "/usr/share/opencv4/haarcascades"; }

bool QuilClassicalSubjectSegmenter::peopleOnlyWhereDetected(int width, int height) const {
    // The packaged network finds no one where the detector looked and scored nobody (see
    // PersonNetwork::people); it looks at a long picture in windows as well, which may show people
    // its look at the whole missed. A user's person model answers on its own.
    return packagedModels_ && detail::PersonNetwork::presentIn(*packagedModels_) &&
           detail::ObjectDetector::presentIn(*packagedModels_) &&
           !modelPresent(modelsFolder() / "person-segmentation.onnx") &&
           detectorViews(cv::Size(width, height)).size() == 1;
}

std::optional<QuilSubjectMask> QuilClassicalSubjectSegmenter::foregroundInstances(const QuilBitmap& image) const {
    const detail::OpenCVRuntime::Work openCVWork;
    if (const auto model = modelsFolder() / "subject-segmentation.onnx"; modelPresent(model)) {
        return maskFromModel(model, image);
    }
    try {
        const cv::Mat large = workingCopy(bgrOf(image), refineSide);
        const cv::Mat small = workingCopy(large, searchSide);
        if (small.cols < 16 || small.rows < 16) {
            return std::nullopt;
        }
        if (packagedModels_ && detail::ObjectDetector::presentIn(*packagedModels_)) {
            std::optional<std::vector<Found>> objects;
            bool personSeen = true;
            try {
                objects = detectedOnSearchCopy(large, small, *packagedModels_, &personSeen);
            } catch (const QuilImageCoreError& error) {
                quilkit::QuilAppLogger::shared("QuilImageCore")
                    .warn(std::string("The packaged object detector failed, deciding without it: ") + error.what(),
                          "Segmentation");
            }
            if (objects) {
                const auto cut = foregroundByObjects(large, small, *objects, true, packagedModels_);
                if (!cut) {
                    return std::nullopt;
                }
                QuilSubjectMask mask = toMask(*cut, image.width(), image.height());
                mask.mayShowPeople = personSeen || !peopleOnlyWhereDetected(large.cols, large.rows);
                return mask;
            }
        }
        const Search found = searchForeground(small);
        if (!found.mask || !found.confident) {
            return std::nullopt;
        }
        return toMask(refined(large, *found.mask), image.width(), image.height());
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::maskGenerationFailed();
    }
}

std::optional<QuilSubjectMask> QuilClassicalSubjectSegmenter::foregroundBesidePeople(const QuilBitmap& image) const {
    // A user's model answers the foreground request alone, and without the detector no one is left.
    if (modelPresent(modelsFolder() / "subject-segmentation.onnx") || !packagedModels_ ||
        !detail::ObjectDetector::presentIn(*packagedModels_)) {
        return std::nullopt;
    }
    try {
        bool leftToPeople = false;
        const auto cut = detail::foregroundBesidePeople(image, *packagedModels_, &leftToPeople);
        if (!cut) {
            return std::nullopt;
        }
        QuilSubjectMask mask{cut->cols, cut->rows, {}};
        mask.values.assign(cut->datastart, cut->dataend);
        return mask;
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::maskGenerationFailed();
    }
}

namespace detail {

CutoutCandidates cutoutCandidates(const QuilBitmap& image, const std::optional<std::filesystem::path>& packagedModels) {
    const OpenCVRuntime::Work openCVWork;
    const cv::Mat large = workingCopy(bgrOf(image), refineSide);
    const cv::Mat small = workingCopy(large, searchSide);
    CutoutCandidates result;
    result.searchSize = small.size();
    SearchOnce once(small);
    const Search& search = *once;
    const Gradient gradient = gradientOf(small);
    const cv::Mat saliency = subjectSaliency(small);
    const cv::Mat sharpness = subjectSharpness(small);
    cv::Mat lab;
    cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
    const auto add = [&](const char* kind, const cv::Mat& mask) {
        const Fit fit = fitOf(mask, gradient, saliency);
        result.cuts.push_back({kind, mask, share(mask), fit.outline, fit.contrast, fit.frame,
                               cv::countNonZero(mask) > 0 ? apartness(mask, lab, saliency, sharpness) : 0.0,
                               solidity(mask), support(mask, search.shapes), fit.coherent()});
    };
    if (search.mask) {
        add("search", *search.mask);
        result.searchSure = search.confident;
    }
    if (const auto centre = cutFromCentre(small)) {
        add("centre", *centre);
    }
    if (packagedModels && ObjectDetector::presentIn(*packagedModels)) {
        const auto found = detectedOnSearchCopy(large, small, *packagedModels);
        result.detector = true;
        result.byTheOtherRules = foregroundFromObjects(small, found, once).has_value();
        if (const std::optional<Found> main = mainObject(found, small.size())) {
            result.mainClass = ObjectDetector::className(main->classIndex);
            result.mainScore = main->score;
            result.scoreOnBox = scoreOnBox(found, *main);
            result.boxShare = main->box.area() / double(small.total());
            if (const auto cut = cutFromBox(small, main->box); cut && cv::countNonZero(*cut) > 0) {
                add("box", *cut);
            }
        }
    }
    return result;
}

CutBeforeChecks cutBeforeChecks(const QuilBitmap& image, const std::filesystem::path& packagedModels) {
    const OpenCVRuntime::Work openCVWork;
    const cv::Mat large = workingCopy(bgrOf(image), refineSide);
    const cv::Mat small = workingCopy(large, searchSide);
    const auto objects = detectedOnSearchCopy(large, small, packagedModels);
    SearchOnce search(small);
    std::optional<cv::Mat> fuller;
    auto found = foregroundFromObjects(small, objects, search, &fuller);
    CutBeforeChecks result;
    result.byTheBoxes = found.has_value();
    if (!found) {
        found = standingApart(small, objects, search);
    }
    if (!found) {
        return result;
    }
    const auto beside = [&](const cv::Mat& seeds, const cv::Mat& cut) {
        return !(share(cut) < smallestLoneCut && support(seeds, (*search).shapes) < leastStandingSupport) &&
               partOfAWhole(small, cut, objects, result.byTheBoxes) == nullptr;
    };
    const cv::Mat cut = refined(large, *found);
    result.cut = cut;
    result.groundShare = groundColouredShare(large, cut, groundLikeness);
    result.passesBesideGround = beside(*found, cut);
    result.passes = result.passesBesideGround && result.groundShare <= mostGroundColoured;
    if (fuller) {
        result.fuller = refined(large, *fuller);
        result.fullerGroundShare = groundColouredShare(large, *result.fuller, groundLikeness);
        result.fullerPassesBesideGround = beside(*fuller, *result.fuller);
        result.fullerPasses = result.fullerPassesBesideGround && result.fullerGroundShare <= mostGroundColoured;
    }
    return result;
}

std::optional<cv::Mat> foregroundBesidePeople(const QuilBitmap& image, const std::filesystem::path& packagedModels,
                                              bool* leftToPeople) {
    const OpenCVRuntime::Work openCVWork;
    const cv::Mat large = workingCopy(bgrOf(image), refineSide);
    const cv::Mat small = workingCopy(large, searchSide);
    const auto objects = detectedOnSearchCopy(large, small, packagedModels);
    *leftToPeople = surePersonAmong(objects);
    if (!*leftToPeople) {
        return std::nullopt;
    }
    auto cut = foregroundByObjects(large, small, objects, false, packagedModels);
    if (!cut) {
        return std::nullopt;
    }
    const QuilSubjectMask mask = toMask(*cut, image.width(), image.height());
    return cv::Mat(mask.height, mask.width, CV_8U, const_cast<std::uint8_t*>(mask.values.data())).clone();
}

ForegroundVerdict foregroundVerdict(const QuilBitmap& image, const std::filesystem::path& packagedModels) {
    const OpenCVRuntime::Work openCVWork;
    const cv::Mat large = workingCopy(bgrOf(image), refineSide);
    const cv::Mat small = workingCopy(large, searchSide);
    ForegroundVerdict verdict;
    const auto full = [&](const cv::Mat& cut) {
        const QuilSubjectMask mask = toMask(cut, image.width(), image.height());
        return cv::Mat(mask.height, mask.width, CV_8U, const_cast<std::uint8_t*>(mask.values.data())).clone();
    };
    if (small.cols < 16 || small.rows < 16) {
        verdict.refusedBy = "tooSmall";
        return verdict;
    }
    const auto objects = detectedOnSearchCopy(large, small, packagedModels);
    if (const std::optional<Found> main = mainObject(objects, small.size())) {
        verdict.mainClass = detail::ObjectDetector::className(main->classIndex);
        verdict.mainScore = main->score;
        verdict.mainBox = cv::Rect2d(main->box.x / small.cols, main->box.y / small.rows, main->box.width / small.cols,
                                     main->box.height / small.rows);
    }
    if (const auto cut = foregroundByObjects(large, small, objects, true, packagedModels, &verdict)) {
        verdict.answer = full(*cut);
    } else if (verdict.refused) {
        verdict.refused = full(*verdict.refused);
    }
    if (verdict.salientRefined) {
        verdict.salientRefined = full(*verdict.salientRefined);
    }
    if (verdict.replaced) {
        verdict.replaced = full(*verdict.replaced);
    }
    return verdict;
}

cv::Mat refinedCutout(const QuilBitmap& image, const cv::Mat& cut) {
    const cv::Mat large = workingCopy(bgrOf(image), refineSide);
    const QuilSubjectMask mask = toMask(refined(large, cut), image.width(), image.height());
    return cv::Mat(mask.height, mask.width, CV_8U, const_cast<std::uint8_t*>(mask.values.data())).clone();
}

cv::Mat groundHolesOpened(const QuilBitmap& image, const cv::Mat& mask, double like, double* spread) {
    return withGroundHolesOpen(workingCopy(bgrOf(image), refineSide), mask, like, spread);
}

double givenBackShare(const QuilBitmap& image, const cv::Mat& mask) {
    const cv::Mat large = workingCopy(bgrOf(image), refineSide);
    cv::Mat subject;
    cv::resize(mask, subject, large.size(), 0, 0, cv::INTER_AREA);
    return givenBack(large, subject >= 128);
}

double weakOutlineShare(const QuilBitmap& image, const cv::Mat& mask, double strength, bool lowestThird) {
    const cv::Mat large = workingCopy(bgrOf(image), refineSide);
    cv::Mat subject;
    cv::resize(mask, subject, large.size(), 0, 0, cv::INTER_AREA);
    return outlineWeakShare(subject >= 128, gradientOf(large), strength, lowestThird);
}

} // namespace detail

std::optional<QuilSubjectMask> QuilClassicalSubjectSegmenter::people(const QuilBitmap& image) const {
    const detail::OpenCVRuntime::Work openCVWork;
    if (const auto model = modelsFolder() / "person-segmentation.onnx"; modelPresent(model)) {
        return maskFromModel(model, image);
    }
    if (packagedModels_ && detail::PersonNetwork::presentIn(*packagedModels_)) {
        try {
            return detail::PersonNetwork::people(*packagedModels_, image,
                                                 detail::peopleTheDetectorSees(*packagedModels_, image));
        } catch (const QuilImageCoreError& error) {
            quilkit::QuilAppLogger::shared("QuilImageCore")
                .warn(std::string("The packaged person network failed, using the classical detectors: ") + error.what(),
                      "Segmentation");
        }
    }
    try {
        const cv::Mat small = workingCopy(bgrOf(image), refineSide);
        if (small.cols < 64 || small.rows < 64) {
            return std::nullopt;
        }
        const std::vector<PersonRegion> people = findPeople(small);
        if (people.empty()) {
            return std::nullopt;
        }
        const cv::Rect frame(0, 0, small.cols, small.rows);
        cv::Mat seeds(small.size(), CV_8U, cv::Scalar(cv::GC_BGD));
        cv::Mat region(small.size(), CV_8U, cv::Scalar(0)), cores(small.size(), CV_8U, cv::Scalar(0));
        for (const PersonRegion& person : people) {
            region(person.region & frame).setTo(255);
            seeds(person.region & frame).setTo(cv::GC_PR_FGD);
        }
        for (const PersonRegion& person : people) {
            seeds(person.core & frame).setTo(cv::GC_FGD);
            cores(person.core & frame).setTo(255);
            cores(person.trunk & frame).setTo(255);
        }
        const auto cut = grabCutWhereOpen(small, seeds, std::min(small.cols, small.rows) / 10, 4);
        if (!cut) {
            return std::nullopt;
        }
        // Only the person's region, and only the parts that hold a person's core or trunk.
        cv::Mat labels;
        const int count = cv::connectedComponents(*cut & region, labels, 8, CV_32S);
        std::vector<std::uint8_t> keep(std::size_t(std::max(count, 1)), 0);
        for (int y = 0; y < labels.rows; ++y) {
            for (int x = 0; x < labels.cols; ++x) {
                if (cores.at<std::uint8_t>(y, x)) {
                    keep[std::size_t(labels.at<int>(y, x))] = 255;
                }
            }
        }
        keep[0] = 0;
        const cv::Mat person = withHolesFilled(paintedByLabel(labels, keep));
        if (!plausible(person)) {
            return std::nullopt;
        }
        return toMask(person, image.width(), image.height());
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::maskGenerationFailed();
    }
}

} // namespace quilimage
