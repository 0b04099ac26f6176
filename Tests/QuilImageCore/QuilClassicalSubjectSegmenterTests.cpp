#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::pixelOf;
using Px = std::array<std::uint8_t, 4>;
namespace fs = std::filesystem;

namespace {

// The photos the cut-out rules are tuned on, and photos they were never tuned on.
const fs::path photos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation";
const fs::path heldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout";

QuilBitmap::Ptr photo(const std::string& name, const fs::path& folder = photos) {
    return QuilImageCodecEngine().loadCGImage(folder / (name + ".jpg"));
}

// Overlap with the mask drawn for the photo `name` of `folder`.
double overlapWithDrawnMask(const QuilSubjectMask& mask, const std::string& name, const fs::path& folder = photos) {
    return quiltest::overlapWithDrawnMask(mask, folder / (name + "-mask.png"));
}

// The classical requests alone: no user model, no packaged person network.
QuilClassicalSubjectSegmenter withoutModels(const quiltest::TempDir& models) {
    return QuilClassicalSubjectSegmenter(models.path(), std::nullopt);
}

// Writes an ONNX model made by `body` (Python with `onnx`, `helper`, `TensorProto` and `path`).
void makeModel(const fs::path& model, const std::string& body) {
    const fs::path script = model.parent_path() / "make-model.py";
    quiltest::writeFile(script, "import sys, onnx\nfrom onnx import helper, TensorProto\npath = sys.argv[1]\n" + body);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script.string() + " " + model.string()).c_str()), 0);
}

// A 1x1 convolution passing the red channel out as the mask; when `fixed`, declared for a 64 x 48
// input and ending in a reshape that only an input of exactly that size gets through.
std::string redChannelModel(bool fixed) {
    return std::string(R"(
w = helper.make_tensor('w', TensorProto.FLOAT, [1, 3, 1, 1], [1.0, 0.0, 0.0])
nodes = [helper.make_node('Conv', ['input', 'w'], ['red'], kernel_shape=[1, 1])]
inits = [w]
)") + (fixed ? R"(
shape = helper.make_tensor('shape', TensorProto.INT64, [4], [1, 1, 48, 64])
nodes.append(helper.make_node('Reshape', ['red', 'shape'], ['mask']))
inits.append(shape)
inputShape, outputShape = [1, 3, 48, 64], [1, 1, 48, 64]
)" : R"(
nodes.append(helper.make_node('Identity', ['red'], ['mask']))
inputShape, outputShape = [1, 3, None, None], [1, 1, None, None]
)") + R"(
graph = helper.make_graph(nodes, 'red', [helper.make_tensor_value_info('input', TensorProto.FLOAT, inputShape)],
                          [helper.make_tensor_value_info('mask', TensorProto.FLOAT, outputShape)], inits)
m = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 7
onnx.save(m, path)
)";
}

QuilImageCoreError::Kind errorKind(const std::function<void()>& call) {
    try {
        call();
    } catch (const QuilImageCoreError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return QuilImageCoreError::Kind::encodingFailed;
}

} // namespace

TEST(QuilClassicalSubjectSegmenter, FindsTheSubjectOfRealPhotographsOrNothing) {
    // Each photo: the foreground request gives the drawn subject or finds nothing (and autoAI
    // moves on), never a fragment of it. The robin's back is as grey as the blur behind it: only
    // its sharpness and the picture's own regions bring it in. The plant's pot has the colours of
    // the shelf and the jacket round it: it comes in as the stand the plant grows from (without it
    // the plant reaches 0.74). The ground right below the orange and the butterfly (a cloth, a
    // leaf) is no stand: taken as one, they fall to 0.88 and 0.87.
    struct Case { const char* name; double least; };
    quiltest::TempDir models;
    const auto segmenter = withoutModels(models);
    int answered = 0;
    for (const Case& c : std::vector<Case>{{"apple", 0.8}, {"orange", 0.9}, {"squirrel", 0.8}, {"footballer", 0.8},
                                           {"fish", 0.8}, {"plant", 0.85}, {"butterfly", 0.9}, {"robin", 0.8},
                                           {"coffee", 0.8}, {"desk-objects", 0.8}, {"coins", 0.9}}) {
        SCOPED_TRACE(c.name);
        if (const auto mask = segmenter.foregroundInstances(*photo(c.name))) {
            EXPECT_GE(overlapWithDrawnMask(*mask, c.name), c.least);
            ++answered;
        }
    }
    EXPECT_EQ(answered, 11);
}

