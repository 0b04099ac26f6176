#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"
#include "QuilImageCore/detail/BitmapPixels.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quilimage {
namespace {

// A mask as the engine returns it: opaque grey levels.
QuilBitmap::Ptr maskBitmap(int width, int height, const std::uint8_t* values) {
    auto bitmap = QuilBitmap::make(width, height);
    std::uint8_t* out = bitmap->mutableData();
    const std::size_t count = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < count; ++i) {
        out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = values[i];
        out[i * 4 + 3] = 255;
    }
    return bitmap;
}

// Above this radius the blur runs on a reduced copy of the mask, where it is this wide: the
// result is smooth at that scale, so scaling it back loses nothing visible, and the time stays
// that of a small blur however large the radius.
constexpr double widestDirectBlur = 8;

// A Gaussian blur of radius `sigma` with replicated edges, so the border does not fade.
cv::Mat featherMask(const cv::Mat& mask, double sigma) {
    cv::Mat blurred;
    if (sigma <= widestDirectBlur) {
        cv::GaussianBlur(mask, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        return blurred;
    }
    const double factor = widestDirectBlur / sigma;
    const cv::Size reduced(std::max(1, int(std::lround(mask.cols * factor))), std::max(1, int(std::lround(mask.rows * factor))));
    cv::Mat small;
    cv::resize(mask, small, reduced, 0, 0, cv::INTER_AREA);
    const double sx = sigma * reduced.width / mask.cols, sy = sigma * reduced.height / mask.rows;
    cv::GaussianBlur(small, small, cv::Size(0, 0), sx, sy, cv::BORDER_REPLICATE);
    cv::resize(small, blurred, mask.size(), 0, 0, cv::INTER_LINEAR);
    return blurred;
}

// Whether a colour key found a ground worth keying: the key's colour is the ground round the
// subject (it takes at least this share of the frame's border), the ground is smooth (its mean
// change of lightness per pixel, lightly blurred, stays below this many levels: a backdrop, a
// sheet, a sky, not grass or gravel, nor the blurred grass behind an animal, about 1.1; studio
// grounds stay under 0.6) and broad (at least half of it lies further than this share
// of the picture's short side from what it leaves: not the mortar between bricks), the key ends
// on edges (see `shareOfOutlineOnEdges`: not inside a ground that darkens towards the sides), and
// what it leaves is a subject (a plausible share of the picture, in a few whole pieces rather
// than a scatter of specks). Judged on a copy whose long side is about this many pixels, so the
// cost does not grow with the photo.
// A key that leaves more than two thirds of the frame took the margin round a printed picture (a
// postcard's white card round the Colosseum at night, 0.72 kept) or a strip of black sky and
// shadow off a moonscape (0.79), not the ground round a subject: both cut-outs were wrong (0.35,
// 0.29). The right answers the chain gave past the foreground and person requests kept 0.62 of
// the frame at most (a bearded man, a rose).
constexpr double leastGroundBorder = 0.5;
constexpr double groundDepth = 0.015;
constexpr double leastBroadGround = 0.5;
constexpr double roughestGround = 1.0;
constexpr double leastKept = 0.005;
constexpr double mostKept = 2.0 / 3.0;
constexpr double leastWholeKept = 0.95;
constexpr int groundSide = 512;

// The share of the key's outline (kept pixels beside the ground, off the frame's edge) that lies on
// an edge: a colour step of at least `edgeStep` levels per pixel in some channel within a pixel of
// it. A key that ends on the subject's outline has nearly all of it there; one that ends inside a
// ground whose colour drifts away from the corner's (a backdrop that darkens towards the sides, a
// light from one side) stops wherever the drift crosses the tolerance, on no edge at all.
constexpr double edgeStep = 4.0;
constexpr double leastOutlineOnEdges = 0.95;

double shareOfOutlineOnEdges(const cv::Mat& rgba, const cv::Mat& kept, const cv::Mat& ground) {
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 1.0);
    cv::Mat dx, dy, slope;
    cv::Sobel(bgr, dx, CV_32F, 1, 0);
    cv::Sobel(bgr, dy, CV_32F, 0, 1);
    cv::magnitude(dx.reshape(1), dy.reshape(1), slope);
    slope = slope.reshape(3);
    std::vector<cv::Mat> channels;
    cv::split(slope, channels);
    cv::Mat steepest = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    cv::dilate(steepest, steepest, cv::Mat());
    cv::Mat nearGround;
    cv::dilate(ground, nearGround, cv::Mat());
    cv::Mat outline = kept & nearGround;
    outline.row(0).setTo(0);
    outline.row(outline.rows - 1).setTo(0);
    outline.col(0).setTo(0);
    outline.col(outline.cols - 1).setTo(0);
    const int total = cv::countNonZero(outline);
    if (total == 0) {
        return 0;
    }
    // A Sobel response of 8 is a change of one level per pixel.
    return double(cv::countNonZero(outline & (steepest >= 8 * edgeStep))) / total;
}

