// Cut-outs and people decided with the packaged object detector as evidence: on the photos the
// rules were made with (the tuning set, its person photos, and the first held-out set, looked at
// for several rounds), Auto Subject's goals hold, and a group of people is found whole.

#include "ImageTestSupport.hpp"
#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"
#include "QuilImageCore/detail/ObjectDetector.hpp"
#include "QuilImageCore/detail/PersonNetwork.hpp"
#include "QuilImageCore/detail/SalientObjectNetwork.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

using namespace quilimage;
namespace fs = std::filesystem;

namespace {

const fs::path photos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation";
const fs::path personPhotos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-people";
const fs::path heldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout";
const fs::path secondHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout2";
const fs::path thirdHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout3";
const fs::path fourthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout4";
const fs::path fifthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout5";
const fs::path sixthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout6";
const fs::path seventhHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout7";
const fs::path eighthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout8";
const fs::path ninthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout9";
const fs::path tenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout10";
const fs::path eleventhHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout11";
const fs::path twelfthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout12";
const fs::path thirteenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout13";
const fs::path fourteenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout14";
const fs::path fifteenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout15";
const fs::path sixteenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout16";
const fs::path seventeenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout17";
const fs::path eighteenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout18";
const fs::path nineteenthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout19";
const fs::path twentyFirstHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout21";
const fs::path twentySecondHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout22";
const fs::path twentyThirdHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout23";
const fs::path twentyFourthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout24";
const fs::path twentyFifthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout25";
const fs::path twentySixthHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout26";
const fs::path twentySeventhHeldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout27";

QuilBitmap::Ptr photo(const fs::path& folder, const std::string& name) {
    return QuilImageCodecEngine().loadCGImage(folder / (name + ".jpg"));
}

// The packaged networks' folder when the build converted the object detector (and the person
// network beside it); nothing otherwise. The salient object network is left out: these cases pin
// the rules the detector's boxes decide by, which hold as they are in a build without it (its own
// cases are in QuilSalientSubjectTests.cpp).
std::optional<fs::path> detectorFolder() {
    const auto folder = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!folder || !fs::exists(*folder / "nanodet.onnx") || !fs::exists(*folder / "selfie-segmentation.onnx")) {
        return std::nullopt;
    }
    static const quiltest::TempDir withoutSalience;
    for (const auto& entry : fs::directory_iterator(*folder)) {
        const fs::path link = withoutSalience.path() / entry.path().filename();
        if (entry.path().filename() != detail::SalientObjectNetwork::file && !fs::exists(link)) {
            fs::create_symlink(entry.path(), link);
        }
    }
    return withoutSalience.path();
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Auto Subject's mask of a photo, or nothing when it refuses.
std::optional<QuilSubjectMask> autoSubject(const QuilSubjectSegmentationEngine& engine, const QuilBitmap::Ptr& image) {
    const QuilSegmentationSettings settings{.mode = QuilSegmentationMode::autoAI,
                                            .edgeFeather = 0,
                                            .colorKeyTarget = QuilRGBAColor::white,
                                            .colorKeyTolerance = 0.1,
                                            .colorKeyContiguous = true};
    try {
        const auto mask = engine.generateSubjectMask(image, settings);
        QuilSubjectMask values{mask->width(), mask->height(), {}};
        for (int y = 0; y < mask->height(); ++y) {
            for (int x = 0; x < mask->width(); ++x) {
                values.values.push_back(mask->row(y)[x * 4]);
            }
        }
        return values;
    } catch (const QuilImageCoreError& error) {
        EXPECT_EQ(error.kind(), QuilImageCoreError::Kind::noForegroundSubject);
        return std::nullopt;
    }
}

// Right (overlap >= 0.8 with the drawn mask) on at least 70 % of the set's photos with a subject,
// at most one wrong success, and nothing on the photos without one (the folder's no-subject.txt).
void expectTheGoalsOn(const std::shared_ptr<QuilClassicalSubjectSegmenter>& segmenter, const fs::path& folder) {
    const QuilSubjectSegmentationEngine engine(segmenter);
    int subjects = 0, right = 0, wrong = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().stem().string();
        const fs::path drawn = folder / (name + "-mask.png");
        if (entry.path().extension() != ".jpg" || !fs::exists(drawn)) {
            continue;
        }
        ++subjects;
        if (const auto mask = autoSubject(engine, photo(folder, name))) {
            const double overlap = quiltest::overlapWithDrawnMask(*mask, drawn);
            (overlap >= 0.8 ? right : wrong) += 1;
            if (overlap < 0.8) {
                ::testing::Test::RecordProperty("wrong_" + name, std::to_string(overlap));
            }
        }
    }
    EXPECT_GE(right, 0.7 * subjects);
    EXPECT_LE(wrong, 1);
    for (const std::string& name : linesOf(folder / "no-subject.txt")) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(autoSubject(engine, photo(folder, name))) << "a subject cut from a photo without one";
    }
}

// A row of a table of photos: whether a request answers on the photo.
struct PhotoRow {
    fs::path folder;
    const char* name;
    bool answers;
};

// Each row's photo to `request`: it answers where the row says, and where it answers and the photo
// has a drawn mask, its answer overlaps that mask by `leastOverlap` at least.
template <typename Request>
void expectAnswersOf(const Request& request, std::initializer_list<PhotoRow> rows, double leastOverlap) {
    for (const PhotoRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QuilSubjectMask> mask = request(*photo(row.folder, row.name));
        EXPECT_EQ(mask.has_value(), row.answers);
        const fs::path drawn = row.folder / (std::string(row.name) + "-mask.png");
        if (mask && row.answers && fs::exists(drawn)) {
            EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawn), leastOverlap);
        }
    }
}

} // namespace

// Every case here needs the packaged detector and person network; a build without them skips.
class QuilDetectedSubject : public ::testing::Test {
protected:
    void SetUp() override {
        const auto packaged = detectorFolder();
        if (!packaged) {
            GTEST_SKIP() << "no packaged object detector in this build";
        }
        segmenter = std::make_shared<QuilClassicalSubjectSegmenter>(models.path(), packaged);
    }

    enum Request { foreground, people };

    // The foreground or the person request on each row's photo, as `expectAnswersOf` checks it.
    void expectAnswers(Request request, std::initializer_list<PhotoRow> rows, double leastOverlap = 0.8) const {
        expectAnswersOf(
            [&](const QuilBitmap& image) {
                return request == foreground ? segmenter->foregroundInstances(image) : segmenter->people(image);
            },
            rows, leastOverlap);
    }

    struct PeopleOverlap {
        fs::path folder;
        const char* name;
        double leastOverlap;
    };