TEST(QuilClassicalSubjectSegmenter, FindsNothingInPhotosWithoutASubject) {
    // Photos without a single subject (a lake under a sky, a town from the air, a pile of fruit, a
    // painted wall, bricks...): any cut-out would be an arbitrary piece. Before the request had to be
    // sure, seven of these eleven came out as a "subject".
    quiltest::TempDir models;
    const auto segmenter = withoutModels(models);
    for (const char* name : {"lake", "aerial-city", "circuit-board", "fruit-pile", "graffiti", "street", "painting",
                             "grass", "gravel", "brick", "deep-field"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(segmenter.foregroundInstances(*photo(name)));
    }
}

TEST(QuilClassicalSubjectSegmenter, HoldsOnPhotosItWasNeverTunedOn) {
    // No rule was changed while looking at these. A wrong cut-out is worse than none: at most one
    // answer may miss its subject (overlap below 0.8), and the photos without a single subject (a
    // canyon, hills with a wall, close grass, a storm over a plain) get none. Before the request had
    // to be sure, it cut all four of those and missed four subjects; it now gets 11 of the 16
    // subjects right, one short of 70 %.
    quiltest::TempDir models;
    const auto segmenter = withoutModels(models);
    int right = 0, wrong = 0;
    for (const char* name : {"alpaca", "bison", "caterpillar", "chameleon", "crab", "dahlia", "didgeridoo-player",
                             "hedgehog", "kangaroo", "kingfisher", "kitchen-scale", "macaw", "polar-bear", "rhinoceros",
                             "spoons", "toucan"}) {
        if (const auto mask = segmenter.foregroundInstances(*photo(name, heldOut))) {
            const double overlap = overlapWithDrawnMask(*mask, name, heldOut);
            (overlap >= 0.8 ? right : wrong) += 1;
        }
    }
    EXPECT_GE(right, 11);
    EXPECT_LE(wrong, 1);
    for (const char* name : {"canyon", "great-wall", "meadow", "storm"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(segmenter.foregroundInstances(*photo(name, heldOut)));
    }
}

TEST(QuilClassicalSubjectSegmenter, GivesAPhotoTheSameCutOutWhateverRanBefore) {
    // GrabCut starts from a random draw of the thread's generator; the squirrel came out whole or
    // with half the leaves depending on what had drawn from it before.
    quiltest::TempDir models;
    const auto segmenter = withoutModels(models);
    const auto squirrel = photo("squirrel");
    std::optional<QuilSubjectMask> first;
    for (const std::uint64_t state : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(987654321)}) {
        cv::theRNG().state = state;
        auto mask = segmenter.foregroundInstances(*squirrel);
        ASSERT_TRUE(mask);
        // The caller's generator is left as it was.
        EXPECT_EQ(cv::theRNG().state, state);
        if (!first) {
            first = std::move(mask);
        } else {
            EXPECT_TRUE(mask->values == first->values);
        }
    }
}

TEST(QuilClassicalSubjectSegmenter, FindsPeopleOnlyWhereThereArePeople) {
    quiltest::TempDir models;
    const auto segmenter = withoutModels(models);
    for (const char* name : {"apple", "orange", "plant", "coffee", "butterfly", "lake"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(segmenter.people(*photo(name)));
    }
    const QuilSubjectSegmentationEngine engine(std::make_shared<QuilClassicalSubjectSegmenter>(models.path()));
    const QuilSegmentationSettings portrait{.mode = QuilSegmentationMode::portraitAI, .edgeFeather = 0,
                                            .colorKeyTarget = QuilRGBAColor::white, .colorKeyTolerance = 0.1,
                                            .colorKeyContiguous = true};
    EXPECT_EQ(errorKind([&] { engine.extractForegroundCutout(photo("apple"), portrait); }),
              QuilImageCoreError::Kind::noForegroundSubject);

    // The footballer: the mask lies on him.
    const auto footballer = segmenter.people(*photo("footballer"));
    ASSERT_TRUE(footballer);
    EXPECT_GE(overlapWithDrawnMask(*footballer, "footballer"), 0.5);
    // The astronaut: her face is in the mask, the model shuttle beside her is not.
    const auto astronaut = segmenter.people(*photo("astronaut"));
    ASSERT_TRUE(astronaut);
    const auto at = [&](int x, int y) { return astronaut->values[std::size_t(y) * astronaut->width + x]; };
    EXPECT_GE(at(180, 90), 128);
    EXPECT_LT(at(330, 120), 128);
}

TEST(QuilClassicalSubjectSegmenter, AUserModelRunsAtItsDeclaredSize) {
    quiltest::TempDir models;
    const auto image = paintedBitmap(200, 150, [](int x, int) { return x < 100 ? Px{255, 0, 0, 255} : Px{0, 0, 255, 255}; });
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed 64x48" : "any size");
        makeModel(models / "subject-segmentation.onnx", redChannelModel(fixed));
        const auto mask = withoutModels(models).foregroundInstances(*image);
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->width, 200);
        EXPECT_EQ(mask->height, 150);
        EXPECT_EQ(mask->values[std::size_t(75) * 200 + 20], 255);
        EXPECT_EQ(mask->values[std::size_t(75) * 200 + 180], 0);
    }
    // A model that marks nothing found nothing.
    const auto blue = paintedBitmap(200, 150, [](int, int) { return Px{0, 0, 255, 255}; });
    EXPECT_FALSE(withoutModels(models).foregroundInstances(*blue));
}

