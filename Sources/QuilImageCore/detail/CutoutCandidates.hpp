#pragma once

#include "QuilImageCore/QuilBitmap.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace quilimage::detail {

// One cut the foreground request could answer with, on the search copy (0/255), and the signals
// its rules weigh.
struct CutoutCandidate {
    std::string kind;        // "search" (the classical cut), "box" (GrabCut from the main object's box), "centre"
    cv::Mat mask;
    double share = 0;        // of the frame
    double outline = 0;      // mean gradient on its outline over the picture's mean
    double contrast = 0;     // mean saliency inside less outside
    double frame = 0;        // share of the frame's border it covers
    double apartness = 0;    // colour, salience and sharpness against the ring of ground round it
    double solidity = 0;     // share of its convex hull it fills
    int support = 0;         // seedings whose shapes lie mostly inside it
    bool coherent = false;
};

// Every cut the foreground request weighs for a picture, and what the object detector said.
struct CutoutCandidates {
    std::vector<CutoutCandidate> cuts;
    cv::Size searchSize;
    bool searchSure = false;      // the classical cut passed its own confidence rule
    bool detector = false;        // the packaged object detector ran
    bool byTheOtherRules = false; // the request answers before a cut standing far apart is sought
    std::string mainClass;        // the main object's class, empty without one
    double mainScore = 0;
    double scoreOnBox = 0;        // best scores per class on the main object's box, added up
    double boxShare = 0;          // the main object's box, share of the frame
};

// What the foreground request weighs, for measuring its rules (the segmentation benchmark).
// `packagedModels` as the segmenter's.
CutoutCandidates cutoutCandidates(const QuilBitmap& image, const std::optional<std::filesystem::path>& packagedModels);

// The cut the foreground request weighs before the checks every answer passes (the share of the
// frame, the ground's colours, a part of a whole), refined on the refining copy (0/255), and the
// box cut it may give instead; empty where the rules before those checks refuse.
struct CutBeforeChecks {
    std::optional<cv::Mat> cut;
    std::optional<cv::Mat> fuller;
    bool byTheBoxes = false;
    bool passes = false;
    double groundShare = -1;
    bool passesBesideGround = false; // the checks other than the ground's colours
    bool fullerPasses = false;
    double fullerGroundShare = -1;
    bool fullerPassesBesideGround = false;
};
CutBeforeChecks cutBeforeChecks(const QuilBitmap& image, const std::filesystem::path& packagedModels);