bool keyedOnUniformGround(const QuilBitmap& image, const QuilBitmap& mask) {
    cv::Mat rgba(image.height(), image.width(), CV_8UC4, const_cast<std::uint8_t*>(image.data()));
    cv::Mat maskRGBA(mask.height(), mask.width(), CV_8UC4, const_cast<std::uint8_t*>(mask.data()));
    cv::Mat kept;
    cv::extractChannel(maskRGBA, kept, 0);
    const double factor = std::min(1.0, double(groundSide) / std::max(image.width(), image.height()));
    const cv::Size size(std::max(1, int(std::lround(image.width() * factor))), std::max(1, int(std::lround(image.height() * factor))));
    cv::Mat small, grey, smallKept;
    cv::resize(rgba, small, size, 0, 0, cv::INTER_AREA);
    cv::resize(kept, smallKept, size, 0, 0, cv::INTER_AREA);
    const cv::Mat ground = smallKept < 128;
    const double keptShare = 1.0 - double(cv::countNonZero(ground)) / double(ground.total());
    int border = 0, groundBorder = 0;
    const auto count = [&](int y, int x) {
        ++border;
        groundBorder += ground.at<std::uint8_t>(y, x) > 0;
    };
    for (int x = 0; x < size.width; ++x) {
        count(0, x);
        count(size.height - 1, x);
    }
    for (int y = 0; y < size.height; ++y) {
        count(y, 0);
        count(y, size.width - 1);
    }
    cv::cvtColor(small, grey, cv::COLOR_RGBA2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 1.0);
    cv::Mat dx, dy, slope;
    cv::Sobel(grey, dx, CV_32F, 1, 0);
    cv::Sobel(grey, dy, CV_32F, 0, 1);
    cv::magnitude(dx, dy, slope);
    cv::Mat inner;
    cv::erode(ground, inner, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    // A Sobel response of 8 is a change of one level per pixel.
    const double roughness = cv::countNonZero(inner) > 0 ? cv::mean(slope, inner)[0] / 8 : 0;
    cv::Mat broad;
    const int depth = std::max(2, int(std::lround(groundDepth * std::min(size.width, size.height))));
    cv::erode(ground, broad, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * depth + 1, 2 * depth + 1)), cv::Point(-1, -1),
              1, cv::BORDER_REPLICATE);
    const double broadShare = double(cv::countNonZero(broad)) / std::max(1, cv::countNonZero(ground));
    cv::Mat labels, stats, centroids;
    const cv::Mat keptBinary = smallKept >= 128;
    const double outlineOnEdges = shareOfOutlineOnEdges(small, keptBinary, ground);
    const int pieces = cv::connectedComponentsWithStats(keptBinary, labels, stats, centroids, 8, CV_32S);
    double whole = 0;
    const double keptArea = std::max(1, cv::countNonZero(keptBinary));
    for (int i = 1; i < pieces; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area >= 0.0005 * double(keptBinary.total())) {
            whole += area;
        }
    }
    return double(groundBorder) >= leastGroundBorder * border && roughness <= roughestGround &&
           outlineOnEdges >= leastOutlineOnEdges &&
           broadShare >= leastBroadGround && keptShare >= leastKept &&
           keptShare <= mostKept && whole >= leastWholeKept * keptArea;
}