TEST(QuilClassicalSubjectSegmenter, AModelThatCannotRunIsAnError) {
    quiltest::TempDir models;
    const auto segmenter = withoutModels(models);
    const auto image = paintedBitmap(120, 90, [](int x, int) { return x < 60 ? Px{255, 0, 0, 255} : Px{0, 0, 255, 255}; });
    // Not a model at all; a model whose output is no mask (a flat vector).
    quiltest::writeFile(models / "person-segmentation.onnx", "not a model");
    makeModel(models / "subject-segmentation.onnx", R"(
node = helper.make_node('Flatten', ['input'], ['flat'])
graph = helper.make_graph([node], 'flat', [helper.make_tensor_value_info('input', TensorProto.FLOAT, [1, 3, None, None])],
                          [helper.make_tensor_value_info('flat', TensorProto.FLOAT, [1, None])])
m = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 7
onnx.save(m, path)
)");
    EXPECT_EQ(errorKind([&] { segmenter.people(*image); }), QuilImageCoreError::Kind::coreMLModelUnavailable);
    EXPECT_EQ(errorKind([&] { segmenter.foregroundInstances(*image); }), QuilImageCoreError::Kind::coreMLModelUnavailable);

    // portraitAI passes the error on; autoAI moves past both requests to the colour key.
    const QuilSubjectSegmentationEngine engine(std::make_shared<QuilClassicalSubjectSegmenter>(models.path()));
    QuilSegmentationSettings settings{.mode = QuilSegmentationMode::portraitAI, .edgeFeather = 0,
                                      .colorKeyTarget = QuilRGBAColor::white, .colorKeyTolerance = 0.1,
                                      .colorKeyContiguous = true};
    EXPECT_EQ(errorKind([&] { engine.generateSubjectMask(image, settings); }), QuilImageCoreError::Kind::coreMLModelUnavailable);
    settings.mode = QuilSegmentationMode::autoAI;
    const auto keyed = engine.generateSubjectMask(image, settings);
    EXPECT_EQ(pixelOf(*keyed, 10, 45)[0], 0);
    EXPECT_EQ(pixelOf(*keyed, 100, 45)[0], 255);
}
