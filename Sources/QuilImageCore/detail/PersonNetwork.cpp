#include "QuilImageCore/detail/PersonNetwork.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

namespace quilimage::detail {
namespace {

// The long side of the copy everything is found on: the network sees at most 256 pixels of the
// whole picture, and its third run a region of it.
constexpr int workingSide = 1024;
// The second look shows the picture at this share of the size the first one does.
constexpr double smallerLook = 0.8;
// People need both looks to agree this much (intersection over union of what each marks); on the
// tuning photographs people scored 0.68 and more (a crowd on a dark stage the least), and things
// that are not people mostly 0.34 and less, but a town from the air, a heap of fruit and most
// animals that fill the frame as much as people do: the face decides those.
constexpr double leastAgreement = 0.6;
// Less of the picture than this is not believed to be a person.
constexpr double smallestPerson = 0.003;
// The detector scores people far off lower: a pair standing in the shallows 0.45, a small girl in
// tall grass 0.38, where the looks agree on them and a face shows, on a small share of the frame
// (0.07, 0.03). Where it is sure of nobody, the looks still decide when it scored someone at least
// `faintPersonScore` and they mark at most `faintPersonShare` of the frame; the animals and the
// bee on a flower that pass the looks and a face fill most of it (0.74, 0.91). Chosen on the
// photo sets leaving each set out in turn (bench/person_rules_left_out.py): on the set left out
// it found one more person each time it changed anything, and nothing wrong; the values are the
// middle of the range that scored best on all of them. A box scored from
// DetectedPeople::faintestPerson with a face in its upper half (where a head is, standing, seated
// or seen from the waist up) was also taken for a sure person: that found the conference
// photograph's rows of faint boxes (0.92), but the face network finds faces in too much at that
// scale (a woodcut bishop, a red maple, a rendered cabin were answered), so it is not kept.
constexpr double faintPersonScore = 0.2;
constexpr double faintPersonShare = 0.2;
// The region of the mask's run: the bounds of what the looks marked and this share of their size
// either way.
constexpr double regionMargin = 0.25;
// A region at least this much wider than high goes to the landscape variant (the geometric mean
// of the two variants' shapes, 1 and 16:9).
constexpr double landscapeAspect = 4.0 / 3.0;
// The face network sees a square round what the looks marked at its input size, and takes a face
// for one from the score its package's own solution asks by default.
constexpr int faceSide = 192;
constexpr int faceGrid = 48;
constexpr int faceValues = 16;
constexpr double leastFaceScore = 0.5;
// The face network was taught on faces held about upright and misses a head thrown back or leant
// to a shoulder (a woman tossing her hair before party lights, face up and in profile: 0.47
// upright, 0.56 turned back by 15 degrees, 0.17 by 30). Where it finds no face upright in what the
// two looks at the whole picture mark, it looks again with the picture turned this many degrees
// either way. The faces asked of boxes are not looked for turned: those are many and small, and
// turned looks found faces in guitars on a stand beside musicians on a stage (their mask's overlap
// 0.82 to 0.79). Nor where the detector looked and is sure of nobody: the looks there stand for
// people far off (a pair in the shallows, a girl in a meadow, both with a face upright), and a
// railing on a mountain road, scored 0.27 as a person and marked on 14 % of the frame, showed a
// "face" only turned (0.61).
constexpr double faceTurn = 15;
// A person the detector found: its box grown by this share of its size either way holds what the
// network marks for them, and the network must mark at least this share of the box.
constexpr double boxMargin = 0.05;
constexpr double leastMarkedOfBox = 0.1;
// Besides seeing a narrow region in a square of the picture (see squareAtLeast), other ways of
// making a box's mask were measured over the people with a drawn mask on every seen set (bench:
// --people-masks) before it; each moved single photos by up to 0.2 of overlap either way and the
// mean overlap (0.840) by less than 0.005, so none is kept:
// keeping what it marks out to 15 % or 25 % round the box (0.831, 0.826: more of the ground comes
// in, the footballer 0.85 to 0.48); averaging its mask with its mirror image's, with the other
// variant's or with a run on a region 40 % larger (0.840, 0.841, 0.836, two to three times the
// time); taking whichever variant is less unsure of its marks (0.839: hikers small on a trail 0.63
// to 0.84, a boy bending over a creek in a grey print 0.79 to 0.49); sure bounds for GrabCut
// nearer or farther (`sureWithin`, `sureAway` 3 and 5 or 7 and 13: 0.839, 0.842).
// The rest of a group: the detector scores people beside the one it is surest of lower (turned,
// half hidden, in the dark: soldiers in a row 0.25-0.39 beside 0.46, the fiddler on a dark stage
// 0.34, the second glider pilot 0.42), but they stand about as tall beside them. A box scored
// at least `companionScore`, its height within `companionHeight` of a person kept either way and
// sharing at least `sharedRows` of the shorter one's rows, counts where the network marks at
// least `companionMarked` of it (a stand, a guitar or the ground between people scored as high
// are marked on less than that); a fainter box down to DetectedPeople::faintestPerson (a ball
// player at the left, 0.17, far smaller than the one in front) also needs a face there, unless it
// stands level with a person kept and next to them: as tall (within `companionHeight`), on nearly
// the same rows (`levelRows` of the shorter one's), and no farther from them than they are wide. A
// couple in silhouette on a bench beside a third person the detector is sure of (0.48) scored
// 0.22-0.24 and show no face, and the group's mask overlapped 0.39 without them; their dog, scored
// 0.21, is two thirds as tall. Faint boxes on the steps below students sitting on them share fewer
// rows (0.57-0.84; with them 0.96 to 0.82), and a guitar on its stand on a stage, level with a
// piper three musicians away, is farther off (with it 0.80 to 0.70): both stay out. Nor does a
// faint box lying mostly over a person kept count so: it holds no one new, only more of the
// ground round them (folk musicians 0.82 to 0.79).
constexpr double companionScore = 0.25;
constexpr double companionHeight = 0.75;
constexpr double faintCompanionHeight = 0.5;
constexpr double sharedRows = 0.5;
constexpr double levelRows = 0.9;
constexpr double companionMarked = 0.5;
// A face that vouches for a faint companion must be someone new: the face network looks at what
// the network marks round the box outside the boxes of the people kept. Round people at work the
// detector faintly boxes the ground between them with a kept person's head at its edge (stacked
// parts on a workshop bench with the face of the man behind them), and that face let it in. A
// companion box this much wider than high is not one more person beside the group but a box round
// several of them and what lies between (the bench and its machine): it is left out. Over every
// seen set: the bench 0.33 to 0.62, a barista behind her counter 0.38 to 0.63, a woman sitting on
// a beach without her bag and towel 0.75 to 0.82, a man at a table 0.29 to 0.42, glider pilots
// 0.42 to 0.56; no person lost or brought under 0.8, no photo without people answered otherwise.
constexpr double widestCompanion = 1.2;
// A box the frame's side cuts (within this many working pixels of it) holds a part of someone at
// most, and the network, shown that part, marks the whole region (a grey sliver at the edge of a
// street, a guitar at the edge of a stage): such a companion also needs a face in what the network
// marks there, which a sliver or a guitar does not show and someone of the group half in the frame
// may (a coach at the side of a team: its mask overlapped 0.68 without him, 0.80 with him; the
// students in a meadow 0.84 to 0.93). Over all seen sets nothing else moved by more than 0.01.
constexpr double edgeCut = 2;
// A box also taken for an animal needs a face where one would show: a head is about an eighth of
// a standing person's height and more of a seated one's, so a box this high (working pixels)
// holds a face of 16 pixels or more, which the face network finds when it is turned to the
// camera. On smaller boxes (people far off, in a crowd, at night) faces are not found reliably.
constexpr int faceShowsHeight = 128;
// Shown a person, the network is sure of most of what it marks; shown a thing the detector took
// for one (a car's seat, pliers, the rocks of a canyon), it marks it half-heartedly. Its unsure
// parts (values from `unsureLow` to below `unsureHigh`) round a box, as a share of the parts it
// marks there at least half: a photo's people need a box the detector is sure of where this share
// is at most `mostUnsure`. The surest such box of each photo with people gave 0.43 at most
// (drummers in a night crowd, musicians on a dark stage), the things 0.55 and more.
constexpr double unsureLow = 0.2;
constexpr double unsureHigh = 0.8;
constexpr double mostUnsure = 0.5;
// A copper coin's profile, a fresco of philosophers and a marble statue pass the detector and the
// network as surely as people, but show the colours of skin over nearly all they are marked on
// (0.87 to 0.97), where people also show clothes, hair and what they hold (0.79 at most: actors on
// a lit stage). A box answer marked more in skin colours than this is not believed; close-ups of a
// face, the most skin people show, come from the looks, not from boxes. Chosen on the photo sets
// leaving each set out in turn (bench/person_rules_left_out.py), halfway between the two.
// Those figures are each the photo's subject and fill much of the frame (their largest sure box
// 0.45 to 0.81 of it: a painted self-portrait, a rag doll, a brain's model too). The colours asked
// are warm tones more than skin: a sepia or warm-lit photograph, brown hair and a beard, a bare
// chest and a tan fall in them as well, and people were refused for them (a bare-chested man in a kilt on a lawn,
// two men in costume before a window at night, a blurred girl, explorers in a sepia print). So
// they are asked only where the largest sure box covers at least `skinAskedFromBox` of the frame;
// the people refused so took 0.38 of it at most, and close-ups of a bearded or curly-haired face
// (0.88, 0.89), coloured as the figures are, stay refused.
constexpr double mostSkinOfBoxes = 0.825;
constexpr double skinAskedFromBox = 0.42;
// An engraved portrait passes the detector (0.87), the network and the face network (0.78) as a
// person in an old grey print would, and shows no skin colour either. But its tones are drawn with
// lines of ink on paper: what it marks there changes from pixel to pixel far more, for the spread of
// its tones, than a photograph does, whose tones run on. Where a box answer's mask shows no colour
// (at most `mostColouredOfPrint` of it with a chroma over `printChroma` in Lab), the mean detail
// finer than `hatchingBlur` pixels, as a share of the tones' standard deviation (plus one), must
// stay under `mostHatching`: the engraving 0.294; grey prints of people on every seen set 0.21 at
// most (a seated man in a small grainy print, a boy bending over a net 0.18, a conference
// photograph 0.18, ball players and a cameraman 0.04-0.06). Coloured photographs are not asked:
// grass, foliage and crowds round small people are as busy (hikers on a trail 0.28).
constexpr double printChroma = 3;
constexpr double mostColouredOfPrint = 0.1;
constexpr double hatchingBlur = 1.0;
constexpr double mostHatching = 0.25;
// A violin, a wooden nutcracker and an orange rose filling much of the frame pass the detector and
// the network as surely as people and are not coloured like skin, but where a person's box takes
// that much of the frame the face is large enough to be found. A box answer whose largest sure box
// covers at least this share of the picture needs a face in what it marks: those things' boxes took
// 0.54 to 0.78 of the frame (a croissant, a hibiscus, a robot's head, headphones too). People whose
// face is turned away, too small or hidden took up to 0.51 of it (a woman in shorts, her face
// small and turned, 0.508; a photographer in the snow behind his camera 0.49; two people looking
// up 0.45; pool players seen from behind 0.41) and were refused from 0.45. Halfway between the
// two; the photo sets left out in turn (bench/person_rules_left_out.py) chose 0.5 of its grid.
constexpr double faceNeededFromBox = 0.52;
// The network sees each box at 256 pixels at most and is unsure where people meet their ground:
// a table's rail under an arm, the dark of a bar above three heads, the gaps between musicians on
// a stage come out half marked. What it marks at least `sureInside` (a little within) is taken as
// the people for certain, what it marks less than `sureOutside` a few pixels away as certainly not,
// and the photo's own colours decide the rest (GrabCut, `refineRounds` rounds) in the region round
// what was marked (`refineMargin` of its size either way). Certain bounds from 0.8 to 0.95 gave
// the same masks within 0.01 of overlap. Each round costs a full cut of the region: a fourth round
// changed no group's overlap by more than 0.002 and took a third of the time; cuts on a smaller
// copy of the region (the last round at full size or not) were faster still but moved overlaps
// by up to 0.03 either way, and a narrower region saved little. Inside the people's boxes, what
// the network leaves unmarked was also left to the colours rather than taken as certainly ground
// (the detector vouches for someone there): it found legs behind a glass table (three on a sofa
// 0.74 to 0.82) but took in the ground round others (a punk 0.83 to 0.65, a man with a white
// beard 0.71 to 0.51; 63 to 62 of the 83 drawn people right, 40 % more time); taking only its
// faintest marks there (from 0.02 or 0.05) as possibly people changed nothing. Neither is kept.
constexpr double sureInside = 0.9;
constexpr double sureOutside = 0.1;
constexpr int sureWithin = 5;
constexpr int sureAway = 9;
constexpr int refineRounds = 3;
constexpr double refineMargin = 0.25;

struct Variant {
    const char* file;
    int width;
    int height;
};
constexpr Variant square{PersonNetwork::squareFile, 256, 256};
constexpr Variant landscape{PersonNetwork::landscapeFile, 256, 144};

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

// The face network's best score (0...1) for a face whose centre lies where `marked` (8-bit, the
// size of `bgr`) is set, 0 where it finds none. It sees the square round the bounds of the marked
// part, the rest black, RGB scaled to -1...1, turned by `turn` degrees about its middle
// (anticlockwise); each cell of its 48 x 48 grid gives a score and a face's centre as an offset
// from the cell's centre, in pixels of its input.
double faceScoreSeenTurned(const cv::Mat& bgr, const cv::Mat& marked, cv::dnn::Net& net, double turn) {
    const cv::Rect bounds = cv::boundingRect(marked);
    const double side = std::max(bounds.width, bounds.height);
    const double scale = faceSide / side;
    const cv::Point2d centre(bounds.x + bounds.width / 2.0, bounds.y + bounds.height / 2.0);
    // Shrunk by area first: the warp itself only interpolates.
    cv::Mat source = bgr;
    if (scale < 1) {
        cv::resize(bgr, source, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    const double sx = scale * bgr.cols / source.cols, sy = scale * bgr.rows / source.rows;
    const cv::Matx33d toSquare(sx, 0, faceSide / 2.0 - centre.x * scale, 0, sy, faceSide / 2.0 - centre.y * scale,
                               0, 0, 1);
    const cv::Matx23d turning = cv::getRotationMatrix2D(cv::Point2f(faceSide / 2.0f, faceSide / 2.0f), turn, 1.0);
    const cv::Matx33d turned = cv::Matx33d(turning(0, 0), turning(0, 1), turning(0, 2), turning(1, 0), turning(1, 1),
                                           turning(1, 2), 0, 0, 1) *
                               toSquare;
    const cv::Matx23d toInput(turned(0, 0), turned(0, 1), turned(0, 2), turned(1, 0), turned(1, 1), turned(1, 2));
    cv::Mat input;
    cv::warpAffine(source, input, toInput, cv::Size(faceSide, faceSide), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0));
    net.setInput(cv::dnn::blobFromImage(input, 1.0 / 127.5, cv::Size(), cv::Scalar(127.5, 127.5, 127.5), true, false,
                                        CV_32F));
    std::vector<cv::Mat> outputs;
    net.forward(outputs, std::vector<cv::String>{"reshaped_regressor_face_4", "reshaped_classifier_face_4"});
    constexpr int cells = faceGrid * faceGrid;
    if (outputs.size() != 2 || outputs[0].total() != std::size_t(cells) * faceValues ||
        outputs[1].total() != std::size_t(cells) || outputs[0].type() != CV_32F || outputs[1].type() != CV_32F) {
        throw QuilImageCoreError::coreMLModelUnavailable("The face detection network did not output faces.");
    }
    // A face's centre in the input, back in `bgr`'s pixels (the shrinking is undone by `scale`).
    const cv::Matx23d back = cv::getRotationMatrix2D(cv::Point2f(faceSide / 2.0f, faceSide / 2.0f), -turn, 1.0);
    const float* boxes = outputs[0].ptr<float>();
    const float* scores = outputs[1].ptr<float>();
    double best = 0;
    for (int cell = 0; cell < cells; ++cell) {
        const double score = 1 / (1 + std::exp(-double(scores[cell])));
        if (score <= best) {
            continue;
        }
        const double x = (cell % faceGrid + 0.5) * faceSide / faceGrid + boxes[std::size_t(cell) * faceValues];
        const double y = (cell / faceGrid + 0.5) * faceSide / faceGrid + boxes[std::size_t(cell) * faceValues + 1];
        const double upX = back(0, 0) * x + back(0, 1) * y + back(0, 2);
        const double upY = back(1, 0) * x + back(1, 1) * y + back(1, 2);
        const cv::Point at(int(std::floor(centre.x + (upX - faceSide / 2.0) / scale)),
                           int(std::floor(centre.y + (upY - faceSide / 2.0) / scale)));
        if (at.inside(cv::Rect(0, 0, marked.cols, marked.rows)) && marked.at<std::uint8_t>(at)) {
            best = score;
        }
    }
    return best;
}

// The face network's best score for a face in what `marked` covers, seen upright.
double bestFaceScoreIn(const cv::Mat& bgr, const cv::Mat& marked, const std::filesystem::path& model) {
    cv::dnn::Net net = loadedPackagedNetwork(model);
    return faceScoreSeenTurned(bgr, marked, net, 0);
}

// Whether the face network finds a face there, from the score its package's own solution asks.
bool faceIn(const cv::Mat& bgr, const cv::Mat& marked, const std::filesystem::path& model) {
    return bestFaceScoreIn(bgr, marked, model) >= leastFaceScore;
}

// Whether it finds one seen upright or, where it finds none so, turned either way by `faceTurn`.
bool faceInTurnedOrNot(const cv::Mat& bgr, const cv::Mat& marked, const std::filesystem::path& model) {
    cv::dnn::Net net = loadedPackagedNetwork(model);
    for (const double turn : {0.0, -faceTurn, faceTurn}) {
        if (faceScoreSeenTurned(bgr, marked, net, turn) >= leastFaceScore) {
            return true;
        }
    }
    return false;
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


// The mask at the working size as a mask at the picture's, or nothing when it marks nobody.
std::optional<QuilSubjectMask> withResult(const cv::Mat& bytes, const QuilBitmap& image) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    if (bytes.empty() || cv::countNonZero(bytes >= 128) == 0) {
        return std::nullopt;
    }
    cv::Mat full;
    if (bytes.cols != image.width() || bytes.rows != image.height()) {
        cv::resize(bytes, full, cv::Size(image.width(), image.height()), 0, 0, cv::INTER_LINEAR);
    } else {
        full = bytes.isContinuous() ? bytes : bytes.clone();
    }
    QuilSubjectMask result{image.width(), image.height(), {}};
    result.values.assign(full.datastart, full.dataend);
    return result;
}

// `people` (8-bit, the network's marks, the size of `bgr`) with its unsure parts decided by the
// photo's colours: the soft edge of what stays is kept, what GrabCut adds is set, what it takes
// away is cleared.
cv::Mat refinedOnEdges(const cv::Mat& bgr, const cv::Mat& people) {
    const cv::Mat marked = people >= 128;
    if (cv::countNonZero(marked) == 0) {
        return people;
    }
    const cv::Rect bounds = cv::boundingRect(marked);
    const int marginX = int(std::lround(bounds.width * refineMargin)) + sureAway;
    const int marginY = int(std::lround(bounds.height * refineMargin)) + sureAway;
    const cv::Rect region = cv::Rect(bounds.x - marginX, bounds.y - marginY, bounds.width + 2 * marginX,
                                     bounds.height + 2 * marginY) &
                            cv::Rect(0, 0, bgr.cols, bgr.rows);
    const cv::Mat soft = people(region);
    cv::Mat seeds(region.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    seeds.setTo(cv::GC_PR_FGD, soft >= 128);
    cv::Mat sure = soft >= sureInside * 255;
    cv::erode(sure, sure, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(sureWithin, sureWithin)));
    seeds.setTo(cv::GC_FGD, sure);
    cv::Mat near = soft >= sureOutside * 255;
    cv::dilate(near, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(sureAway, sureAway)));
    seeds.setTo(cv::GC_BGD, near == 0);
    if (cv::countNonZero(seeds == cv::GC_BGD) == 0 || cv::countNonZero(sure) == 0) {
        return people;
    }
    // GrabCut starts its colour models from the thread's random numbers: a fixed start gives the
    // same mask whatever ran on the thread before.
    cv::RNG& random = cv::theRNG();
    const std::uint64_t before = random.state;
    random.state = 0x51u;
    cv::Mat background, foreground;
    try {
        cv::grabCut(bgr(region), seeds, cv::Rect(), background, foreground, refineRounds, cv::GC_INIT_WITH_MASK);
    } catch (...) {
        random.state = before;
        throw;
    }
    random.state = before;
    const cv::Mat kept = (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD);
    cv::Mat result = people.clone();
    cv::Mat decided = result(region);
    decided.setTo(0, kept == 0);
    decided.setTo(255, kept & (soft < 128));
    return result;
}

// Skin as the photo's colours give it (chroma of YCrCb within the usual bounds of skin of every
// shade under daylight and lamps).
double skinShareOf(const cv::Mat& bgr, const cv::Mat& marked) {
    const int count = cv::countNonZero(marked);
    if (count == 0) {
        return 0;
    }
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::Mat skin;
    cv::inRange(ycrcb, cv::Scalar(0, 133, 77), cv::Scalar(255, 173, 127), skin);
    return double(cv::countNonZero(skin & marked)) / count;
}

// How much finer than `hatchingBlur` the grey tones of `marked` (8-bit, the size of `bgr`) change,
// for their spread (see `mostHatching`), within it a little; 0 where it shows colour.
double hatchingOf(const cv::Mat& bgr, const cv::Mat& marked) {
    if (cv::countNonZero(marked) == 0) {
        return 0;
    }
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);
    cv::Mat a, b, chroma;
    channels[1].convertTo(a, CV_32F, 1, -128);
    channels[2].convertTo(b, CV_32F, 1, -128);
    cv::magnitude(a, b, chroma);
    const int coloured = cv::countNonZero((chroma > printChroma) & marked);
    if (coloured > mostColouredOfPrint * cv::countNonZero(marked)) {
        return 0;
    }
    // The outline itself is a step from person to ground in any picture: only what lies within it.
    cv::Mat inner;
    cv::erode(marked, inner, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    if (cv::countNonZero(inner) <= 50) {
        inner = marked;
    }
    cv::Mat grey, blurred, fine;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_32F);
    cv::GaussianBlur(grey, blurred, cv::Size(), hatchingBlur);
    cv::absdiff(grey, blurred, fine);
    cv::Scalar mean, deviation;
    cv::meanStdDev(grey, mean, deviation, inner);
    return cv::mean(fine, inner)[0] / (deviation[0] + 1);
}

// Fills what `evidence` keeps of the mask `bytes` (8-bit at the size of `bgr`, or empty).
void recordMask(PersonEvidence& evidence, const cv::Mat& bytes, const cv::Mat& bgr, const QuilBitmap& image,
                const std::filesystem::path& folder) {
    if (bytes.empty() || cv::countNonZero(bytes >= 128) == 0) {
        return;
    }
    const cv::Mat marked = bytes >= 128;
    evidence.maskShare = double(cv::countNonZero(marked)) / double(marked.total());
    evidence.skinShare = skinShareOf(bgr, marked);
    evidence.hatching = hatchingOf(bgr, marked);
    evidence.faceScoreInMask = bestFaceScoreIn(bgr, marked, folder / PersonNetwork::faceFile);
    evidence.faceInMask = evidence.faceScoreInMask >= leastFaceScore;
    cv::resize(bytes, evidence.mask, cv::Size(image.width(), image.height()), 0, 0, cv::INTER_LINEAR);
}

// `region` (within `frame`) widened to a square of the picture round its middle, as far as the
// frame allows, where it is narrower than high. A standing person's region would reach the square
// variant as a sliver in a grey frame, and the network marks a small person there hardly at all
// (a hiker 86 pixels high at a trail's side: none of his box); shown amid their ground, as in the
// photographs it learnt from, people are marked whole (hikers on a trail 0.63 to 0.98 of overlap).
// What it marks is still kept inside the box, so a neighbour in the wider view is no one's part;
// how unsure it is of its marks is still judged on the region itself, as that rule was chosen on
// (seen in the square, a pool table's rail and a platform's crowd are marked half-heartedly round
// people, and those people were lost), and a box counts as marked where either view marks it (a
// group under an evening gateway lost a person the square marked less of).
cv::Rect squareAtLeast(const cv::Rect& region, const cv::Rect& frame) {
    if (region.width >= region.height) {
        return region;
    }
    const int side = std::min(region.height, frame.width);
    const int x = std::clamp(region.x + region.width / 2 - side / 2, frame.x, frame.x + frame.width - side);
    return cv::Rect(x, region.y, side, region.height) & frame;
}

// Whether `box` stands beside `anchor` as one of a group: about as tall (heights within
// `leastHeight` of each other either way) and sharing at least `leastShared` of the shorter one's
// rows.
bool besideAsCompanion(const cv::Rect2d& box, const cv::Rect2d& anchor, double leastHeight,
                       double leastShared = sharedRows) {
    const double ratio = box.height / anchor.height;
    const double commonRows = std::min(box.y + box.height, anchor.y + anchor.height) - std::max(box.y, anchor.y);
    return ratio >= leastHeight && ratio <= 1 / leastHeight &&
           commonRows >= leastShared * std::min(box.height, anchor.height);
}

// Whether `box` stands nearer the camera than `anchor`, as one of its group: taller, its feet lower
// in the frame, and sharing at least half the anchor's rows. Nearer people of a group stand taller
// than the 3:4 of those beside each other (a man in front of walkers on a jetty, 2.4 times the
// sure walker's height, scored 0.449), so such a companion also needs a face in what the network
// marks round it: that found him (the group 0.35 to 0.86) and the dancers in grass skirts behind
// one kept (0.33 to 0.88), with no answer on a photo without people over all seen sets; a glider
// cockpit's nose came in with its two pilots, whose faces its box holds (0.61 to 0.42).
bool nearerInGroup(const cv::Rect2d& box, const cv::Rect2d& anchor) {
    const double commonRows = std::min(box.y + box.height, anchor.y + anchor.height) - std::max(box.y, anchor.y);
    return box.height > anchor.height && box.y + box.height > anchor.y + anchor.height &&
           commonRows >= sharedRows * anchor.height;
}

// The people the detector found (boxes in the picture's pixels; `scale` maps them to `bgr`): for
// each, the network's mask of the region round its box, kept inside the box (a little grown). A
// box where the network marks too little of a person is passed over: the detector alone is not
// believed. Nor is it where it also took the box for an animal and no face shows in what the
// network marks there: monkeys fill such boxes, and the network marks them as it marks people.
// Then the group round the people kept so: boxes the detector is less sure of, standing beside one
// of them at about their height, where the network marks most of the box (and, for the faintest,
// a face shows in it). The union, as 8-bit, at the size of `bgr`.
// `signals` gets what the sure boxes showed; the people are nobody unless the network is sure of its
// marks on one of them (see `mostUnsure`), and with `measureAll` the rest is found all the same.
struct BoxSignals {
    int keptSure = 0;
    double leastUnsure = 1;
    double mostMarkedOfBox = 0;
};
cv::Mat peopleInBoxes(const std::filesystem::path& folder, cv::dnn::Net& squareNet, const cv::Mat& bgr,
                      const std::vector<DetectedPerson>& detected, double scale, BoxSignals& signals, bool measureAll) {
    cv::Mat people(bgr.size(), CV_8U, cv::Scalar(0));
    const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
    std::optional<cv::dnn::Net> landscapeNet;
    std::vector<cv::Rect2d> kept;
    bool sureOfSomeone = false;
    // What the network marks in the region round `box`, kept inside the box grown a little, or
    // nothing when the region is too small to be seen.
    struct Marks {
        cv::Rect region;
        cv::Mat inside;
        double shareOfBox;
        double unsure;
    };
    const auto marksRound = [&](const cv::Rect2d& box) -> std::optional<Marks> {
        const auto grownBy = [&](double share) {
            return cv::Rect(int(std::floor(box.x - share * box.width)), int(std::floor(box.y - share * box.height)),
                            int(std::ceil(box.width * (1 + 2 * share))), int(std::ceil(box.height * (1 + 2 * share)))) &
                   frame;
        };
        const cv::Rect region = grownBy(regionMargin), within = grownBy(boxMargin);
        if (region.width < 8 || region.height < 8 || within.area() == 0) {
            return std::nullopt;
        }
        // What the network marks seen on `seen` (holding `within`), kept inside `within`.
        const auto insideOf = [&](const cv::Rect& seen) {
            const bool wide = double(seen.width) / seen.height >= landscapeAspect;
            if (wide && !landscapeNet) {
                landscapeNet = loadedPackagedNetwork(folder / landscape.file);
            }
            cv::dnn::Net& net = wide ? *landscapeNet : squareNet;
            cv::Mat bytes;
            maskOf(net, wide ? landscape : square, bgr(seen), 1.0).convertTo(bytes, CV_8U, 255.0);
            cv::Mat inside(seen.size(), CV_8U, cv::Scalar(0));
            const cv::Rect withinSeen = within - seen.tl();
            bytes(withinSeen).copyTo(inside(withinSeen));
            return inside;
        };
        const cv::Mat inside = insideOf(region);
        const int marked = cv::countNonZero(inside >= 128);
        const int unsure = cv::countNonZero((inside >= unsureLow * 255) & (inside < unsureHigh * 255));
        const double unsureShare = marked ? double(unsure) / marked : 1.0;
        const cv::Rect wider = squareAtLeast(region, frame);
        const cv::Mat kept = wider == region ? inside : insideOf(wider);
        const auto shareOfBoxIn = [&](const cv::Mat& marks, const cv::Rect& seen) {
            const cv::Rect boxInSeen = ((cv::Rect(box) & frame) - seen.tl()) & cv::Rect(0, 0, seen.width, seen.height);
            return double(cv::countNonZero(marks(boxInSeen) >= 128)) / std::max(1, boxInSeen.area());
        };
        const double share = std::max(shareOfBoxIn(inside, region), shareOfBoxIn(kept, wider));
        return Marks{wider, kept, share, unsureShare};
    };
    // `outsideKept`: only a face outside the boxes of the people kept so far counts.
    const auto faceInMarks = [&](const Marks& marks, bool outsideKept = false) {
        cv::Mat whole(bgr.size(), CV_8U, cv::Scalar(0));
        whole(marks.region).setTo(255, marks.inside >= 128);
        if (outsideKept) {
            for (const cv::Rect2d& anchor : kept) {
                whole(cv::Rect(anchor) & frame).setTo(0);
            }
            if (cv::countNonZero(whole) == 0) {
                return false;
            }
        }
        return faceIn(bgr, whole, folder / PersonNetwork::faceFile);
    };
    const auto add = [&](const Marks& marks) {
        cv::Mat target = people(marks.region);
        cv::max(target, marks.inside, target);
    };
    for (const DetectedPerson& person : detected) {
        if (!person.sure) {
            continue;
        }
        const cv::Rect2d box(person.box.x * scale, person.box.y * scale, person.box.width * scale,
                             person.box.height * scale);
        const auto marks = marksRound(box);
        if (!marks || marks->shareOfBox < leastMarkedOfBox ||
            (person.alsoAnimal && box.height >= faceShowsHeight && !faceInMarks(*marks)) ||
            (person.enlarged && !faceInMarks(*marks))) {
            continue;
        }
        add(*marks);
        kept.push_back(box);
        sureOfSomeone = sureOfSomeone || marks->unsure <= mostUnsure;
        ++signals.keptSure;
        signals.leastUnsure = std::min(signals.leastUnsure, marks->unsure);
        signals.mostMarkedOfBox = std::max(signals.mostMarkedOfBox, marks->shareOfBox);
    }
    if (!sureOfSomeone && !measureAll) {
        return cv::Mat(bgr.size(), CV_8U, cv::Scalar(0));
    }
    for (const DetectedPerson& person : detected) {
        if (person.sure || person.alsoAnimal) {
            continue;
        }
        const cv::Rect2d box(person.box.x * scale, person.box.y * scale, person.box.width * scale,
                             person.box.height * scale);
        if (box.width > widestCompanion * box.height) {
            continue;
        }
        const bool faint = person.score < companionScore;
        const bool cutByTheFrame = box.x < edgeCut || box.x + box.width > bgr.cols - edgeCut;
        bool nearer = false;
        if (!std::any_of(kept.begin(), kept.end(), [&](const cv::Rect2d& anchor) {
                return besideAsCompanion(box, anchor, faint ? faintCompanionHeight : companionHeight);
            })) {
            nearer = !faint && std::any_of(kept.begin(), kept.end(),
                                           [&](const cv::Rect2d& anchor) { return nearerInGroup(box, anchor); });
            if (!nearer) {
                continue;
            }
        }
        const bool overAPersonKept = std::any_of(kept.begin(), kept.end(), [&](const cv::Rect2d& anchor) {
            return (box & anchor).area() > 0.5 * box.area();
        });
        const bool level = faint && !overAPersonKept &&
                           std::any_of(kept.begin(), kept.end(), [&](const cv::Rect2d& anchor) {
                               const double gap =
                                   std::max(box.x - (anchor.x + anchor.width), anchor.x - (box.x + box.width));
                               return gap <= anchor.width &&
                                      besideAsCompanion(box, anchor, companionHeight, levelRows);
                           });
        // Of the companions that need a face, only the faint ones need a new one: a person nearer
        // the camera or cut by the frame's side may stand over a kept person's box, face and all.
        const bool needsNewFace = faint && !level && !cutByTheFrame && !nearer;
        const auto marks = marksRound(box);
        if (!marks || marks->shareOfBox < companionMarked ||
            (((faint && !level) || cutByTheFrame || nearer) && !faceInMarks(*marks, needsNewFace))) {
            continue;
        }
        add(*marks);
    }
    return refinedOnEdges(bgr, people);
}
} // namespace