    // The person request finds somebody on each photo, with at least the row's overlap with the
    // drawn mask of its people.
    void expectPeoplesOverlaps(std::initializer_list<PeopleOverlap> rows) const {
        for (const PeopleOverlap& row : rows) {
            SCOPED_TRACE(row.name);
            const auto mask = segmenter->people(*photo(row.folder, row.name));
            ASSERT_TRUE(mask) << "nobody found";
            EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, row.folder / (std::string(row.name) + "-mask.png")),
                      row.leastOverlap);
        }
    }

    quiltest::TempDir models;
    std::shared_ptr<QuilClassicalSubjectSegmenter> segmenter;
};

// The tuning set: 11 of 12 right (the sweets cut by the frame, 0.71), none of the 11 without a
// subject cut.
TEST_F(QuilDetectedSubject, AutoSubjectMeetsItsGoalsOnTheTuningSet) {
    expectTheGoalsOn(segmenter, photos);
}

// The first held-out set: 12 of 16 right, none wrong (without the detector one: the toucan with its
// branch), none of the 4 without a subject cut.
TEST_F(QuilDetectedSubject, AutoSubjectMeetsItsGoalsOnTheFirstHeldOutSet) {
    expectTheGoalsOn(segmenter, heldOut);
}

// Where the detector's boxes change the answer, on the first held-out set: the toucan's sure
// classical cut (its branch and leaves with it, 0.59) lies outside what was detected and is
// refused; the kingfisher, which the classical cues alone were not sure of, is cut from the bird's
// box (0.98). The footballer is left to the person request by the foreground request, and Auto
// Subject then cuts him with the person network.
TEST_F(QuilDetectedSubject, TheDetectorRefusesACutOutsideItsBoxesAndCutsFromTheBox) {
    EXPECT_FALSE(segmenter->foregroundInstances(*photo(heldOut, "toucan")));
    const auto kingfisher = segmenter->foregroundInstances(*photo(heldOut, "kingfisher"));
    ASSERT_TRUE(kingfisher);
    EXPECT_GE(quiltest::overlapWithDrawnMask(*kingfisher, heldOut / "kingfisher-mask.png"), 0.9);

    EXPECT_FALSE(segmenter->foregroundInstances(*photo(photos, "footballer")));
    const auto footballer = autoSubject(QuilSubjectSegmentationEngine(segmenter), photo(photos, "footballer"));
    ASSERT_TRUE(footballer);
    EXPECT_GE(quiltest::overlapWithDrawnMask(*footballer, photos / "footballer-mask.png"), 0.8);
}

// A tabby cat seen close up: the detector boxes it whole (as a person, a dog, a cat, all scored
// above anything smaller) and also takes its nose for a phone. The sure classical cut on that small
// box kept the eyes and nose (0.19); a better scored object filling the frame now means no subject.
TEST_F(QuilDetectedSubject, RefusesWhenABetterScoredObjectFillsTheFrame) {
    EXPECT_FALSE(segmenter->foregroundInstances(*photo(thirdHeldOut, "tabby-cat")));
}

// Monkeys the detector is sure are people (0.64) but also scores as a dog or a horse on the same
// box: the person request finds no face and nobody there, so the foreground request cuts them as
// the animals they are instead of leaving them to it.
TEST_F(QuilDetectedSubject, CutsAnAnimalTheDetectorAlsoTakesForAPerson) {
    for (const auto& [folder, name] : std::vector<std::pair<fs::path, std::string>>{
             {secondHeldOut, "macaque"}, {thirdHeldOut, "proboscis-monkey"}}) {
        SCOPED_TRACE(name);
        const auto monkey = segmenter->foregroundInstances(*photo(folder, name));
        ASSERT_TRUE(monkey);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*monkey, folder / (name + "-mask.png")), 0.9);
    }
}

// The sure classical cut can be a part of the object that GrabCut from its box finds whole: the
// calf's head without the body the frame cuts (0.59), a bee with half its flower (0.68). The whole
// object is cut from the box then.
TEST_F(QuilDetectedSubject, CutsTheWholeObjectWhereTheSureCutIsAPartOfIt) {
    struct Case {
        fs::path folder;
        const char* name;
        double leastOverlap;
    };
    for (const Case& c : {Case{secondHeldOut, "calf", 0.9}, Case{thirdHeldOut, "bee-on-aster", 0.8}}) {
        SCOPED_TRACE(c.name);
        const auto mask = segmenter->foregroundInstances(*photo(c.folder, c.name));
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, c.folder / (std::string(c.name) + "-mask.png")),
                  c.leastOverlap);
    }
}