// What the foreground request answers with the packaged detector (the picture's size, 0/255), and
// where it refuses, the rule that refused ("person", "fillsFrame", "noClass", "boxCutNotApart",
// "partOfCentre", ...) and the cut it refused where it had one (the picture's size): the cut the
// checks every answer passes refused, or the box cut the rules on the boxes did not take, with
// how far that stands apart from its ground and how strong the edges its outline runs on are
// (over the picture's mean); for measuring the rules on photo sets.
struct ForegroundVerdict {
    std::optional<cv::Mat> answer;
    std::string refusedBy;
    // The rule that gave the answer ("sureCut", "boxCut", "fuller", "redrawn", ...; empty where
    // none did).
    std::string givenBy;
    std::optional<cv::Mat> refused;
    double refusedApartness = -1;
    double refusedOutline = -1;
    double wholeApartness = -1; // of the whole a cut refused as a part of it stands apart
    double mainBoxMatch = -1;   // that cut's bounds against the main object's box, and the best
    double boxMatch = -1;       // of the boxes scored at least 0.25 (intersection over union)
    double wholeOutline = -1;   // the strength of the edges the whole's outline runs on
    bool wholeSpans = false;    // the whole runs from one side of the central box to the other
    // Where the rules refused only for want of confirmation (no class, a box cut not the object
    // or not apart, a compact cut matching no box): GrabCut from the central box (the picture's
    // size), the signals a rule giving it would weigh (its share of its convex hull, of the
    // frame's border, how far it stands apart, its outline's edges over the picture's mean, the
    // seedings that find it, its coherence; its intersection over union with the box cut and
    // with the classical cut; its bounds against the boxes scored at least 0.25 and the share of
    // the main object's box they cover) and the check every answer passes that it fails (empty
    // where it passes).
    std::optional<cv::Mat> centre;
    double centreSolidity = -1, centreFrame = -1, centreApartness = -1, centreOutline = -1;
    int centreSupport = -1;
    bool centreCoherent = false;
    double centreBoxAgreement = -1, centreSearchAgreement = -1;
    double centreBoxMatch = -1, centreBoxCover = -1;
    std::string centreCheck;
    // The main object the detector boxed ("" where none) and its score, and the share of the
    // answer lying outside its box, as boxed and grown by a quarter of its size on each side.
    std::string mainClass;
    double mainScore = -1, outsideMainBox = -1, outsideGrownBox = -1;
    cv::Rect2d mainBox; // as shares of the picture's width and height
    // With the salient object network: its cut (on the refining copy), the share of the picture
    // it holds, the share of its marked pixels the map is unsure of, the share of the frame's
    // border it covers, and its intersection over union with the other rules' answer (-1 where
    // they gave none; where they refused, with the closer of the cut refused and GrabCut's from
    // the central box); `salientConfirmed`: the map gave the answer where the other rules refused.
    std::optional<cv::Mat> salient;
    std::optional<cv::Mat> salientMap; // the map itself (0...1, the refining copy's size)
    double salientShare = -1, salientDiffuse = -1, salientFrame = -1, salientAgreement = -1;
    bool salientConfirmed = false;
    // Where no refused cut was confirmed: the map's cut redrawn along the picture's edges (on the
    // refining copy; the picture's size in foregroundVerdict), its share of the picture, its
    // intersection over union with the map's cut, the strength of the edges its outline runs on
    // over the picture's mean, the share of the frame's border it covers, whether it is a band of
    // scenery across the frame; `salientRefinedGiven`: it is the answer.
    std::optional<cv::Mat> salientRefined;
    double refinedShare = -1, refinedAgreement = -1, refinedOutline = -1, refinedFrame = -1;
    double refinedBoxMatch = -1; // its bounds against the main object's box (intersection over union)
    bool refinedBand = false;
    bool salientRefinedGiven = false;
    // The rules' own answer where the redrawn cut took its place (the picture's size).
    std::optional<cv::Mat> replaced;
};
ForegroundVerdict foregroundVerdict(const QuilBitmap& image, const std::filesystem::path& packagedModels);

// What the foreground request would answer (the picture's size, 0/255) were the people the
// detector is sure of judged as any object; `leftToPeople` receives whether it is sure of one
// (nothing is decided where it is not).
std::optional<cv::Mat> foregroundBesidePeople(const QuilBitmap& image, const std::filesystem::path& packagedModels,
                                              bool* leftToPeople);

// A cut on the search copy as the foreground request gives it: refined on a larger copy and
// scaled to the picture (0/255, one band).
cv::Mat refinedCutout(const QuilBitmap& image, const cv::Mat& cut);

// `mask` (0/255, the picture's size) with the holes coloured like the ground round it opened: a
// pixel is ground-coloured when nearer the ground's mean colour than the share `like` of the
// ring of ground round the cut; `spread` receives how far 90 % of that ring lie from its mean.
cv::Mat groundHolesOpened(const QuilBitmap& image, const cv::Mat& mask, double like, double* spread);

// The share of `mask`'s outline (0/255, any size; seen on the refining copy) that runs where the
// picture's edges are weaker than `strength` times its mean gradient; with `lowestThird`, only
// the outline in the lowest third of the mask's bounds.
double weakOutlineShare(const QuilBitmap& image, const cv::Mat& mask, double strength, bool lowestThird);

// The share of `mask` (0/255, any size; seen on the refining copy) that GrabCut seeded from it
// alone gives back to the ground.
double givenBackShare(const QuilBitmap& image, const cv::Mat& mask);

} // namespace quilimage::detail
