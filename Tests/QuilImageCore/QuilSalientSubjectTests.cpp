// The foreground request with the packaged salient object network beside the object detector: the
// map confirms a cut the detector's rules refused where it is decisive, leaves their answers as
// they are, and cuts nothing where no subject is; without the network the rules decide alone.

#include "ImageTestSupport.hpp"
#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/detail/ObjectDetector.hpp"
#include "QuilImageCore/detail/SalientObjectNetwork.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace quilimage;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(QUIL_TEST_FIXTURES_DIR);

struct Photo {
    const char* set;
    const char* name;
};

QuilBitmap::Ptr photo(const Photo& p) {
    return QuilImageCodecEngine().loadCGImage(fixtures / p.set / (std::string(p.name) + ".jpg"));
}

fs::path drawnMask(const Photo& p) { return fixtures / p.set / (std::string(p.name) + "-mask.png"); }

} // namespace

// Every case needs the packaged detector and the salient network; a build without them skips.
class QuilSalientSubject : public ::testing::Test {
protected:
    void SetUp() override {
        const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
        if (!packaged || !detail::ObjectDetector::presentIn(*packaged) ||
            !detail::SalientObjectNetwork::presentIn(*packaged)) {
            GTEST_SKIP() << "no packaged object detector and salient object network in this build";
        }
        for (const auto& entry : fs::directory_iterator(*packaged)) {
            if (entry.path().filename() != detail::SalientObjectNetwork::file) {
                fs::create_symlink(entry.path(), withoutSalience.path() / entry.path().filename());
            }
        }
        withMap.emplace(models.path(), *packaged);
        rulesAlone.emplace(models.path(), withoutSalience.path());
    }

    quiltest::TempDir models;
    quiltest::TempDir withoutSalience;
    std::optional<QuilClassicalSubjectSegmenter> withMap;
    std::optional<QuilClassicalSubjectSegmenter> rulesAlone;

    // Each photo's cut with the map is given and right.
    void expectRightCuts(std::initializer_list<Photo> photos) {
        for (const Photo& p : photos) {
            SCOPED_TRACE(p.name);
            const auto mask = withMap->foregroundInstances(*photo(p));
            ASSERT_TRUE(mask);
            EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawnMask(p)), 0.8);
        }
    }
};

// Subjects the detector's rules refuse (for want of a class or a box cut that stands apart): the
// map gives the cut they refused or GrabCut's from the central box where that is nearly what it
// marks (a cup on its saucer 0.97, a koala 0.95, a solar cooker 1.00, a duck 0.86).
TEST_F(QuilSalientSubject, TheMapAnswersWhereTheRulesRefused) {
    struct Case {
        Photo photo;
        double least;
    };
    for (const Case& c : {Case{{"segmentation", "coffee"}, 0.9}, Case{{"segmentation-heldout3", "koala"}, 0.9},
                          Case{{"segmentation-heldout6", "solar-cooker"}, 0.9},
                          Case{{"segmentation-heldout4", "duck"}, 0.8}}) {
        SCOPED_TRACE(c.photo.name);
        const auto image = photo(c.photo);
        EXPECT_FALSE(rulesAlone->foregroundInstances(*image));
        const auto mask = withMap->foregroundInstances(*image);
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawnMask(c.photo)), c.least);
    }
}

// Subjects the rules refuse whose cuts only partly match the map (a mandarin fish, a dandelion, a
// sparrow: 0.67-0.78): the map's cut redrawn along the photo's edges is given. Before it these
// were refused however decisive the map was.
TEST_F(QuilSalientSubject, TheRedrawnMapAnswersWhereNoRefusedCutMatchedIt) {
    for (const Photo& p : {Photo{"segmentation-heldout20", "mandarin-fish"}, Photo{"segmentation-heldout4", "dandelion"},
                           Photo{"segmentation-heldout6", "sparrow"}}) {
        SCOPED_TRACE(p.name);
        const auto image = photo(p);
        EXPECT_FALSE(rulesAlone->foregroundInstances(*image));
        const auto mask = withMap->foregroundInstances(*image);
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawnMask(p)), 0.8);
    }
}