// A person the foreground request cut only a part of (a face without the shoulders below it) is
// found whole by the person request, whose mask then holds nearly all of the foreground's cut
// (at least this share) and is no smaller. A thing beside a person lies mostly outside the
// person's mask (a bus where the person request found someone: none of the bus's cut lies in
// that mask), and a person's mask a little smaller than a cut of that person is not the better
// answer (a ballerina lacing her shoe: it holds 0.92 of the cut and makes 0.97 of it, 0.88
// against the cut's 0.93). Chosen leaving one of the sixteen sets of photos out at a time, the
// better overlaps deciding among bounds that score alike: a smiling man cut to his face (0.70)
// comes whole (0.93); a young man with the toy sheep in his arms (0.91 to 0.94) and a
// firefighter (0.97 to 0.98) come out a little better; nothing else changes.
constexpr double personHoldsForeground = 0.95;
constexpr double leastPersonSize = 1.0; // the person's mask's area against the cut's

// Whether `person` holds `part` as its whole: nearly all of it, and is no smaller (both 0...255,
// either size; compared at the part's size).
bool personHoldsAsWhole(const QuilSubjectMask& part, const QuilSubjectMask& person) {
    const cv::Mat partMat(part.height, part.width, CV_8U, const_cast<std::uint8_t*>(part.values.data()));
    cv::Mat personMat(person.height, person.width, CV_8U, const_cast<std::uint8_t*>(person.values.data()));
    if (personMat.size() != partMat.size()) {
        cv::resize(personMat.clone(), personMat, partMat.size(), 0, 0, cv::INTER_NEAREST);
    }
    const cv::Mat inPart = partMat >= 128, inPerson = personMat >= 128;
    const int partArea = cv::countNonZero(inPart);
    if (partArea == 0) {
        return false;
    }
    const int held = cv::countNonZero(inPart & inPerson);
    return held >= personHoldsForeground * partArea &&
           cv::countNonZero(inPerson) >= leastPersonSize * partArea;
}

// A person mask holding more than this share of the frame cuts nothing away: the network marked
// the ground along with the person (a basketball player before a blurred crowd: 0.97 of the
// frame, where the player makes a third of it). People seen close fill the frame nearly as much
// and are right (a woman in a flowered hat, 0.93 against the 0.87 drawn), so the bound asks that
// at least a twentieth of the frame is left as ground.
constexpr double largestPersonShare = 0.95;

bool holdsNearlyTheFrame(const QuilSubjectMask& mask) {
    const auto kept = std::count_if(mask.values.begin(), mask.values.end(), [](std::uint8_t value) { return value >= 128; });
    return double(kept) > largestPersonShare * double(mask.values.size());
}

void logSkippedRequest(const char* request, const std::exception& error) {
    quilkit::QuilAppLogger::shared("QuilImageCore")
        .warn(std::string("The ") + request + " request failed, trying the next one: " + error.what(), "Segmentation");
}

} // namespace

double QuilSubjectSegmentationEngine::featherRadius(double edgeFeather, int width, int height) {
    if (!feathers(edgeFeather)) {
        return 0;
    }
    // A blur wider than the picture gives the mask a blur as wide as its diagonal gives, so stored
    // recipes with an enormous radius cost no more than that.
    return std::min(edgeFeather, std::hypot(double(width), double(height)));
}

QuilSubjectSegmentationEngine::QuilSubjectSegmentationEngine()
    : segmenter_(std::make_shared<QuilClassicalSubjectSegmenter>()) {}

QuilSubjectSegmentationEngine::QuilSubjectSegmentationEngine(std::shared_ptr<const QuilSubjectSegmenter> segmenter)
    : segmenter_(std::move(segmenter)) {}

QuilRGBAColor QuilSubjectSegmentationEngine::sampleCornerColor(const QuilBitmap& image) {
    const std::uint8_t* p = image.row(image.height() - 1);
    // Premultiplied over opaque white: colour + (255 - alpha).
    const auto over = [&](int c) { return std::min(1.0, (p[c] + (255 - p[3])) / 255.0); };
    return {over(0), over(1), over(2), 1};
}

