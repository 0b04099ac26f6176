// The packaged person segmentation network: its ONNX conversion against the original run by a
// TensorFlow Lite runtime, and the person request it answers on real photographs.

#include "ImageTestSupport.hpp"
#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace quilimage;
using quiltest::overlapWithDrawnMask;
namespace fs = std::filesystem;

namespace {

const fs::path photos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation";
const fs::path personPhotos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-people";
const fs::path heldOut = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout";

QuilBitmap::Ptr photo(const std::string& name, const fs::path& folder = photos) {
    return QuilImageCodecEngine().loadCGImage(folder / (name + ".jpg"));
}

// The runtime is TensorFlow Lite built for WebAssembly; it has no kernel for the segmentation
// network's custom transposed convolution, so the converter splits the original there (see
// scripts/tflite-to-onnx.py) and the parts run one after the other. The last part's outputs are
// written one after the other.
constexpr const char* chainScript = R"(
const fs = require('fs');
const [wasm, input, output, ...models] = process.argv.slice(2);
require(wasm)({wasmBinary: fs.readFileSync(wasm.replace(/\.js$/, '.wasm')), print: () => {}}).then(runtime => {
  let values = new Float32Array(fs.readFileSync(input).buffer.slice(0));
  for (const file of models) {
    const bytes = fs.readFileSync(file);
    const at = runtime._malloc(bytes.length);
    runtime.HEAPU8.set(bytes, at);
    const made = runtime.TFLiteWebModelRunner.CreateFromBufferAndOptions(at, bytes.length,
        {numThreads: 1, enableProfiling: false, maxProfilingBufferEntries: 1024});
    if (!made.ok()) throw new Error(file + ': ' + made.errorMessage());
    const runner = made.value();
    const target = runner.GetInputs().get(0).data();
    if (target.length !== values.length) throw new Error(file + ': expects ' + target.length + ' values');
    target.set(values);
    if (!runner.Infer()) throw new Error(file + ': the run failed');
    const outputs = runner.GetOutputs(), parts = [];
    for (let i = 0; i < outputs.size(); ++i) parts.push(Float32Array.from(outputs.get(i).data()));
    values = new Float32Array(parts.reduce((sum, part) => sum + part.length, 0));
    parts.reduce((at, part) => { values.set(part, at); return at + part.length; }, 0);
  }
  fs.writeFileSync(output, Buffer.from(values.buffer));
}).catch(error => { console.error(String(error)); process.exit(1); });
)";

// Whether the original network can be run beside ours: its npm package, the TensorFlow Lite
// runtime and node.
bool originalRunsHere(const fs::path& package, const fs::path& wasm) {
    return !package.empty() && !wasm.empty() && fs::exists(wasm) &&
           std::system("node --version > /dev/null 2>&1") == 0;
}

} // namespace

// Both variants, on a real photograph stretched to their input: the converted network's mask and
// the original's agree within 1e-3.
TEST(QuilPersonNetwork, ConvertedNetworkMatchesTheOriginal) {
    const fs::path package = QUIL_TEST_SELFIE_PACKAGE_DIR;
    const fs::path wasm = QUIL_TEST_TFLITE_WASM;
    const auto folder = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!originalRunsHere(package, wasm) || !folder) {
        GTEST_SKIP() << "node, the npm packages or the converted network are not here";
    }
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "chain.js", chainScript);
    struct Case {
        const char* tflite;
        const char* onnx;
        const char* photo;
        int width;
        int height;
    };
    for (const Case& c :
         {Case{"selfie_segmentation", "selfie-segmentation.onnx", "astronaut", 256, 256},
          Case{"selfie_segmentation_landscape", "selfie-segmentation-landscape.onnx", "footballer", 256, 144}}) {
        SCOPED_TRACE(c.tflite);
        const fs::path original = package / "package" / (std::string(c.tflite) + ".tflite");
        const std::string split = "/usr/bin/python3 " + std::string(QUIL_TEST_TFLITE_TO_ONNX) + " " +
                                  original.string() + " --reference-parts " + (dir / "head.tflite").string() + " " +
                                  (dir / "tail.tflite").string() + " > " + (dir / "split.log").string() + " 2>&1";
        ASSERT_EQ(std::system(split.c_str()), 0) << quiltest::readFile(dir / "split.log");

        const auto picture = photo(c.photo);
        cv::Mat rgba(picture->height(), picture->width(), CV_8UC4, const_cast<std::uint8_t*>(picture->data())), rgb;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        cv::resize(rgb, rgb, cv::Size(c.width, c.height), 0, 0, cv::INTER_AREA);
        cv::Mat values;
        rgb.convertTo(values, CV_32FC3, 1.0 / 255);
        {
            std::ofstream out(dir / "input.f32", std::ios::binary);
            out.write(reinterpret_cast<const char*>(values.ptr<float>()),
                      std::streamsize(values.total() * 3 * sizeof(float)));
        }
        const std::string run = "node " + (dir / "chain.js").string() + " " + wasm.string() + " " +
                                (dir / "input.f32").string() + " " + (dir / "original.f32").string() + " " +
                                (dir / "head.tflite").string() + " " + (dir / "tail.tflite").string() + " > " +
                                (dir / "node.log").string() + " 2>&1";
        ASSERT_EQ(std::system(run.c_str()), 0) << quiltest::readFile(dir / "node.log");
        std::vector<float> theirs(std::size_t(c.width) * std::size_t(c.height));
        std::ifstream in(dir / "original.f32", std::ios::binary);
        in.read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size() * sizeof(float)));
        ASSERT_EQ(std::size_t(in.gcount()), theirs.size() * sizeof(float));

        cv::dnn::Net net = cv::dnn::readNetFromONNX((*folder / c.onnx).string());
        net.setInput(cv::dnn::blobFromImage(values, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F));
        const cv::Mat ours = net.forward();
        ASSERT_EQ(ours.total(), theirs.size());
        double largest = 0, marked = 0;
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            largest = std::max(largest, std::abs(double(ours.ptr<float>()[i]) - theirs[i]));
            marked += theirs[i] >= 0.5;
        }
        EXPECT_LE(largest, 1e-3);
        // A real mask, not an empty one that any two graphs would agree on.
        EXPECT_GE(marked / double(theirs.size()), 0.05);
        RecordProperty(std::string("largest_difference_") + c.tflite, std::to_string(largest));
    }
}

