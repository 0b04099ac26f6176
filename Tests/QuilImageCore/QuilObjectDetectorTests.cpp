// The packaged object detection network: its ONNX conversion against the original run by
// TensorFlow.js, and the boxes the detector finds on real photographs.

#include "ImageTestSupport.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/detail/ObjectDetector.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quilimage;
using detail::DetectedObject;
using detail::ObjectDetector;
namespace fs = std::filesystem;

namespace {

const fs::path photos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation";
const fs::path personPhotos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-people";

cv::Mat rgbPhoto(const fs::path& file) {
    const auto picture = QuilImageCodecEngine().loadCGImage(file);
    const cv::Mat rgba(picture->height(), picture->width(), CV_8UC4, const_cast<std::uint8_t*>(picture->data()));
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

// The bounds of what a drawn mask marks as the subject (255; 128 is left out).
cv::Rect2d drawnBounds(const fs::path& maskFile) {
    const cv::Mat mask = cv::imread(maskFile.string(), cv::IMREAD_GRAYSCALE);
    return cv::boundingRect(mask == 255);
}

// How far the box's sides lie from the drawn bounds', on average, as a share of the picture's
// width (left, right) and height (top, bottom).
double sideError(const cv::Rect2d& box, const cv::Rect2d& drawn, cv::Size picture) {
    return (std::abs(box.x - drawn.x) / picture.width + std::abs(box.br().x - drawn.br().x) / picture.width +
            std::abs(box.y - drawn.y) / picture.height + std::abs(box.br().y - drawn.br().y) / picture.height) /
           4;
}

// The original graph model run by TensorFlow.js (pure JavaScript, CPU) under node: each input
// file (planar 1 x 3 x 416 x 416) gives an output file of the named outputs one after the other.
constexpr const char* tfjsScript = R"(
const fs = require('fs');
const [script, modelFile, names, ...files] = process.argv.slice(2);
const tf = require(script);
(async () => {
  await tf.setBackend('cpu');
  const folder = require('path').dirname(modelFile);
  const json = JSON.parse(fs.readFileSync(modelFile));
  const data = Buffer.concat(json.weightsManifest.flatMap(g => g.paths.map(p => fs.readFileSync(folder + '/' + p))));
  const model = await tf.loadGraphModel(tf.io.fromMemory({modelTopology: json.modelTopology,
      weightSpecs: json.weightsManifest.flatMap(g => g.weights), signature: json.signature,
      weightData: data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)}));
  for (let i = 0; i < files.length; i += 2) {
    const input = fs.readFileSync(files[i]);
    const pixels = new Float32Array(input.buffer, input.byteOffset, input.byteLength / 4);
    const outputs = model.execute(tf.tensor4d(pixels, [1, 3, 416, 416]), names.split(','));
    fs.writeFileSync(files[i + 1], Buffer.concat(outputs.map(t => Buffer.from(t.dataSync().buffer))));
  }
})().catch(error => { console.error(String(error)); process.exit(1); });
)";

} // namespace