// Subjects over a quarter of the frame whose redrawn cut fills the bounds of the detector's box of
// the main object (a pig 0.97, a pigeon on a ledge 0.93): the rules refused them without leaving a
// cut of their own near the map, and before the box was weighed every cut that large was refused.
TEST_F(QuilSalientSubject, TheRedrawnMapAnswersForALargeSubjectItsBoxBounds) {
    for (const Photo& p : {Photo{"segmentation-heldout22", "pig-on-gravel"},
                           Photo{"segmentation-heldout22", "pigeon-on-ledge"}}) {
        SCOPED_TRACE(p.name);
        const auto image = photo(p);
        EXPECT_FALSE(rulesAlone->foregroundInstances(*image));
        const auto mask = withMap->foregroundInstances(*image);
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawnMask(p)), 0.9);
    }
}

// Subjects no box confirms: the detector has no class for a butterfly or a volleyball, boxes an
// owl as a dog and cuts another's box with its branch, and refuses three cats on a step for want
// of a box matching their cut. The map is sure of what it marks and a cut of the rules' own mostly
// agrees with it, but each fails a check of the redrawn cut that only a box would waive (over a
// quarter of the frame, an outline on soft edges). Its redrawn cut is given, and is right. An
// albatross chick's main box is the grass beside it (a "zebra"): the box holds 0.29 of the cut's
// bounds and asks nothing of it.
TEST_F(QuilSalientSubject, ASureMapAnswersWhereNoBoxConfirmsIt) {
    for (const Photo& p : {Photo{"segmentation-heldout24", "butterfly-on-flower"},
                           Photo{"segmentation-heldout27", "albatross-chick-in-grass"},
                           Photo{"segmentation-heldout24", "owl-in-tree"},
                           Photo{"segmentation-heldout24", "white-faced-owl"}, Photo{"segmentation-heldout6", "volleyball"},
                           Photo{"segmentation-heldout21", "three-cats-on-step"}}) {
        SCOPED_TRACE(p.name);
        const auto image = photo(p);
        EXPECT_FALSE(rulesAlone->foregroundInstances(*image));
        const auto mask = withMap->foregroundInstances(*image);
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawnMask(p)), 0.8);
    }
}

// Subjects seen close up: a better scored box fills the frame (the cat's whole head, the man's
// suit, the servo's case) and the rules cut nothing, since a cut from colours keeps a part of such
// a subject. The map is sure of the whole, and its cut redrawn along the photo's edges is given,
// cropped by the frame as the subject is. A dip bowl on its plate, the table filling the frame,
// stays refused (see TheMapsMistakesStayRefused).
TEST_F(QuilSalientSubject, ASureMapAnswersForASubjectSeenCloseUp) {
    for (const Photo& p : {Photo{"segmentation-heldout3", "tabby-cat"}, Photo{"segmentation-heldout2", "officer"},
                           Photo{"segmentation-heldout7", "office-portrait"}, Photo{"segmentation-heldout8", "servo"}}) {
        SCOPED_TRACE(p.name);
        const auto image = photo(p);
        EXPECT_FALSE(rulesAlone->foregroundInstances(*image));
        const auto mask = withMap->foregroundInstances(*image);
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawnMask(p)), 0.9);
    }
}

// Near misses of the rules that the map parts ways with (their cuts agree by 0.71-0.81): an emu
// with a patch of its shadowed grass (0.77), a shack with a strip of the plain beside it (0.72), a
// kitten without the shoes it sits in (0.79). The map's cut redrawn along the photo's edges is
// given in their place, and is right.
TEST_F(QuilSalientSubject, TheRedrawnMapReplacesANearMissOfTheRules) {
    for (const Photo& p : {Photo{"segmentation-heldout22", "emu-on-grass"},
                           Photo{"segmentation-heldout22", "shack-on-plain"},
                           Photo{"segmentation-heldout20", "kitten-in-shoes"}}) {
        SCOPED_TRACE(p.name);
        const auto image = photo(p);
        const auto theirs = rulesAlone->foregroundInstances(*image);
        ASSERT_TRUE(theirs);
        EXPECT_LT(quiltest::overlapWithDrawnMask(*theirs, drawnMask(p)), 0.8);
        const auto mask = withMap->foregroundInstances(*image);
        ASSERT_TRUE(mask);
        EXPECT_GE(quiltest::overlapWithDrawnMask(*mask, drawnMask(p)), 0.9);
    }
}

// Where the map agrees with the rules' right cut by less than 0.7 it has dropped a part of the
// subject their cut holds: a macaw's blue wings (0.96, redrawn 0.57), the white plate under a
// salmon fillet (0.92, 0.66), or taken the slope behind a goat (0.84, 0.71). The rules' cut stands.
TEST_F(QuilSalientSubject, TheRulesCutStandsWhereTheMapDropsAPartOfIt) {
    expectRightCuts({Photo{"segmentation-heldout24", "macaw-by-palm"},
                    Photo{"segmentation-heldout11", "salmon-plate"}, Photo{"segmentation-heldout2", "goat"}});
}