// People where there are people, with their outline; nobody on fruit, animals, a plant, a cup,
// objects on a table or a lake.
TEST(QuilPersonNetwork, FindsPeopleOnlyWhereThereArePeople) {
    quiltest::TempDir models;
    const QuilClassicalSubjectSegmenter segmenter(models.path());
    if (!QuilClassicalSubjectSegmenter::packagedModelsFolder()) {
        GTEST_SKIP() << "no packaged person network in this build";
    }
    for (const char* name :
         {"apple", "orange", "squirrel", "fish", "plant", "butterfly", "robin", "coffee", "desk-objects", "lake"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(segmenter.people(*photo(name)));
    }
    const auto footballer = segmenter.people(*photo("footballer"));
    ASSERT_TRUE(footballer);
    EXPECT_GE(overlapWithDrawnMask(*footballer, photos / "footballer-mask.png"), 0.8);
    // The astronaut (no drawn mask): her face and suit are in, the flag and the model shuttle
    // beside her are not.
    const auto astronaut = segmenter.people(*photo("astronaut"));
    ASSERT_TRUE(astronaut);
    const auto at = [&](int x, int y) { return astronaut->values[std::size_t(y) * astronaut->width + x]; };
    EXPECT_GE(at(180, 90), 128);
    EXPECT_GE(at(180, 300), 128);
    EXPECT_LT(at(330, 120), 128);
    EXPECT_LT(at(15, 60), 128);

    // portraitAI on a photo without people is a refusal, not a cut-out of the fruit.
    const QuilSubjectSegmentationEngine engine(std::make_shared<QuilClassicalSubjectSegmenter>(models.path()));
    const QuilSegmentationSettings portrait{.mode = QuilSegmentationMode::portraitAI,
                                            .edgeFeather = 0,
                                            .colorKeyTarget = QuilRGBAColor::white,
                                            .colorKeyTolerance = 0.1,
                                            .colorKeyContiguous = true};
    try {
        engine.generateSubjectMask(photo("apple"), portrait);
        ADD_FAILURE() << "a person on the apple";
    } catch (const QuilImageCoreError& error) {
        EXPECT_EQ(error.kind(), QuilImageCoreError::Kind::noForegroundSubject);
    }
}

// The face detection network, run whole by the runtime on a real photograph squeezed to its
// input (RGB -1...1): its converted boxes and scores agree with the original's within 1e-3, and
// it finds the astronaut's face.
TEST(QuilPersonNetwork, ConvertedFaceNetworkMatchesTheOriginal) {
    const fs::path package = QUIL_TEST_FACE_PACKAGE_DIR;
    const fs::path wasm = QUIL_TEST_TFLITE_WASM;
    const auto folder = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!originalRunsHere(package, wasm) || !folder) {
        GTEST_SKIP() << "node, the npm packages or the converted network are not here";
    }
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "chain.js", chainScript);
    const auto picture = photo("astronaut");
    cv::Mat rgba(picture->height(), picture->width(), CV_8UC4, const_cast<std::uint8_t*>(picture->data())), rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::resize(rgb, rgb, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
    cv::Mat values;
    rgb.convertTo(values, CV_32FC3, 1.0 / 127.5, -1.0);
    {
        std::ofstream out(dir / "input.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(values.ptr<float>()), std::streamsize(values.total() * 3 * sizeof(float)));
    }
    const std::string run = "node " + (dir / "chain.js").string() + " " + wasm.string() + " " +
                            (dir / "input.f32").string() + " " + (dir / "original.f32").string() + " " +
                            (package / "package" / "face_detection_full_range.tflite").string() + " > " +
                            (dir / "node.log").string() + " 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << quiltest::readFile(dir / "node.log");
    // Boxes (2304 cells x 16 values), then scores (2304).
    constexpr std::size_t cells = 48 * 48;
    std::vector<float> theirs(cells * 17);
    std::ifstream in(dir / "original.f32", std::ios::binary);
    in.read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size() * sizeof(float)));
    ASSERT_EQ(std::size_t(in.gcount()), theirs.size() * sizeof(float));

    cv::dnn::Net net = cv::dnn::readNetFromONNX((*folder / "face-detection-full-range.onnx").string());
    net.setInput(cv::dnn::blobFromImage(values, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F));
    std::vector<cv::Mat> ours;
    net.forward(ours, std::vector<cv::String>{"reshaped_regressor_face_4", "reshaped_classifier_face_4"});
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(ours[0].total() + ours[1].total(), theirs.size());
    double largest = 0, best = -100;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const float value = i < cells * 16 ? ours[0].ptr<float>()[i] : ours[1].ptr<float>()[i - cells * 16];
        largest = std::max(largest, std::abs(double(value) - theirs[i]));
        if (i >= cells * 16) best = std::max(best, double(theirs[i]));
    }
    EXPECT_LE(largest, 1e-3);
    // A face scored above even odds: a real detection, not an empty answer both would give.
    EXPECT_GT(best, 0.0);
    RecordProperty("largest_difference", std::to_string(largest));
}