bool PersonNetwork::presentIn(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / squareFile, error) &&
           std::filesystem::is_regular_file(folder / landscapeFile, error) &&
           std::filesystem::is_regular_file(folder / faceFile, error);
}

std::optional<QuilSubjectMask> PersonNetwork::people(const std::filesystem::path& folder, const QuilBitmap& image,
                                                     const DetectedPeople& detected, PersonEvidence* evidence) {
    // The looks and a face in them also pass a bee on a flower filling the frame; a detector that
    // looked and is sure of nobody is believed.
    const bool detectorSure = !detected.looked || detected.sureOfSomeone;
    const bool faintPerson = std::any_of(detected.people.begin(), detected.people.end(),
                                         [](const DetectedPerson& person) { return person.score >= faintPersonScore; });
    if (!detectorSure && !faintPerson && !evidence) {
        return std::nullopt;
    }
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

        cv::dnn::Net squareNet = loadedPackagedNetwork(folder / square.file);
        const double toWorking = double(bgr.cols) / image.width();
        // Where the detector is sure only of people seen enlarged and keeps none of them, the
        // request answers as it would without them.
        if (std::any_of(detected.people.begin(), detected.people.end(),
                        [](const DetectedPerson& person) { return person.sure; })) {
            BoxSignals signals;
            const cv::Mat found =
                peopleInBoxes(folder, squareNet, bgr, detected.people, toWorking, signals, evidence != nullptr);
            double largestSureBox = 0;
            for (const DetectedPerson& person : detected.people) {
                if (person.sure) {
                    largestSureBox = std::max(largestSureBox, person.box.area() / (double(image.width()) * image.height()));
                }
            }
            const cv::Mat marked = found >= 128;
            const char* refusedBy = signals.keptSure == 0                        ? "unmarkedBoxes"
                                    : signals.leastUnsure > mostUnsure           ? "unsure"
                                    : largestSureBox >= skinAskedFromBox &&
                                              skinShareOf(bgr, marked) > mostSkinOfBoxes
                                        ? "skin"
                                    : hatchingOf(bgr, marked) >= mostHatching    ? "hatched"
                                                                                 : "";
            if (!*refusedBy && largestSureBox >= faceNeededFromBox && cv::countNonZero(marked) > 0 &&
                !faceIn(bgr, marked, folder / faceFile)) {
                refusedBy = "noFaceInLargeBox";
            }
            auto answer = *refusedBy ? std::nullopt : withResult(found, image);
            if (!*refusedBy && !answer) {
                refusedBy = "nothingMarked";
            }
            if (signals.keptSure > 0 || detected.sureOfSomeone) {
                if (evidence) {
                    evidence->refusedBy = refusedBy;
                    evidence->fromBoxes = true;
                    evidence->keptSure = signals.keptSure;
                    evidence->leastUnsure = signals.leastUnsure;
                    evidence->mostMarkedOfBox = signals.mostMarkedOfBox;
                    recordMask(*evidence, found, bgr, image, folder);
                }
                return answer;
            }
        }
        const cv::Mat whole = maskOf(squareNet, square, bgr, 1.0);
        const cv::Mat smaller = maskOf(squareNet, square, bgr, smallerLook);
        const cv::Mat found = whole >= 0.5;
        const double share = double(cv::countNonZero(found)) / double(found.total());
        const double agreed = agreement(whole, smaller);
        const bool looksAgree = share >= smallestPerson && agreed >= leastAgreement;
        const bool detectorAllows = detectorSure || (faintPerson && share <= faintPersonShare);
        const char* refusedBy = !detectorAllows ? "sureOfNobody" : !looksAgree ? "looksDisagree" : "";
        if (evidence) {
            evidence->lookShare = share;
            evidence->lookAgreement = agreed;
            evidence->refusedBy = *refusedBy ? refusedBy : cv::countNonZero(found) == 0 ? "nothingMarked" : "";
        }
        if ((*refusedBy && !evidence) || cv::countNonZero(found) == 0) {
            return std::nullopt;
        }
        // A heap of fruit, a town seen from the air or an animal can hold up under both looks; a
        // face in what they mark settles it.
        const bool face = detectorSure ? faceInTurnedOrNot(bgr, found, folder / faceFile)
                                       : faceIn(bgr, found, folder / faceFile);
        if (!face && !*refusedBy) {
            refusedBy = "noFaceInLooks";
        }
        if (evidence) {
            evidence->faceInLooks = face;
            evidence->refusedBy = refusedBy;
        } else if (!face) {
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
        cv::dnn::Net regionNet = wide ? loadedPackagedNetwork(folder / landscape.file) : squareNet;
        cv::Mat mask(bgr.size(), CV_32F, cv::Scalar(0));
        maskOf(regionNet, wide ? landscape : square, bgr(region), 1.0).copyTo(mask(region));

        // Only what either look marked too: the finer run may also mark a thing beside them (a
        // ball at a foot) that neither took for part of a person.
        cv::Mat labels;
        const int count = cv::connectedComponents(mask >= 0.5, labels, 8, CV_32S);
        cv::Mat kept = componentsTouching(labels, count, found | (smaller >= 0.5));
        if (cv::countNonZero(kept) == 0) {
            if (evidence && !*refusedBy) {
                evidence->refusedBy = "nothingMarked";
            }
            return std::nullopt;
        }
        // The soft edge round what is kept stays.
        cv::dilate(kept, kept, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
        cv::Mat bytes;
        mask.convertTo(bytes, CV_8U, 255.0);
        bytes.setTo(0, kept == 0);
        // The run on the region is as unsure where people meet their ground as a run round a box
        // (a pair in the shallows came with their reflections under their feet), so the photo's
        // colours decide its unsure edge here too. Of the 26 people with a drawn mask this answer
        // gave on the seen sets, 19 came out closer to it (the pair 0.82 to 0.90) and 4 by up to
        // 0.011 less (a reader in a forest 0.823 to 0.812); none crossed 0.8 either way.
        bytes = refinedOnEdges(bgr, bytes);
        if (evidence) {
            recordMask(*evidence, bytes, bgr, image, folder);
        }
        return *refusedBy ? std::nullopt : withResult(bytes, image);
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not run the person segmentation network.");
    }
}

} // namespace quilimage::detail