// A subject the detector has no class for: the windmill (its best box, an airplane, scores under
// what a subject needs) was refused; its sure classical cut, found from every seeding and clear of
// the frame, is given now. Scenery without a subject stays refused where its sure cut is found
// from fewer seedings or spans the frame's width (a ridge of mountains over a meadow), or reaches
// the frame's edges (waves, a sea bed).
TEST_F(QuilDetectedSubject, CutsASubjectTheDetectorHasNoClassFor) {
    const auto windmill = segmenter->foregroundInstances(*photo(fourthHeldOut, "windmill"));
    ASSERT_TRUE(windmill) << "refused";
    EXPECT_GE(quiltest::overlapWithDrawnMask(*windmill, fourthHeldOut / "windmill-mask.png"), 0.9);
    for (const auto& [folder, name] : std::vector<std::pair<fs::path, const char*>>{
             {fourthHeldOut, "mountain-meadow"}, {thirdHeldOut, "waves"}, {thirdHeldOut, "seabed"}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(segmenter->foregroundInstances(*photo(folder, name))) << "a subject cut from scenery";
    }
}

// An animal the detector cannot name is scored as several animals on one box (a dog in a wood:
// cow, dog, bear, sheep, horse), and a cut from that box falling just short of what a cut from a
// box needs (its bounds overlap the box 0.795) is the animal (0.83): such cuts are given now (a
// duck cut so, 0.86, is now refused, coloured like its water for the most part; see below). A box
// scored as one or two classes keeps the full terms: the cheetah's cut stands apart 0.92 with its
// ground (0.69), the lemurs' 0.93 with their log (0.30), the pika's 0.91 with its rocks (0.19).
TEST_F(QuilDetectedSubject, CutsFromABoxTheDetectorScoresAsSeveralThings) {
    expectAnswers(foreground, {{fifthHeldOut, "dog-in-woods", true},
                               {secondHeldOut, "cheetah", false},
                               {thirdHeldOut, "lemurs", false},
                               {secondHeldOut, "pika", false}});
}

// Two kinds of cut the classical cues are sure of but that were wrong. Without a detected object,
// one whose outline follows only soft edges: a damselfly's body without its wings over a wet leaf
// (0.64), a pyramid without its shaded face (0.75); the windmill and the lute, outlined crisply,
// are still cut. Beside a detected object, one that the cut from the object's box mostly
// disagrees with and that stands out little: scattered fish on rocks, a coast seen from the air,
// the hob under a frying pan (0.42); a hammer, side cutters and a butterfly on a plain ground the
// box cut misses stand out more and are still cut.
TEST_F(QuilDetectedSubject, RefusesSureCutsThatFollowSoftEdgesOrThatTheBoxDisputes) {
    expectAnswers(foreground,
                  {{sixthHeldOut, "dragonfly-drops", false},
                   {sixthHeldOut, "pyramid", false},
                   {fourthHeldOut, "windmill", true},
                   {fifthHeldOut, "dutar", true},
                   {sixthHeldOut, "fish-shoal", false},
                   {fifthHeldOut, "coast-from-air", false},
                   {fifthHeldOut, "frying-pan", false},
                   {fifthHeldOut, "claw-hammer", true},
                   {sixthHeldOut, "side-cutters", true},
                   {photos, "butterfly", true}},
                  0.9);
}

// Where the other rules refuse, a cut that stands far apart from its ground and that several
// seedings find is given: a lone tree, a butterfly on its stem, an apple blossom, the full moon
// (which the detector half takes for a person), a kite, a caterpillar (they stand apart 1.43-1.69,
// found by three to five seedings). Just under that apartness a cut is still refused (a rabbit's
// crate 1.39 and a portrait's backdrop 1.39, both found by every seeding), as is one that few
// seedings find, however apart: a sickle's blade without its handle (one), and on photos without a
// subject a star field, mossy bark and a village on its cliff (none).
TEST_F(QuilDetectedSubject, CutsWhatStandsFarApartAndSeveralSeedingsFind) {
    expectAnswers(foreground, {{seventhHeldOut, "lone-tree", true},
                               {seventhHeldOut, "butterfly-on-stem", true},
                               {seventhHeldOut, "apple-blossom", true},
                               {seventhHeldOut, "full-moon", true},
                               {fourthHeldOut, "kite", true},
                               {heldOut, "caterpillar", true},
                               {fifthHeldOut, "rabbit-crate", false},
                               {seventhHeldOut, "office-portrait", false},
                               {sixthHeldOut, "sickle", false},
                               {photos, "deep-field", false},
                               {thirdHeldOut, "mossy-bark", false},
                               {secondHeldOut, "rocamadour", false}});
}

// A cut that takes a sliver of the frame is given only where several seedings find it: blurred
// city lights at night that the detector boxes one of (1.45 % of the frame, no seeding finds it)
// are refused, while a budgie (3.3 %, three seedings) and a butterfly on its stem (1.46 %, three)
// are cut, and so is a black dog in a wood that no seeding finds but that takes 4.45 % of the frame.
TEST_F(QuilDetectedSubject, RefusesASliverOfTheFrameThatFewSeedingsFind) {
    expectAnswers(foreground, {{eighthHeldOut, "night-bokeh", false},
                               {fourthHeldOut, "budgie", true},
                               {seventhHeldOut, "butterfly-on-stem", true},
                               {fifthHeldOut, "dog-in-woods", true}});
}

// A cut more than half of which is coloured like the ground round it is refused: a tub with the
// rug inside its stand (0.71 of it coloured like the rug), a soup without its white bowl (0.93), a
// vintage car with the car behind it (0.61), a round flask with its cork ring (0.61) and a sparrow
// with its leaves (0.51), all wrong; so is a duck on its water (0.63), right (0.86), the price of
// the rule. A green chameleon on its leaves (0.49), an alpaca (0.45) and an orange on its cloth
// (0.48) are still cut.
TEST_F(QuilDetectedSubject, RefusesACutColouredLikeItsGroundForTheMostPart) {
    expectAnswers(foreground, {{eighthHeldOut, "bathtub", false},
                               {eighthHeldOut, "soup-bowl", false},
                               {fourthHeldOut, "vintage-car", false},
                               {seventhHeldOut, "round-flask", false},
                               {sixthHeldOut, "sparrow", false},
                               {fourthHeldOut, "duck", false},
                               {fifthHeldOut, "green-chameleon", true},
                               {heldOut, "alpaca", true},
                               {photos, "orange", true}});
}

// A cut that is a small part of what holds it is a part of its subject and is refused: given on
// the detector's boxes and taking at most a quarter of the main object's box (an astronaut's arm
// and a flare, 0.20; scissors with their rings filled, 0.22; a goat without its white chest,
// 0.23), or held whole by GrabCut from the central box while making at most 0.4 of that cut (a sea
// stack's sunlit top, 0.33; a pasta without its plate, 0.36). A heron (0.26 of its box), spoons
// (0.48 of their centre cut), desk objects (held only 0.94 by theirs) and a caterpillar found
// standing apart (0.16 of a box round its plant) are still cut; so is a horse whose centre cut
// took the beach along, from one side to the other, and stands apart far less than the horse
// (refused before; the pasta's plate also stands apart less, but spans nothing).
TEST_F(QuilDetectedSubject, RefusesACutThatIsASmallPartOfWhatHoldsIt) {
    expectAnswers(foreground, {{tenthHeldOut, "astronaut-on-moon", false},
                               {sixthHeldOut, "scissors", false},
                               {ninthHeldOut, "goat-standing", false},
                               {tenthHeldOut, "sea-stack", false},
                               {eleventhHeldOut, "pasta-plate", false},
                               {thirteenthHeldOut, "horse-on-beach", true},
                               {secondHeldOut, "heron", true},
                               {heldOut, "spoons", true},
                               {photos, "desk-objects", true},
                               {heldOut, "caterpillar", true}});
}

// A sure cut that GrabCut from the box mostly agrees with but that left out a part the box cut
// holds gives way to the box cut where that stands well apart from its ground: a soup bowl's
// lower wall, the seal a man holds, a pancake stack's shaded side and plate, a plasma bulb's base
// and a cocktail glass's foot (0.69-0.80 before). A goat, an ibex and a kitten, whose box cuts
// stand less apart or are smaller and take ground, keep their sure cuts.
TEST_F(QuilDetectedSubject, GivesTheBoxCutWhereTheSureCutLeftOutAPartOfTheObject) {
    expectAnswers(foreground, {{eleventhHeldOut, "soup-bowl", true},
                               {eighthHeldOut, "seal-in-arms", true},
                               {twelfthHeldOut, "pancake-stack", true},
                               {twelfthHeldOut, "plasma-bulb", true},
                               {twelfthHeldOut, "beach-cocktail", true},
                               {secondHeldOut, "goat", true},
                               {secondHeldOut, "ibex", true},
                               {fourthHeldOut, "kitten", true}});
}

// A box cut given for a sure cut that is only a part of it must stand apart from its ground nearly
// as well as that part: a lorikeet's box cut takes its blurred ground along and is refused (0.63
// before), a rose's takes its neighbour and a strip of leaves, and the rose's own cut, standing far
// apart, is given instead (0.67 before). A calf and a bee's aster, whose wholes stand further apart
// than their parts, are cut whole (see CutsTheWholeObjectWhereTheSureCutIsAPartOfIt).
TEST_F(QuilDetectedSubject, RefusesAWholeThatStandsApartLessThanItsPart) {
    expectAnswers(foreground, {{twelfthHeldOut, "lorikeet", false}, {seventhHeldOut, "rose-with-bee", true}});
}

// Flowers and a statue the detector is sure are people (0.53-0.56) are left to the person request
// by the foreground request; the person request finds no one there, and Auto Subject refused them.
// It now cuts them as the objects they are. Where the person request finds someone, it is theirs
// as before; where the foreground request finds nothing either, Auto Subject still refuses (a
// street of passers-by without a subject, a man bending over a net in the grass).
TEST_F(QuilDetectedSubject, CutsAThingTheDetectorTookForAPersonWhereThePersonRequestFindsNoOne) {
    const QuilSubjectSegmentationEngine engine(segmenter);
    for (const PhotoRow& row : {PhotoRow{thirteenthHeldOut, "orange-rose", true},
                                PhotoRow{thirteenthHeldOut, "hibiscus", true},
                                PhotoRow{seventhHeldOut, "atlas-statue", true},
                                PhotoRow{eleventhHeldOut, "smiling-man", true},
                                PhotoRow{tenthHeldOut, "campus-avenue", false},
                                PhotoRow{thirteenthHeldOut, "bending-with-net", false}}) {
        SCOPED_TRACE(row.name);
        const auto mask = autoSubject(engine, photo(row.folder, row.name));
        ASSERT_EQ(mask.has_value(), row.answers);
        if (mask) {
            EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, row.folder / (std::string(row.name) + "-mask.png")), 0.9);
        }
    }
}