// Where the map itself takes part of a thing or more than it, redrawing follows it faithfully and
// the cut would be wrong: a laptop's screen without its keyboard (0.75), a dip bowl and toast
// without the plate (0.47), two dogs with their window frame (0.69), a tree frog with its leaf
// (0.66), a camouflaged fish on its rock (0.74), scissors with their rings filled (0.63), a
// tethered goat with its rope (0.68), an aloe's few leaves where a larger box fills the frame and
// the map is unsure of much (0.22). They stay refused.
TEST_F(QuilSalientSubject, TheMapsMistakesStayRefused) {
    for (const Photo& p : {Photo{"segmentation-heldout20", "laptop-on-glass-table"},
                           Photo{"segmentation-heldout6", "rock-fish"}, Photo{"segmentation-heldout6", "scissors"},
                           Photo{"segmentation-heldout20", "tree-frog"},
                           Photo{"segmentation-heldout21", "dip-and-toast-plate"},
                           Photo{"segmentation-heldout4", "window-dogs"},
                           Photo{"segmentation-heldout22", "white-goat-on-tether"},
                           Photo{"segmentation-heldout2", "aloe"}}) {
        SCOPED_TRACE(p.name);
        EXPECT_FALSE(withMap->foregroundInstances(*photo(p)));
    }
}

// The map's own cut is not given, even where a refused cut overlaps it fairly: it scores 0.83 on
// a toy figure and a vintage car, but leaves the figure's arms out and takes in part of the car
// parked behind; a person would call both wrong. Redrawn along the photo's edges they still lose
// an arm and keep the next car, and both cover over a quarter of the frame: refused.
TEST_F(QuilSalientSubject, TheMapsOwnCutIsNeverGiven) {
    for (const Photo& p : {Photo{"segmentation-heldout4", "toy-figure"}, Photo{"segmentation-heldout4", "vintage-car"}}) {
        SCOPED_TRACE(p.name);
        EXPECT_FALSE(withMap->foregroundInstances(*photo(p)));
    }
}

// The rules' right answers stand where the map marks something else of the picture: the robin's
// perch and the squirrel's branch are left out of the drawn masks, and the map, which takes them
// in, agrees with those cuts only by 0.64 and 0.50. Refusing on such disagreement lost these two
// (and a plant with its pot, coins on a mottled ground) and caught no wrong cut. Redrawn along the
// photo's edges the map leaves the robin's perch out (0.96, where the rules' cut kept part of it,
// 0.89) and replaces that cut; whichever is given must stay right. Where the map agrees with the
// rules' cut by less than half and is unsure of much of what it marks, it has found something else
// (a lorikeet's branch, 0.33): its redrawn cut (0.33) must not replace theirs (1.00); so has the
// map on a DNA model's rungs (unsure of 0.31, agreeing 0.36 with the rules' right cut, 0.93).
TEST_F(QuilSalientSubject, TheRulesAnswersStandWhereTheMapDisagrees) {
    expectRightCuts({Photo{"segmentation", "robin"}, Photo{"segmentation", "squirrel"},
                    Photo{"segmentation", "plant"}, Photo{"segmentation", "coins"},
                    Photo{"segmentation-heldout20", "lorikeet-on-branch"},
                    Photo{"segmentation-heldout27", "dna-model-on-stand"}});
}

// A cut given only for standing far apart from its ground, where every rule on the detector's
// boxes refused, is refused where the map hardly marks it: a dog's field without the dog (agreeing
// 0.08), a domed mausoleum's dome with its sky (0.20), a pyramid without its shaded face (0.61)
// and a monitor's black screen without its pale case (0.60) were all cut before. Such cuts the map
// marks stay given and right: a full moon (0.99), a butterfly on its stem (0.97), a kite (0.77) and
// an iron tower, the nearest to the bound (0.69).
TEST_F(QuilSalientSubject, ACutStandingApartThatTheMapDoesNotMarkIsRefused) {
    for (const Photo& p : {Photo{"segmentation-heldout17", "dog-in-field"},
                           Photo{"segmentation-heldout15", "domed-mausoleum"},
                           Photo{"segmentation-heldout15", "great-pyramid"},
                           Photo{"segmentation-heldout26", "monitor-in-leaves"}}) {
        SCOPED_TRACE(p.name);
        EXPECT_FALSE(withMap->foregroundInstances(*photo(p)));
    }
    expectRightCuts({Photo{"segmentation-heldout7", "full-moon"}, Photo{"segmentation-heldout7", "butterfly-on-stem"},
                    Photo{"segmentation-heldout4", "kite"}, Photo{"segmentation-heldout18", "iron-tower"}});
}