// On real photographs stretched to its input and normalised as it was trained, every output of
// the converted network agrees with the original's within 1e-3.
TEST(QuilObjectDetector, ConvertedNetworkMatchesTheOriginal) {
    const fs::path package = QUIL_TEST_DETECTOR_PACKAGE_DIR;
    const fs::path script = QUIL_TEST_TFJS_SCRIPT;
    const auto folder = ObjectDetector::packagedFolder();
    if (package.empty() || script.empty() || !fs::exists(script) || !folder ||
        std::system("node --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node, the npm packages or the converted network are not here";
    }
    const std::vector<std::pair<std::string, std::size_t>> outputs{
        {"scores_8", 2704 * 80}, {"scores_16", 676 * 80}, {"scores_32", 169 * 80},
        {"boxes_8", 2704 * 44},  {"boxes_16", 676 * 44},  {"boxes_32", 169 * 44}};
    // The original's names of the same outputs, in the same order.
    const std::string originalNames = "Identity:0,Identity_1:0,Identity_2:0,Identity_3:0,Identity_4:0,Identity_5:0";
    const std::vector<fs::path> pictures{photos / "footballer.jpg", photos / "coffee.jpg", personPhotos / "dog.jpg"};

    quiltest::TempDir dir;
    quiltest::writeFile(dir / "run.js", tfjsScript);
    std::vector<cv::Mat> inputs;
    std::string files;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        cv::Mat bgr;
        cv::cvtColor(rgbPhoto(pictures[i]), bgr, cv::COLOR_RGB2BGR);
        cv::resize(bgr, bgr, cv::Size(416, 416), 0, 0, cv::INTER_AREA);
        cv::Mat blob = cv::dnn::blobFromImage(bgr, 1.0, cv::Size(), cv::Scalar(103.53, 116.28, 123.675), false, false,
                                              CV_32F);
        const double deviation[3] = {57.375, 57.12, 58.395};
        for (int c = 0; c < 3; ++c) {
            cv::Mat plane(416, 416, CV_32F, blob.ptr<float>(0, c));
            plane /= deviation[c];
        }
        const fs::path in = dir / ("input" + std::to_string(i) + ".f32");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.ptr<float>()), std::streamsize(blob.total() * sizeof(float)));
        files += " " + in.string() + " " + (dir / ("original" + std::to_string(i) + ".f32")).string();
        inputs.push_back(blob);
    }
    const std::string run = "node " + (dir / "run.js").string() + " " + script.string() + " " +
                            (package / "package" / "models" / "nanodet.json").string() + " " + originalNames + files +
                            " > " + (dir / "node.log").string() + " 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << quiltest::readFile(dir / "node.log");

    cv::dnn::Net net = cv::dnn::readNetFromONNX((*folder / ObjectDetector::file).string());
    std::vector<cv::String> names;
    for (const auto& output : outputs) {
        names.push_back(output.first);
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(pictures[i].filename().string());
        std::ifstream in(dir / ("original" + std::to_string(i) + ".f32"), std::ios::binary);
        net.setInput(inputs[i], "input");
        std::vector<cv::Mat> ours;
        net.forward(ours, names);
        ASSERT_EQ(ours.size(), outputs.size());
        double bestScore = 0;
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            SCOPED_TRACE(outputs[o].first);
            std::vector<float> theirs(outputs[o].second);
            in.read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size() * sizeof(float)));
            ASSERT_EQ(std::size_t(in.gcount()), theirs.size() * sizeof(float));
            ASSERT_EQ(ours[o].total(), theirs.size());
            double largest = 0;
            for (std::size_t k = 0; k < theirs.size(); ++k) {
                largest = std::max(largest, std::abs(double(ours[o].ptr<float>()[k]) - theirs[k]));
            }
            EXPECT_LE(largest, 1e-3);
            if (o < 3) {
                bestScore = std::max(bestScore, double(*std::max_element(theirs.begin(), theirs.end())));
            }
            RecordProperty("largest_difference_" + std::to_string(i) + "_" + outputs[o].first,
                           std::to_string(largest));
        }
        // Each photo holds a clear object: outputs any two graphs would agree on (all near zero)
        // prove nothing.
        EXPECT_GE(bestScore, 0.5);
    }
}

// The best box of a photo with one obvious subject lies on the drawn mask's bounds, of the right
// class where the network knows it (an apple and a drawn fish it takes for vases, a squirrel for a
// bear). The sides lie 1-3.5 % of the picture from the drawn ones; counting the distances from a
// cell's corner instead of its centre puts them 4-7 % off on most of these photos.
TEST(QuilObjectDetector, FindsTheObviousSubjectWhereItWasDrawn) {
    const auto folder = ObjectDetector::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged object detection network in this build";
    }
    const ObjectDetector detector(*folder);
    struct Case {
        const char* photo;
        const char* className;  // nullptr: any
    };
    for (const Case& c : {Case{"footballer", "person"}, Case{"robin", "bird"}, Case{"orange", "orange"},
                          Case{"plant", "potted plant"}, Case{"apple", nullptr}, Case{"squirrel", nullptr},
                          Case{"fish", nullptr}}) {
        SCOPED_TRACE(c.photo);
        const cv::Mat rgb = rgbPhoto(photos / (std::string(c.photo) + ".jpg"));
        const auto found = detector.detect(rgb);
        ASSERT_FALSE(found.empty());
        const DetectedObject& best = found.front();
        if (c.className) {
            EXPECT_EQ(ObjectDetector::className(best.classIndex), c.className);
        }
        const cv::Rect2d drawn = drawnBounds(photos / (std::string(c.photo) + "-mask.png"));
        const double error = sideError(best.box, drawn, rgb.size());
        EXPECT_LE(error, 0.045) << "box " << best.box << ", drawn " << drawn;
        RecordProperty(std::string("side_error_") + c.photo, std::to_string(error));
    }
}