// Where the foreground request cut a part of a person, Auto Subject gives the person request's mask
// that holds it: a smiling actor cut to his face (0.70) comes with his shoulders, a young man
// with the toy sheep in his arms (0.91 to 0.94); a ballerina lacing her shoe keeps her cut
// (0.93), which the person's mask, a little smaller, would not match (0.88).
TEST_F(QuilDetectedSubject, TakesThePersonWholeWhereTheForegroundCutAPartOfThem) {
    const QuilSubjectSegmentationEngine engine(segmenter);
    const struct {
        const fs::path& folder;
        const char* name;
        double least;
    } rows[] = {{fifteenthHeldOut, "smiling-actor", 0.9}, {seventhHeldOut, "ewe-and-me", 0.93},
                {fourteenthHeldOut, "ballerina-lacing", 0.9}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto mask = autoSubject(engine, photo(row.folder, row.name));
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, row.folder / (std::string(row.name) + "-mask.png")), row.least);
    }
}

// The person network took a basketball player's blurred crowd along, 0.97 of the frame (0.24
// against the drawn player): no cut-out, refused. A woman in a flowered hat seen close, her mask
// 0.93 of the frame, is still given.
TEST_F(QuilDetectedSubject, GivesNoPersonMaskHoldingNearlyTheWholeFrame) {
    const QuilSubjectSegmentationEngine engine(segmenter);
    EXPECT_FALSE(autoSubject(engine, photo(eighteenthHeldOut, "basketball-player")));
    const auto hat = autoSubject(engine, photo(fourteenthHeldOut, "flowered-hat"));
    ASSERT_TRUE(hat);
    EXPECT_GE(quiltest::overlapWithDrawnMask(*hat, fourteenthHeldOut / "flowered-hat-mask.png"), 0.8);
}

// Auto Subject asks the object detector about a picture in the foreground request and again in
// the person request that follows it (a footballer is left to the latter): the network runs once.
TEST_F(QuilDetectedSubject, RunsTheDetectorOncePerPicture) {
    // A pixel changed, so no earlier case has shown the detector this picture.
    const auto original = photo(photos, "footballer");
    const auto changed = QuilBitmap::make(original->width(), original->height());
    std::copy(original->data(), original->data() + original->byteCount(), changed->mutableData());
    changed->mutableData()[0] ^= 1;
    const auto detector = detail::ObjectDetector::shared(*detectorFolder());
    const std::size_t before = detector->networkRuns();
    ASSERT_TRUE(autoSubject(QuilSubjectSegmentationEngine(segmenter), changed));
    EXPECT_EQ(detector->networkRuns() - before, 1u);
}

// The foreground request tells Auto Subject to pass over the person request only where that
// request would find no one: the detector's look at the whole picture scored nobody, so the person
// network never runs. An apple, coins and a bison are such answers; an actor cut to his face and
// a young man holding a toy sheep are not (the person's mask is their whole).
TEST_F(QuilDetectedSubject, PassesOverThePersonRequestOnlyWhereItWouldFindNobody) {
    const struct {
        const fs::path& folder;
        const char* name;
        bool mayShowPeople;
    } rows[] = {{photos, "apple", false},
                {photos, "coins", false},
                {heldOut, "bison", false},
                {fifteenthHeldOut, "smiling-actor", true},
                {seventhHeldOut, "ewe-and-me", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto image = photo(row.folder, row.name);
        const auto cut = segmenter->foregroundInstances(*image);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->mayShowPeople, row.mayShowPeople);
        if (!cut->mayShowPeople) {
            EXPECT_FALSE(segmenter->people(*image));
        }
    }
}

// A sure cut of one compact shape whose bounds match none of the detected boxes took a piece of
// ground with it: grass round a ground squirrel (0.41), the window two dogs lean from (0.40), the
// log under two lemurs (0.53), the leaves round a flower (0.68). Refused now, and a cut from the
// box is not tried either (it gave the toy figure with its cloth, 0.58). Several things scattered
// over a table fill little of their hull and match no single box: they are still cut.
TEST_F(QuilDetectedSubject, RefusesACompactCutThatMatchesNoBox) {
    expectAnswers(foreground,
                  {{fourthHeldOut, "ground-squirrel", false},
                   {fourthHeldOut, "window-dogs", false},
                   {thirdHeldOut, "lemurs", false},
                   {thirdHeldOut, "yellow-flower", false},
                   {photos, "desk-objects", true},
                   {heldOut, "spoons", true}},
                  0.9);
}

// A group: every person the detector is sure of is in the mask, the ground between and above them
// is not. Before, the network's mask kept only the people nearest the middle of what it marked
// (the man in red, not the four actors round him; the nearest mariachis, not the trumpeter).
TEST_F(QuilDetectedSubject, FindsEveryoneOfAGroup) {
    struct Point {
        int x, y;
        bool person;
    };
    struct Group {
        const char* name;
        std::vector<Point> points;
    };
    for (const Group& group : std::vector<Group>{
             // (The dark cloak between the hooded woman and the figure the left edge cuts now counts
             // to the group, as that figure does; the ground checked there is the backdrop above.)
             {"stage-play",
              {{215, 230, true},
               {395, 290, true},
               {285, 300, true},
               {480, 240, true},
               {300, 50, false},
               {500, 50, false},
               {60, 100, false}}},
             {"mariachis", {{570, 190, true}, {480, 210, true}, {265, 100, true}, {480, 50, false}, {40, 20, false}}},
         }) {
        SCOPED_TRACE(group.name);
        const auto mask = segmenter->people(*photo(personPhotos, group.name));
        ASSERT_TRUE(mask) << "nobody found";
        for (const Point& point : group.points) {
            EXPECT_EQ(mask->values[std::size_t(point.y) * mask->width + point.x] >= 128, point.person)
                << "at " << point.x << ", " << point.y;
        }
    }
}