QuilBitmap::Ptr QuilSubjectSegmentationEngine::generateColorKeyMask(const QuilBitmap& image,
                                                                    const QuilSegmentationSettings& settings) {
    const detail::OpenCVRuntime::Work openCVWork;
    try {
        const int width = image.width(), height = image.height();
        const std::size_t count = std::size_t(width) * std::size_t(height);
        const double tr = settings.colorKeyTarget.r * 255, tg = settings.colorKeyTarget.g * 255,
                     tb = settings.colorKeyTarget.b * 255;
        const double radius = std::max(settings.colorKeyTolerance, 0.02) * 441.67;
        const double radius2 = radius * radius;
        const std::uint8_t* pixels = image.data();
        const auto matches = [&](std::size_t i) {
            const std::uint8_t* p = pixels + i * 4;
            const double dr = p[0] - tr, dg = p[1] - tg, db = p[2] - tb;
            return dr * dr + dg * dg + db * db <= radius2;
        };
        std::vector<std::uint8_t> removed(count, 0);
        if (!settings.colorKeyContiguous) {
            for (std::size_t i = 0; i < count; ++i) {
                removed[i] = matches(i);
            }
        } else {
            std::vector<std::uint32_t> queue;
            queue.reserve(2 * std::size_t(width) + 2 * std::size_t(height));
            const auto seed = [&](std::size_t i) {
                if (!removed[i] && matches(i)) {
                    removed[i] = 1;
                    queue.push_back(std::uint32_t(i));
                }
            };
            for (int x = 0; x < width; ++x) {
                seed(std::size_t(x));
                seed(std::size_t(height - 1) * width + x);
            }
            for (int y = 0; y < height; ++y) {
                seed(std::size_t(y) * width);
                seed(std::size_t(y) * width + width - 1);
            }
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const std::size_t i = queue[head];
                const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
                if (x >= 1) seed(i - 1);
                if (x + 1 < width) seed(i + 1);
                if (y >= 1) seed(i - std::size_t(width));
                if (y + 1 < height) seed(i + std::size_t(width));
            }
        }
        for (std::uint8_t& value : removed) {
            value = value ? 0 : 255;
        }
        return maskBitmap(width, height, removed.data());
    } catch (const std::bad_alloc&) {
        throw QuilImageCoreError::maskGenerationFailed();
    }
}

QuilBitmap::Ptr QuilSubjectSegmentationEngine::featherAndRender(const QuilSubjectMask& mask, const QuilBitmap& image,
                                                                double edgeFeather) const {
    const detail::OpenCVRuntime::Work openCVWork;
    try {
        cv::Mat values(mask.height, mask.width, CV_8UC1, const_cast<std::uint8_t*>(mask.values.data()));
        cv::Mat scaled;
        if (mask.width != image.width() || mask.height != image.height()) {
            // Each axis on its own, so the mask covers the picture exactly.
            cv::resize(values, scaled, cv::Size(image.width(), image.height()), 0, 0, cv::INTER_LINEAR);
        } else {
            scaled = values;
        }
        if (const double radius = featherRadius(edgeFeather, image.width(), image.height()); radius > 0) {
            scaled = featherMask(scaled, radius);
        }
        if (!scaled.isContinuous()) {
            scaled = scaled.clone();
        }
        return maskBitmap(image.width(), image.height(), scaled.ptr<std::uint8_t>());
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::maskGenerationFailed();
    } catch (const std::bad_alloc&) {
        throw QuilImageCoreError::maskGenerationFailed();
    }
}