// People on the photos with people (the footballer's crowd and the musicians are several each),
// none on the animals of the person photos, whose fur, faces and stance a person network can take
// for a person's.
TEST(QuilObjectDetector, FindsPeopleOnlyOnPhotosWithPeople) {
    const auto folder = ObjectDetector::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged object detection network in this build";
    }
    const ObjectDetector detector(*folder);
    struct Case {
        fs::path photo;
        int leastPeople;
    };
    std::vector<Case> cases{{photos / "footballer.jpg", 1}, {photos / "astronaut.jpg", 1},
                            {personPhotos / "mariachis.jpg", 4}, {personPhotos / "stage-play.jpg", 3}};
    for (const char* animal : {"baboon", "cat", "cow", "dog", "duck", "komodo-dragon", "owl", "sheep"}) {
        cases.push_back({personPhotos / (std::string(animal) + ".jpg"), 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo.filename().string());
        const auto found = detector.detect(rgbPhoto(c.photo));
        const auto people = std::count_if(found.begin(), found.end(), [](const DetectedObject& o) {
            return o.classIndex == ObjectDetector::personClass;
        });
        if (c.leastPeople == 0) {
            EXPECT_EQ(people, 0);
        } else {
            EXPECT_GE(people, c.leastPeople);
        }
    }
}

// A picture without any object: nothing at or above the floor.
TEST(QuilObjectDetector, FindsNothingOnAFlatPicture) {
    const auto folder = ObjectDetector::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged object detection network in this build";
    }
    const ObjectDetector detector(*folder);
    for (const cv::Scalar& colour : {cv::Scalar(128, 128, 128), cv::Scalar(250, 250, 250), cv::Scalar(20, 60, 200)}) {
        SCOPED_TRACE(cv::format("%g %g %g", colour[0], colour[1], colour[2]));
        const cv::Mat flat(300, 500, CV_8UC3, colour);
        const auto found = detector.detect(flat);
        EXPECT_TRUE(found.empty()) << found.size() << " boxes, the best "
                                   << ObjectDetector::className(found.empty() ? 0 : found.front().classIndex) << " "
                                   << (found.empty() ? 0.f : found.front().score);
    }
}

// A missing or damaged network is an error the caller can report, not a crash; so is a picture
// that is not 8-bit RGB.
TEST(QuilObjectDetector, RefusesWhatItCannotRead) {
    quiltest::TempDir dir;
    EXPECT_THROW(ObjectDetector{dir.path()}, QuilImageCoreError);
    quiltest::writeFile(dir / ObjectDetector::file, "not a network");
    EXPECT_THROW(ObjectDetector{dir.path()}, QuilImageCoreError);

    const auto folder = ObjectDetector::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged object detection network in this build";
    }
    const ObjectDetector detector(*folder);
    EXPECT_THROW(detector.detect(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(detector.detect(cv::Mat(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 255))), std::invalid_argument);
}

// The process's shared detector is read once and then reused, also when several threads ask for it
// at the same moment, and finds what a detector of its own finds; a folder without the network
// throws each time rather than keeping a broken one.
TEST(QuilObjectDetector, SharedDetectorIsReadOnceAndFindsTheSame) {
    quiltest::TempDir empty;
    EXPECT_THROW(ObjectDetector::shared(empty.path()), QuilImageCoreError);
    EXPECT_THROW(ObjectDetector::shared(empty.path()), QuilImageCoreError);

    const auto folder = ObjectDetector::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged object detection network in this build";
    }
    const cv::Mat rgb = rgbPhoto(photos / "robin.jpg");
    const auto expected = ObjectDetector(*folder).detect(rgb);
    ASSERT_FALSE(expected.empty());
    std::vector<std::shared_ptr<const ObjectDetector>> detectors(4);
    std::vector<std::vector<DetectedObject>> found(detectors.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < detectors.size(); ++i) {
            threads.emplace_back([&, i] {
                detectors[i] = ObjectDetector::shared(*folder);
                found[i] = detectors[i]->detect(rgb);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (std::size_t i = 0; i < detectors.size(); ++i) {
        EXPECT_EQ(detectors[i], detectors.front());
        ASSERT_EQ(found[i].size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(found[i][k].classIndex, expected[k].classIndex);
            EXPECT_FLOAT_EQ(found[i][k].score, expected[k].score);
        }
    }
    EXPECT_EQ(ObjectDetector::shared(*folder), detectors.front());
}