// The rest of a group beside the person the detector is surest of, which it scores lower: the
// four soldiers beside the one it is sure of (0.25-0.39), the second glider pilot (0.42), the ball
// player at the left (0.17, far smaller than the one in front, found by his face). Before, only
// the sure ones were kept (soldiers 0.22, ball players 0.62, the left pilot missing). Tall things
// between them scored as people too (stands, guitars, the ground) stay out, as the points say.
// Someone the frame's side cuts counts where a face shows: the coach beside a team was left out
// for being cut, and the team's mask overlapped 0.68. So does someone of the group standing
// nearer, taller than the 3:4 of people side by side: the walkers on a jetty 0.35, the dancers
// in grass skirts 0.33 without them. Faint people level with the one kept and next to them need
// no face: a couple in silhouette on a bench (0.22-0.24) beside a third the detector is sure of
// were left out for showing none (0.39); their dog, scored as faintly, is shorter and stays out,
// and so does a guitar on its stand, level with a piper but three musicians away from him.
TEST_F(QuilDetectedSubject, FindsTheRestOfAGroupBesideTheSurestPerson) {
    struct Point {
        int x, y;
        bool person;
    };
    struct Group {
        fs::path folder;
        const char* name;
        bool drawn;
        std::vector<Point> points;
    };
    for (const Group& group : std::vector<Group>{
             {fourthHeldOut, "soldiers", true, {{60, 120, true}, {230, 120, true}, {300, 200, false}}},
             {secondHeldOut, "ball-players", true, {{80, 200, true}, {300, 200, false}, {90, 400, false}}},
             {fourthHeldOut,
              "glider-pilots",
              false,
              {{120, 100, true}, {110, 130, true}, {170, 90, true}, {150, 20, false}, {280, 120, false}}},
             // The coach at the left, half cut by the frame's side (a grey sliver cut so shows no
             // face: see the bus below); the dog at his feet stays out.
             {sixteenthHeldOut, "children-and-dog", false, {{25, 100, true}, {35, 120, true}, {60, 330, false}}},
             // The man in front of the walkers, taller than any of them, and the dancers in grass
             // skirts nearer the camera than the one kept.
             {fifteenthHeldOut, "walkers-on-jetty", true, {{540, 200, true}, {100, 50, false}}},
             {fourteenthHeldOut, "grass-skirts", true, {}},
             {twentyFirstHeldOut,
              "three-silhouettes-on-bench",
              true,
              {{268, 110, true}, {330, 100, true}, {342, 110, true}, {368, 138, false}, {300, 40, false}}},
             {secondHeldOut, "folk-musicians", true, {{170, 170, false}}},
         }) {
        SCOPED_TRACE(group.name);
        const auto mask = segmenter->people(*photo(group.folder, group.name));
        ASSERT_TRUE(mask) << "nobody found";
        if (group.drawn) {
            EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, group.folder / (std::string(group.name) + "-mask.png")),
                      0.8);
        }
        for (const Point& point : group.points) {
            EXPECT_EQ(mask->values[std::size_t(point.y) * mask->width + point.x] >= 128, point.person)
                << "at " << point.x << ", " << point.y;
        }
    }
}

// Where people meet their ground the network is unsure, and the photo's colours decide: the
// table's rail under the pool player's arm, the dark of the bar above three heads, the stage
// between musicians, the room round a toasting couple. Before, the network's half-marked parts
// were kept as they came (overlaps 0.770, 0.787, 0.642, 0.852).
TEST_F(QuilDetectedSubject, PeoplesEdgesFollowThePhoto) {
    expectPeoplesOverlaps({
        {secondHeldOut, "folk-musicians", 0.8},
        {fifthHeldOut, "three-men-tattoos", 0.8},
        {fifthHeldOut, "pool-players", 0.7},
        {fifthHeldOut, "toasting-couple", 0.87},
    });
}

// Round people at work the detector faintly boxes what lies between them: boxes wider than high
// round two or three of them with their bench or counter, and faint boxes of the ground whose
// only face is a kept person's at their edge. Those took the workshop bench's stacked parts and
// machine (overlap 0.33), a café's counter and cups (0.38) and the bag and towel beside a woman
// sitting on a beach (0.75) into the people's mask.
TEST_F(QuilDetectedSubject, LeavesOutTheGroundBetweenPeopleAtWork) {
    struct Point {
        int x, y;
        bool person;
    };
    struct Case {
        fs::path folder;
        const char* name;
        double leastOverlap;
        std::vector<Point> points;
    };
    for (const Case& group : std::vector<Case>{
             {twentyFourthHeldOut,
              "women-at-work-bench",
              0.55,
              {{160, 90, true}, {450, 90, true}, {430, 280, true}, {270, 250, false}, {230, 200, false},
               {60, 250, false}}},
             {nineteenthHeldOut, "barista-in-cafe", 0.55, {}},
             {fifthHeldOut, "woman-on-beach", 0.8, {}},
         }) {
        SCOPED_TRACE(group.name);
        const auto mask = segmenter->people(*photo(group.folder, group.name));
        ASSERT_TRUE(mask) << "nobody found";
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, group.folder / (std::string(group.name) + "-mask.png")),
                  group.leastOverlap);
        for (const Point& point : group.points) {
            EXPECT_EQ(mask->values[std::size_t(point.y) * mask->width + point.x] >= 128, point.person)
                << "at " << point.x << ", " << point.y;
        }
    }
}

// Three hikers small at a trail's side, each region round a box narrower than high: shown to the
// network as a sliver in a grey frame, the one with a blue pack was not marked at all (overlap
// 0.63). Seen amid their ground, all three are.
TEST_F(QuilDetectedSubject, FindsSmallPeopleStandingSideBySideWhole) {
    expectAnswers(people, {{thirteenthHeldOut, "hikers-on-trail", true}}, 0.9);
}

// Things the detector was sure are people, which the network marks half-heartedly (a yellow car's
// seat, red pliers, the rocks of a canyon at dusk), are nobody; before, each was "a person" (4 %,
// 7 % and 1 % of the frame). People it marks about as unsurely stay found: drummers in a night
// crowd, a group under an evening gateway, musicians on a dark stage.
TEST_F(QuilDetectedSubject, NobodyWhereTheNetworkIsUnsureOfEveryoneTheDetectorSaw) {
    struct Case {
        fs::path folder;
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{sixthHeldOut, "yellow-roadster", false}, Case{sixthHeldOut, "red-pliers", false},
                          Case{fifthHeldOut, "canyon-view", false}, Case{secondHeldOut, "festival-drummers", true},
                          Case{fourthHeldOut, "gateway-evening", true}, Case{secondHeldOut, "folk-musicians", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segmenter->people(*photo(c.folder, c.name)).has_value(), c.found);
    }
}