// Photos without a subject on which the map still marks much of the frame (a pile of fruit, a
// painted wall, a painting, a circuit board, mountains over an autumn wood) or nothing (a lake):
// no cut. The map is decisive about the pile of fruit (60 % of the frame) and the mountains:
// alone it would cut the first, and supported by a refused cut that overlaps it by 0.8, the
// second. Redrawn along the photo's edges the map also gives a clean cut of a jellyfish's water,
// a rock on a coast, islands from the air and mountain peaks, none of which is a subject; and of
// peaks under the stars and a bay city below its mountains, the map is about as sure as of a
// subject.
// Where a decisive map (unsure of at most 15 % of what it marks) agrees with the rules' answer by
// less than half, their box took in what the map does not mark: a receiver's shadow and a pair of
// its edges without the box itself (agreeing 0.27), the Colosseum with the night sky round it
// (0.50), and without a subject, a granite cliff at dusk under a weak "person" box (0.27). The
// rules alone cut each; with the map they are refused. Their answers stand where the map agrees
// more (a robin with part of its perch, 0.64) or is unsure of more (a squirrel, unsure of 0.20 and
// agreeing 0.50; a DNA model on its stand, 0.31 and 0.36): see
// TheRulesAnswersStandWhereTheMapDisagrees; and under a box spanning the frame, where the map
// sure of a snake's branch agrees with the snake's cut by 0.21: see
// LargeSubjectsFromAFrameWideBoxStayCut.
TEST_F(QuilSalientSubject, TheRulesCutIsRefusedWhereADecisiveMapMarksSomethingElse) {
    for (const Photo& p : {Photo{"segmentation-heldout16", "receiver-box-with-leds"},
                           Photo{"segmentation-heldout27", "colosseum-at-night"},
                           Photo{"segmentation-heldout15", "granite-cliff-at-dusk"}}) {
        SCOPED_TRACE(p.name);
        const auto image = photo(p);
        EXPECT_TRUE(rulesAlone->foregroundInstances(*image));
        EXPECT_FALSE(withMap->foregroundInstances(*image));
    }
}

TEST_F(QuilSalientSubject, CutsNothingWhereNoSubjectIs) {
    for (const Photo& p : {Photo{"segmentation", "fruit-pile"}, Photo{"segmentation", "graffiti"},
                           Photo{"segmentation", "painting"}, Photo{"segmentation", "circuit-board"},
                           Photo{"segmentation", "lake"}, Photo{"segmentation-heldout4", "mountain-meadow"},
                           Photo{"segmentation-heldout4", "jellyfish"}, Photo{"segmentation-heldout20", "rocky-coast"},
                           Photo{"segmentation-heldout20", "aerial-islands"},
                           Photo{"segmentation-heldout21", "rocky-peaks"},
                           Photo{"segmentation-heldout23", "peaks-under-stars"},
                           Photo{"segmentation-heldout24", "bay-city-below-mountain"}}) {
        SCOPED_TRACE(p.name);
        EXPECT_FALSE(withMap->foregroundInstances(*photo(p)));
    }
}

// A detector's box spanning nearly the whole frame confirms nothing: under a "train" box across a
// night street's width the rules cut its light trails and lit facades (44 % of the frame). The map
// marks a few windows there and is unsure of more than it marks: the cut is refused.
TEST_F(QuilSalientSubject, ABoxSpanningTheFrameConfirmsNoCutTheMapDoesNotMark) {
    const auto image = photo({"segmentation-heldout23", "light-trails-on-night-street"});
    EXPECT_TRUE(rulesAlone->foregroundInstances(*image));
    EXPECT_FALSE(withMap->foregroundInstances(*image));
}

// Large subjects cut from a box spanning nearly the frame's width stay cut where the map marks
// them (a poodle, a bowl of soup) or, disagreeing, is sure of what it marks (a snake on a branch,
// whose map takes the branch: they agree by 0.21 only).
TEST_F(QuilSalientSubject, LargeSubjectsFromAFrameWideBoxStayCut) {
    expectRightCuts({Photo{"segmentation-heldout11", "poodle"}, Photo{"segmentation-heldout10", "vegetable-soup"},
                    Photo{"segmentation-heldout11", "green-snake"}});
}