QuilBitmap::Ptr QuilSubjectSegmentationEngine::generateSubjectMask(const QuilBitmap::Ptr& image,
                                                                   const QuilSegmentationSettings& settings) const {
    const detail::OpenCVRuntime::Work openCVWork;
    if (!image) {
        throw QuilImageCoreError::maskGenerationFailed();
    }
    const auto usable = [&](const std::optional<QuilSubjectMask>& mask) {
        return mask && mask->width > 0 && mask->height > 0 &&
               mask->values.size() == std::size_t(mask->width) * std::size_t(mask->height);
    };
    switch (settings.mode.value()) {
    case QuilSegmentationMode::portraitAI: {
        const auto mask = segmenter_->people(*image);
        if (!usable(mask)) {
            throw QuilImageCoreError::noForegroundSubject();
        }
        return featherAndRender(*mask, *image, settings.edgeFeather);
    }
    case QuilSegmentationMode::autoAI: {
        // Each request is asked only while none before it answered; a failing one only moves on to
        // the next, but leaves a line in the log.
        std::optional<QuilSubjectMask> mask;
        const auto ask = [&](const char* request, const auto& call) {
            if (usable(mask)) {
                return;
            }
            try {
                mask = call();
            } catch (const std::exception& error) {
                logSkippedRequest(request, error);
                mask.reset();
            }
        };
        ask("foreground", [&] { return segmenter_->foregroundInstances(*image); });
        if (usable(mask) && mask->mayShowPeople) {
            // The foreground's cut may be a part of a person (see `personHoldsAsWhole`); asked only
            // where the foreground request saw no sign that nobody is there, as the person request
            // costs nearly half as much again on a large photo.
            std::optional<QuilSubjectMask> person;
            try {
                person = segmenter_->people(*image);
            } catch (const std::exception& error) {
                quilkit::QuilAppLogger::shared("QuilImageCore")
                    .warn(std::string("The person request failed, keeping the foreground's cut-out: ") + error.what(),
                          "Segmentation");
            }
            try {
                if (usable(person) && !holdsNearlyTheFrame(*person) && personHoldsAsWhole(*mask, *person)) {
                    mask = std::move(person);
                }
            } catch (const cv::Exception&) {
                throw QuilImageCoreError::maskGenerationFailed();
            } catch (const std::bad_alloc&) {
                throw QuilImageCoreError::maskGenerationFailed();
            }
        }
        // A person mask that holds nearly the whole frame is no cut-out; someone is there all the
        // same, whom the foreground judged beside people would cut as a thing.
        bool someoneUncut = false;
        ask("person", [&] {
            auto person = segmenter_->people(*image);
            if (usable(person) && holdsNearlyTheFrame(*person)) {
                someoneUncut = true;
                person.reset();
            }
            return person;
        });
        // The foreground request left the picture to the person request for someone the detector
        // is sure of; where the person request finds no one, that someone was a thing (a rose) and
        // is cut as one.
        if (!someoneUncut) {
            ask("foreground", [&] { return segmenter_->foregroundBesidePeople(*image); });
        }
        if (usable(mask)) {
            return featherAndRender(*mask, *image, settings.edgeFeather);
        }
        // The colour key is the last guess: it answers only where the corner's colour is a plain
        // ground round a subject, as on a product shot; elsewhere it would cut an arbitrary piece.
        QuilSegmentationSettings key = settings;
        key.colorKeyTarget = sampleCornerColor(*image);
        key.colorKeyContiguous = true;
        QuilBitmap::Ptr keyed = generateColorKeyMask(*image, key);
        bool uniform = false;
        try {
            uniform = keyedOnUniformGround(*image, *keyed);
        } catch (const cv::Exception&) {
            throw QuilImageCoreError::maskGenerationFailed();
        } catch (const std::bad_alloc&) {
            throw QuilImageCoreError::maskGenerationFailed();
        }
        if (!uniform) {
            throw QuilImageCoreError::noForegroundSubject();
        }
        return keyed;
    }
    case QuilSegmentationMode::colorKeyMagic: return generateColorKeyMask(*image, settings);
    }
    throw QuilImageCoreError::maskGenerationFailed();
}

QuilBitmap::Ptr QuilSubjectSegmentationEngine::extractForegroundCutout(const QuilBitmap::Ptr& image,
                                                                       const QuilSegmentationSettings& settings) const {
    const QuilBitmap::Ptr mask = generateSubjectMask(image, settings);
    try {
        auto cutout = QuilBitmap::make(image->width(), image->height());
        const std::size_t count = std::size_t(image->width()) * std::size_t(image->height());
        const std::uint8_t* in = image->data();
        const std::uint8_t* m = mask->data();
        std::uint8_t* out = cutout->mutableData();
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned weight = m[i * 4];
            for (int c = 0; c < 4; ++c) {
                out[i * 4 + c] = std::uint8_t((in[i * 4 + c] * weight + 127) / 255);
            }
        }
        return cutout;
    } catch (const std::bad_alloc&) {
        throw QuilImageCoreError::maskGenerationFailed();
    }
}

QuilPixelRect QuilSubjectSegmentationEngine::tightAlphaBounds(const QuilBitmap::Ptr& image,
                                                             std::uint8_t alphaThreshold) const {
    const int width = image->width(), height = image->height();
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = image->row(y);
        for (int x = 0; x < width; ++x) {
            if (row[x * 4 + 3] >= alphaThreshold) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0) {
        return {0, 0, width, height};
    }
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

} // namespace quilimage
