#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilSubjectSegmenter.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace quilimage::detail {

// What an object detector made of the picture's people: whether it looked at all, whether it is
// sure of someone anywhere (a portrait filling the frame included), and the boxes (in the
// picture's pixels) of the people it scored at least `faintestPerson` that leave some ground round
// them, each with its score and whether the detector is sure of it. `alsoAnimal`: the detector
// also scored an animal fairly on the same box (a monkey is "a person" to it, and also a dog or a
// horse; a person rarely scores as much as an animal). A large box it scores nearly as much an
// animal as a person is no one's (a painted bust, a gorilla filling the frame).
struct DetectedPerson {
    cv::Rect2d box;
    bool alsoAnimal = false;
    bool sure = true;
    double score = 1;
    // Sure only where part of the picture was seen enlarged (see peopleTheDetectorSees).
    bool enlarged = false;
    // Sure only seen enlarged round a faint box of the whole picture, as a standing figure (see
    // peopleTheDetectorSees).
    bool seenClose = false;
};
struct DetectedPeople {
    static constexpr double faintestPerson = 0.15;
    bool looked = false;
    bool sureOfSomeone = false;
    std::vector<DetectedPerson> people;
    // The large boxes passed over as no one's (scored nearly as much an animal), kept for measuring
    // that rule on photo sets: the person request does not read them.
    std::vector<DetectedPerson> animalLike;
};

// What the packaged object detector in `folder` makes of the picture's people; that it did not
// look when the folder has no detector or the detector fails (logged). Where it is sure of nobody
// in the whole picture, it also looks at its corners enlarged; the people it is sure of only
// there are `enlarged`, and leave `sureOfSomeone` unset. Round the faint boxes of small people it
// also looks at a square enlarged; the standing figures it is sure of there are `seenClose`, and
// leave `sureOfSomeone` unset too.
DetectedPeople peopleTheDetectorSees(const std::filesystem::path& folder, const QuilBitmap& image);

// What the person request measured on a picture, for choosing its rules on photo sets: the
// signals it decides by and could decide by, and the mask it gives when they let it answer.
struct PersonEvidence {
    // Whether the mask came from the detector's boxes (else from the network's looks at the whole).
    bool fromBoxes = false;
    // Boxes path: sure boxes kept (marked enough), the least unsure share among them, the largest
    // share of a kept box the network marks.
    int keptSure = 0;
    double leastUnsure = 1;
    double mostMarkedOfBox = 0;
    // Whole-picture path: share the first look marks, the two looks' agreement, a face in them.
    double lookShare = 0;
    double lookAgreement = 0;
    bool faceInLooks = false;
    // The mask before the last decision (8-bit, the picture's size; empty when nothing is marked),
    // the share of the picture it covers, the share of it in skin colours, a face in it.
    cv::Mat mask;
    double maskShare = 0;
    double skinShare = 0;
    // How much finer than a pixel or two its grey tones change for their spread, where it shows no
    // colour (an engraving's hatching), else 0.
    double hatching = 0;
    bool faceInMask = false;
    // The face network's best score for a face in the mask (0 where it scores none there).
    double faceScoreInMask = 0;
    // The rule that refused the answer, empty where the request answers: "sureOfNobody" (the
    // detector looked and is sure of nobody, nor lets the looks decide), "unmarkedBoxes" (the
    // network marks too little of every sure box, or a box also taken for an animal shows no
    // face), "unsure", "skin", "hatched", "noFaceInLargeBox", "looksDisagree", "noFaceInLooks",
    // "nothingMarked". A person missed is traced to the stage that dropped them by it.
    const char* refusedBy = "";
};

// The packaged person segmentation network, converted to ONNX at build time: a square variant
// (256 x 256) and a landscape one (256 wide, 144 high), each taking RGB 0...1 and giving a
// 0...1 mask of the people it sees.
//
// Trained on pictures that hold a person, the network also marks a fruit, an animal or a town
// seen from the air when it fills the frame. What it marks on a person mostly stays when the
// picture is shown smaller inside a grey frame; what it marks on most other things vanishes. So
// the square network looks at the whole picture twice, filling its input and at 80 % of that
// size, and the two looks must agree. That still leaves animals (a kangaroo, a dog, a sheep), so
// the package's face detection network (192 x 192, faces near and far, turned or partly hidden)
// must find a face whose centre lies in what the looks marked; it is taught on faces held about
// upright, so where it finds none there it looks again at the picture turned a little either way
// (a head thrown back). The mask itself comes from a third run on the region round what the looks
// marked, with whichever variant's shape is closer to that region's, its unsure edge decided by
// the photo's colours as round the detector's boxes.
struct PersonNetwork {
    static constexpr const char* squareFile = "selfie-segmentation.onnx";
    static constexpr const char* landscapeFile = "selfie-segmentation-landscape.onnx";
    static constexpr const char* faceFile = "face-detection-full-range.onnx";

    // Whether `folder` holds the three converted networks.
    static bool presentIn(const std::filesystem::path& folder);
    // The people of the picture as a mask at its size (soft edge kept); nothing when the network
    // finds nobody. `detected`: what an object detector made of the picture. Where it is sure of
    // people with ground round them, the mask is the network's mask of the region round each box,
    // kept inside the box, for each sure box where it marks a fair share of it (neither the two
    // looks nor a face are asked for there: a group's looks disagree, turned faces are missed),
    // except that a box also taken for an animal, large enough for a face to show, needs a face;
    // and for each box it is less sure of that stands beside one of those at about its height and
    // that the network mostly marks and is not much wider than high (the faintest, those the
    // frame's side cuts, and those of the group standing nearer the camera, taller with their feet
    // lower, also need a face; the faintest one outside the boxes kept); and the
    // network must be sure of its marks on at least one sure box, which it is not on things taken
    // for people (a car's seat, pliers); where a sure box takes much of the frame, a face must
    // show in the mask (a violin, a nutcracker, a rose pass the rest). A box it is sure of only
    // seen enlarged also needs a face in what the network marks round it (a jellyfish, a rooster,
    // seed heads pass the rest); a standing figure it is sure of only seen close round a faint
    // box (people a few dozen pixels tall) is taken as a sure box is, without a face, which does
    // not show at that size. Where no box seen enlarged or close is kept, the request goes on as
    // where it is sure of nobody.
    // Where it looked and is sure of nobody, nobody is found, unless it scored
    // someone fairly and the two looks agree on a small share of the frame with a face in it
    // (people far off). Without it (or where its only sure people fill the frame) the two looks
    // and a face decide. Throws QuilImageCoreError::coreMLModelUnavailable
    // when a network cannot be read or run. Any thread: the networks are read per call.
    // `evidence`, when given, is filled as the rules are followed; every rule is then measured
    // even where an earlier one already decided.
    static std::optional<QuilSubjectMask> people(const std::filesystem::path& folder, const QuilBitmap& image,
                                                 const DetectedPeople& detected = {},
                                                 PersonEvidence* evidence = nullptr);
};

} // namespace quilimage::detail