// Every photo of the tuning sets and the held-out set: a person found on each photo with people,
// with an overlap of at least 0.8 where a mask was drawn and on the points placed on people (and
// off the ground beside them) where none was; nobody found on any other photo, animals the
// segmentation network marks as people among them.
TEST(QuilPersonNetwork, FindsEveryPersonOfBothSetsAndNobodyElse) {
    quiltest::TempDir models;
    const auto packaged = QuilClassicalSubjectSegmenter::packagedModelsFolder();
    if (!packaged) {
        GTEST_SKIP() << "no packaged person network in this build";
    }
    const QuilClassicalSubjectSegmenter segmenter(models.path(), packaged);
    struct Point {
        int x, y;
        bool person;
    };
    struct People {
        fs::path folder;
        const char* name;
        std::vector<Point> points;
    };
    const std::vector<People> people{
        {photos, "footballer", {}},
        {photos, "astronaut", {{180, 90, true}, {180, 300, true}, {330, 120, false}}},
        {personPhotos, "mariachis", {{570, 190, true}, {480, 210, true}, {480, 50, false}}},
        // Of a crowd the network alone keeps the people nearest the middle of what the looks
        // marked (the man in red); with the object detector everyone it is sure of is kept.
        {personPhotos, "stage-play", {{215, 230, true}, {300, 50, false}, {500, 50, false}}},
        {heldOut, "didgeridoo-player", {}},
    };
    int nobody = 0;
    for (const fs::path& folder : {photos, personPhotos, heldOut}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().stem().string();
            if (entry.path().extension() != ".jpg") {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            const auto mask = segmenter.people(*photo(name, folder));
            const auto person = std::find_if(people.begin(), people.end(),
                                             [&](const People& p) { return p.folder == folder && name == p.name; });
            if (person == people.end()) {
                EXPECT_FALSE(mask) << "a person found";
                ++nobody;
                continue;
            }
            ASSERT_TRUE(mask) << "nobody found";
            if (const fs::path drawn = folder / (name + "-mask.png"); fs::exists(drawn)) {
                EXPECT_GE(overlapWithDrawnMask(*mask, drawn), 0.8);
            }
            for (const Point& point : person->points) {
                const int value = mask->values[std::size_t(point.y) * mask->width + point.x];
                EXPECT_EQ(value >= 128, point.person) << "at " << point.x << ", " << point.y;
            }
        }
    }
    // The photos without people: 24 of the tuning set, 8 animals beside it, 19 held out.
    EXPECT_EQ(nobody, 51);
}

// A packaged network that cannot be read leaves the person request to the classical detectors.
TEST(QuilPersonNetwork, ABrokenPackagedNetworkFallsBackToTheDetectors) {
    quiltest::TempDir models, packaged;
    quiltest::writeFile(packaged / "selfie-segmentation.onnx", "not a model");
    quiltest::writeFile(packaged / "selfie-segmentation-landscape.onnx", "not a model");
    quiltest::writeFile(packaged / "face-detection-full-range.onnx", "not a model");
    const QuilClassicalSubjectSegmenter broken(models.path(), packaged.path());
    const QuilClassicalSubjectSegmenter classical(models.path(), std::nullopt);
    for (const char* name : {"footballer", "apple"}) {
        SCOPED_TRACE(name);
        const auto ours = broken.people(*photo(name));
        const auto theirs = classical.people(*photo(name));
        ASSERT_EQ(ours.has_value(), theirs.has_value());
        if (ours) {
            EXPECT_TRUE(ours->values == theirs->values);
        }
    }
}