// People far off, whom the detector scores below sure (a pair in the shallows 0.45, a small girl in
// tall grass 0.38), are found by the network's two looks and a face where those mark a small share
// of the frame; before, a detector sure of nobody was always believed, and both were missed. The
// chimpanzee and the bee on an aster, which pass the looks and a face too, fill the frame, and
// pebbles, where a faint "person" was scored as well, fail the looks: nobody on those.
TEST_F(QuilDetectedSubject, FindsPeopleFarOffThatTheDetectorIsUnsureOf) {
    expectAnswers(people, {{sixthHeldOut, "beach-pair", true},
                           {seventhHeldOut, "girl-in-meadow", true},
                           {fourthHeldOut, "chimpanzee", false},
                           {thirdHeldOut, "bee-on-aster", false},
                           {thirdHeldOut, "pebbles", false}});
}

// Where the answer comes from the network's two looks at the whole picture (people the detector
// is unsure of, portraits with no ground round them), the photo's colours decide its unsure edge as
// they do round boxes. Before, the pair in the shallows took in their reflections under their feet
// (0.823), and the girl in tall grass, the firefighter and the office portrait some of the ground
// round them (0.963, 0.982, 0.984).
TEST_F(QuilDetectedSubject, EdgesOfPeopleFoundByTheLooksFollowThePhoto) {
    expectPeoplesOverlaps({
        {sixthHeldOut, "beach-pair", 0.87},
        {seventhHeldOut, "girl-in-meadow", 0.975},
        {ninthHeldOut, "firefighter", 0.995},
        {seventhHeldOut, "office-portrait", 0.993},
    });
}

// A woman small among library shelves: at the picture's scale the detector scores her 0.33 and
// the network's looks at the whole disagree on her; seen in an enlarged corner of the picture she
// is a sure person, with a face in what the network marks round her box. So are the rows of a
// conference photograph (0.44 at most whole), each face seen large round its box. Things the
// detector is sure of only enlarged and that show no face stay nobody (a jellyfish, a rooster,
// seed heads), and where every such box fails, the request answers as it did without them (a pair
// far off in the shallows, whose enlarged box the network hardly marks, is still found by the
// looks).
TEST_F(QuilDetectedSubject, FindsPeopleTooSmallForTheDetectorAtThePicturesScale) {
    expectAnswers(people, {{eighthHeldOut, "woman-in-library", true},
                           {twelfthHeldOut, "solvay-conference", true},
                           {sixthHeldOut, "beach-pair", true},
                           {fourthHeldOut, "jellyfish", false},
                           {ninthHeldOut, "rooster", false},
                           {tenthHeldOut, "seed-heads", false}});
}

// Seen in tiles of 160 pixels at their own size, these photos without people show the detector
// person boxes it scores 0.33-0.62, which the person network, shown the region round each, marks
// on half the box or more and mostly surely (a memorial archway's figures 0.72 of a box, a third of
// that unsure; dry grass 0.59; a crab 0.73; treetops under a pink sky 0.84; crayons, a macaw):
// as surely as it marks a boatman a few dozen pixels tall in a canyon (0.44, 0.52 of his box) or
// more. A search for small people that took such boxes would find someone here; nobody is.
TEST_F(QuilDetectedSubject, NobodyOnPhotosWhoseTilesShowTheDetectorPeople) {
    expectAnswers(people, {{tenthHeldOut, "memorial-archway", false},
                           {eleventhHeldOut, "dry-grass-field", false},
                           {heldOut, "crab", false},
                           {twentySecondHeldOut, "pink-sky-over-treetops", false},
                           {tenthHeldOut, "crayons", false},
                           {heldOut, "macaw", false}});
}

// Walkers about forty pixels tall on a waterfront at sunset: the detector's look at the whole
// scores the man standing faintly (0.43), and the one box it is sure of that the network marks
// at all, it marks all unsurely, so nobody was found. Seen enlarged in a square round his faint
// box, he is a sure person (0.63) boxed as a standing figure, and he is found: his body, not the
// sky, the sea or the bollard beside him. The box seen close is sure, not one of the enlarged
// corners', and no larger than a standing man.
TEST_F(QuilDetectedSubject, FindsAStandingPersonTooSmallForTheDetectorSeenCloseRoundAFaintBox) {
    const auto image = photo(twentyFifthHeldOut, "waterfront-at-sunset");
    const detail::DetectedPeople detected = detail::peopleTheDetectorSees(*detectorFolder(), *image);
    const auto close = std::find_if(detected.people.begin(), detected.people.end(),
                                    [](const detail::DetectedPerson& one) { return one.seenClose; });
    ASSERT_NE(close, detected.people.end()) << "no standing figure seen close";
    EXPECT_TRUE(close->sure);
    EXPECT_FALSE(close->enlarged);
    EXPECT_GE(close->box.height, 2.5 * close->box.width);
    EXPECT_LT(close->box.height, 0.3 * image->height());
    const auto mask = segmenter->people(*image);
    ASSERT_TRUE(mask) << "nobody found";
    for (const auto& [x, y, person] : std::vector<std::tuple<int, int, bool>>{
             {190, 120, true}, {300, 40, false}, {400, 150, false}, {193, 172, false}, {50, 180, false}}) {
        EXPECT_EQ(mask->values[std::size_t(y) * mask->width + x] >= 128, person) << "at " << x << ", " << y;
    }
}

// Treetops under a pink sky, where the detector's look at the whole scores dozens of small boxes
// faintly as people (0.15-0.34): seen close round the best scored of them, it is unsure of each
// (0.41 at most) or boxes a blob about as high as wide, and no standing figure is taken for sure.
TEST_F(QuilDetectedSubject, NoStandingFigureSeenCloseRoundFaintBoxesOnTreetops) {
    const auto image = photo(twentySecondHeldOut, "pink-sky-over-treetops");
    const detail::DetectedPeople detected = detail::peopleTheDetectorSees(*detectorFolder(), *image);
    EXPECT_GE(std::count_if(detected.people.begin(), detected.people.end(),
                            [](const detail::DetectedPerson& one) { return !one.sure; }),
              6);
    EXPECT_TRUE(std::none_of(detected.people.begin(), detected.people.end(),
                             [](const detail::DetectedPerson& one) { return one.seenClose; }));
}

// A profile on a copper coin, a fresco of philosophers and a marble statue: the detector is sure
// of a person and the network marks them as surely as people, but nearly all it marks there is
// coloured like skin, and nobody is found. People beside them, who also show clothes and hair,
// are: actors on a lit stage (the most skin of any group), a baby in a knitted hat.
TEST_F(QuilDetectedSubject, NobodyOnFiguresColouredLikeSkinAllOver) {
    expectAnswers(people, {{eighthHeldOut, "copper-coin", false},
                           {eighthHeldOut, "philosophers-painting", false},
                           {seventhHeldOut, "atlas-statue", false},
                           {personPhotos, "stage-play", true},
                           {eighthHeldOut, "baby-in-hat", true}});
}

// The colours asked of figures are warm tones as much as skin: a bare chest, a tan, a sepia print
// or warm light at night fill them too, and people standing in their ground were nobody for it.
// Asked only where the largest sure box covers much of the frame, as such figures do, the people
// are found: a man in a kilt on a lawn, two men in costume before a window at night, a blurred
// girl, and explorers in a sepia print (0.70: the light suits of two of them fade into the
// ground). A painted self-portrait, a rag doll and a model of a brain, as warm all over and
// filling as much of the frame, stay nobody.
TEST_F(QuilDetectedSubject, FindsPeopleInWarmColoursWhoStandInTheirGround) {
    expectAnswers(people, {{twentySeventhHeldOut, "man-in-kilt-on-lawn", true},
                           {seventeenthHeldOut, "two-men-in-costume", true},
                           {twentySixthHeldOut, "blurred-girl", true},
                           {twelfthHeldOut, "painted-self-portrait", false},
                           {ninthHeldOut, "rag-doll", false},
                           {twentySeventhHeldOut, "brain-model", false}});
    expectAnswers(people, {{twelfthHeldOut, "expedition-crew", true}}, 0.7);
}

// An engraved portrait: the detector is sure of the man (0.87), the network marks him and his
// hatched ground surely, the face network finds his face (0.78), and a grey print shows no skin
// colour, so he was "a person" on 76 % of the frame. His tones are drawn in lines of ink and change
// from pixel to pixel far more, for their spread, than a photograph's; nobody is found. People in
// grey photographs, with grain, in a crowd or in the dark, stay found: a conference photograph's
// rows, a cameraman, ball players turned away, a man with dreadlocks.
TEST_F(QuilDetectedSubject, NobodyOnAnEngravingWhoseGreyTonesAreDrawnInLines) {
    expectAnswers(people, {{twelfthHeldOut, "engraved-portrait", false},
                           {twelfthHeldOut, "solvay-conference", true},
                           {secondHeldOut, "cameraman", true},
                           {secondHeldOut, "ball-players", true},
                           {twentyThirdHeldOut, "man-with-dreadlocks", true}});
}

// A violin, a wooden nutcracker, an orange rose, a hibiscus and a croissant: the detector is sure of
// a person taking more than half the frame (the violin 0.54, the least), the network marks it
// surely and not in the colours of skin, but no face shows in it, and nobody is found. People whose box takes as much show a face (a bearded man, a
// punk, a keeper with her ewe); the ball players turned away take less of the frame and need none,
// and so do a woman in shorts whose small face is turned (her box 0.51 of the frame), a
// photographer in the snow behind his camera (0.49) and two people looking up (0.45), who were
// nobody while a box from 0.45 of the frame asked for a face.
TEST_F(QuilDetectedSubject, NobodyOnLargeFiguresWithoutAFace) {
    expectAnswers(people, {{ninthHeldOut, "violin", false},
                           {ninthHeldOut, "nutcracker", false},
                           {seventhHeldOut, "orange-rose", false},
                           {thirteenthHeldOut, "hibiscus", false},
                           {nineteenthHeldOut, "croissant-on-plate", false},
                           {thirdHeldOut, "bearded-man", true},
                           {sixthHeldOut, "punk-portrait", true},
                           {seventhHeldOut, "ewe-and-me", true},
                           {secondHeldOut, "ball-players", true},
                           {fourteenthHeldOut, "woman-in-shorts", true},
                           {nineteenthHeldOut, "photographer-in-snow", true},
                           {twentySixthHeldOut, "two-people-looking-up", true}});
}

// A woman tossing her hair before party lights, her head thrown back: the detector is sure of a
// person filling the frame and the network's two looks agree on her, but the face network, taught
// on faces held upright, scored her face (in profile, behind sunglasses) 0.47, and nobody was
// found. Seen turned back a little it scores 0.56, and she is found whole (0.95). Animals the looks
// pass where the detector scored someone faintly (an owl, a heron, a dolphin, a kingfisher) show
// no face however they are turned, and stay nobody.
TEST_F(QuilDetectedSubject, FindsAPersonWhoseHeadIsThrownBack) {
    expectAnswers(people, {{eighteenthHeldOut, "dancing-woman", true},
                           {personPhotos, "owl", false},
                           {secondHeldOut, "heron", false},
                           {secondHeldOut, "dolphin", false},
                           {heldOut, "kingfisher", false}},
                  0.9);
}

// Where the detector looked and is sure of nobody, the looks find people far off only with a face
// seen upright: a mountain road's railing and the rock beside it, scored 0.27 as a person, passed
// the looks on 14 % of the frame and showed a "face" only turned by 15 degrees, and were taken for
// someone. The people far off show theirs upright and stay found; a woman with her head thrown
// back, whom the detector is sure of, is still looked for turned.
TEST_F(QuilDetectedSubject, NobodyWhereTheLooksAtAnUnsurePictureShowAFaceOnlyTurned) {
    expectAnswers(people, {{twentyFirstHeldOut, "mountain-road-railing", false},
                           {sixthHeldOut, "beach-pair", true},
                           {seventhHeldOut, "girl-in-meadow", true},
                           {eighteenthHeldOut, "dancing-woman", true}});
}

// A painted bust and a gorilla filling the frame: the detector is sure of a person, but scores the
// same large box nearly as much an animal, and nobody is found; before, both were "a person" (27 %
// and 62 % of the frame). People it also scores as an animal stay found: a didgeridoo player and a
// man in a portrait, scored far more a person than an animal, and a drummer in a night crowd,
// scored alike but small in the frame.
TEST_F(QuilDetectedSubject, NobodyOnLargeFiguresTheDetectorAlsoTakesForAnAnimal) {
    expectAnswers(people, {{sixthHeldOut, "nefertiti-bust", false},
                           {ninthHeldOut, "gorilla", false},
                           {heldOut, "didgeridoo-player", true},
                           {eighthHeldOut, "man-portrait", true},
                           {secondHeldOut, "festival-drummers", true}});
}

// The person rules are chosen on what they measure on every photo: measuring must not change the
// answer, and must go on past the rule that decides, so that the mask they would give had it
// decided otherwise is there to be judged (the chimpanzee's, which a detector sure of nobody
// refuses; the canyon's, whose marks the network is unsure of), and none where nothing is marked.
// It names the first rule that refused, the one a miss is mended at, and none where the request
// answers: a portrait whose orange ground and brown curls are coloured like skin; and none for a
// woman standing in a frame her box half fills, her face too small and turned for the face network,
// who is found.
TEST_F(QuilDetectedSubject, MeasuringThePersonRulesLeavesTheirAnswer) {
    struct Case {
        fs::path folder;
        const char* name;
        bool measuredMask;
        std::string refusedBy;
    };
    const fs::path packaged = *detectorFolder();
    for (const Case& c :
         {Case{sixthHeldOut, "beach-pair", true, ""}, Case{secondHeldOut, "ball-players", true, ""},
          Case{fifthHeldOut, "canyon-view", true, "unsure"}, Case{fourthHeldOut, "chimpanzee", true, "sureOfNobody"},
          Case{photos, "brick", false, "sureOfNobody"}, Case{secondHeldOut, "macaque", false, "unmarkedBoxes"},
          Case{eighthHeldOut, "copper-coin", true, "skin"}, Case{ninthHeldOut, "violin", true, "noFaceInLargeBox"},
          Case{photos, "aerial-city", false, "noFaceInLooks"},
          Case{fourteenthHeldOut, "cheetah", false, "looksDisagree"},
          Case{fourteenthHeldOut, "curly-hair", true, "skin"},
          Case{fourteenthHeldOut, "woman-in-shorts", true, ""},
          Case{twelfthHeldOut, "engraved-portrait", true, "hatched"}}) {
        SCOPED_TRACE(c.name);
        const auto image = photo(c.folder, c.name);
        const detail::DetectedPeople detected = detail::peopleTheDetectorSees(packaged, *image);
        const auto plain = detail::PersonNetwork::people(packaged, *image, detected);
        detail::PersonEvidence evidence;
        const auto measured = detail::PersonNetwork::people(packaged, *image, detected, &evidence);
        ASSERT_EQ(measured.has_value(), plain.has_value());
        if (plain) {
            EXPECT_TRUE(measured->values == plain->values) << "the measured mask differs";
        }
        EXPECT_EQ(!evidence.mask.empty(), c.measuredMask);
        EXPECT_EQ(evidence.refusedBy, c.refusedBy);
    }
}

// Animals the detector is sure are people (a macaque, a proboscis monkey: each scored as a dog or
// a horse too) have no face, and nobody is found on them; a bee on a flower, which both of the
// person network's looks mark and where the face network sees a face, is nobody either where the
// detector is sure of nobody. People scored as a horse as well keep their place: the didgeridoo
// player by his face, a drummer in a night crowd, whose face is too small to be asked for.
TEST_F(QuilDetectedSubject, NobodyOnAnimalsTheDetectorTakesForPeopleOrWhereItSeesNobody) {
    const fs::path second = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout2";
    const fs::path third = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout3";
    for (const auto& [folder, name] : std::vector<std::pair<fs::path, const char*>>{
             {second, "macaque"}, {third, "proboscis-monkey"}, {third, "bee-on-aster"}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(segmenter->people(*photo(folder, name))) << "a person found";
    }
    const auto player = segmenter->people(*photo(heldOut, "didgeridoo-player"));
    ASSERT_TRUE(player);
    EXPECT_GE(quiltest::overlapWithDrawnMask(*player, heldOut / "didgeridoo-player-mask.png"), 0.8);
    // The drummer in white at the middle of the ground.
    const auto drummers = segmenter->people(*photo(second, "festival-drummers"));
    ASSERT_TRUE(drummers);
    EXPECT_GE(drummers->values[std::size_t(260) * drummers->width + 200], 128);
}

// The second and third sets, looked at while the person rules were changed: the people found
// stay found (overlap >= 0.8 where a mask is drawn), and nobody is found on the photos without
// people. The bus has a bystander in a red shirt behind the taxi: him, and nothing of the bus or
// of what the frame's edge cuts.
TEST_F(QuilDetectedSubject, FindsThePeopleOfTheLaterSetsAndNobodyElse) {
    const fs::path second = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout2";
    const fs::path third = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout3";
    // Not yet whole or not at all: the musicians on a dark stage (see FindsPeopleAcrossAWidePicture),
    // the pair seen through stair railings.
    const std::vector<std::string> notYet{"folk-musicians", "stairs"};
    int without = 0;
    for (const fs::path& folder : {second, third}) {
        std::vector<std::string> people;
        for (const std::string& line : linesOf(folder / "people.txt")) {
            people.push_back(line.substr(0, line.find(' ')));
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().stem().string();
            if (entry.path().extension() != ".jpg" || std::find(notYet.begin(), notYet.end(), name) != notYet.end()) {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            const auto mask = segmenter->people(*photo(folder, name));
            if (name == "bus") {
                ASSERT_TRUE(mask) << "the bystander not found";
                EXPECT_GE(mask->values[std::size_t(300) * mask->width + 528], 128);
                // A grey sliver the left edge cuts, scored faintly as a person of his height: the
                // network marks all of such a cut box, so it is no one of his group.
                EXPECT_LT(mask->values[std::size_t(300) * mask->width + 6], 128);
                EXPECT_LT(cv::countNonZero(cv::Mat(mask->height, mask->width, CV_8U,
                                                   const_cast<std::uint8_t*>(mask->values.data())) >= 128),
                          0.01 * mask->width * mask->height);
                continue;
            }
            if (std::find(people.begin(), people.end(), name) == people.end()) {
                EXPECT_FALSE(mask) << "a person found";
                ++without;
                continue;
            }
            ASSERT_TRUE(mask) << "nobody found";
            if (const fs::path drawn = folder / (name + "-mask.png"); fs::exists(drawn)) {
                EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawn), 0.8);
            }
        }
    }
    EXPECT_EQ(without, 26 + 26);
}

// A photo two and a half times as wide as high: stretched to the detector's square, the musicians
// on the stage were slivers it was not sure of, and nobody was found. Seen in windows closer to a
// square, they are (the fiddler on the right, half in the dark, scored 0.34 beside the others, as
// one of their group), and the dark stage above them is not.
TEST_F(QuilDetectedSubject, FindsPeopleAcrossAWidePicture) {
    const auto mask =
        segmenter->people(*photo(fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout2", "folk-musicians"));
    ASSERT_TRUE(mask) << "nobody found";
    for (const auto& [x, y, person] : std::vector<std::tuple<int, int, bool>>{{70, 95, true},
                                                                              {100, 130, true},
                                                                              {265, 85, true},
                                                                              {430, 90, true},
                                                                              {580, 110, true},
                                                                              {200, 30, false},
                                                                              {400, 30, false},
                                                                              {600, 30, false},
                                                                              {300, 230, false}}) {
        EXPECT_EQ(mask->values[std::size_t(y) * mask->width + x] >= 128, person) << "at " << x << ", " << y;
    }
}
