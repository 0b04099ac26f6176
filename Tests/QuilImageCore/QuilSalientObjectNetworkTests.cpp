// The packaged salient object network: the maps it gives on real photographs, and what it does
// with a network or a picture it cannot use.

#include "ImageTestSupport.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/detail/SalientObjectNetwork.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <string>

using namespace quilimage;
using detail::SalientObjectNetwork;
namespace fs = std::filesystem;

namespace {

const fs::path photos = fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation";

cv::Mat rgbPhoto(const fs::path& file) {
    const auto picture = QuilImageCodecEngine().loadCGImage(file);
    const cv::Mat rgba(picture->height(), picture->width(), CV_8UC4, const_cast<std::uint8_t*>(picture->data()));
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

// Intersection over union of what the map marks (at least 0.5) with the drawn subject (255; 128
// is left out).
double overlapWithDrawn(const cv::Mat& map, const fs::path& maskFile) {
    const cv::Mat drawn = cv::imread(maskFile.string(), cv::IMREAD_GRAYSCALE);
    const cv::Mat counted = (drawn == 0) | (drawn == 255);
    const cv::Mat ours = (map >= 0.5) & counted, theirs = drawn == 255;
    return double(cv::countNonZero(ours & theirs)) / cv::countNonZero(ours | theirs);
}

} // namespace

// A photo with one clear subject gives a map at the picture's size that marks the drawn subject
// and little else. The colour order shows on the cup: fed BGR, the network takes in much of its
// saucer's ground and the overlap falls from 0.99 to 0.51.
TEST(QuilSalientObjectNetwork, MarksTheSubjectWhereItWasDrawn) {
    const auto folder = SalientObjectNetwork::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged salient object network in this build";
    }
    const SalientObjectNetwork network(*folder);
    struct Case {
        const char* photo;
        double least;
    };
    for (const Case& c : {Case{"apple", 0.95}, Case{"orange", 0.9}, Case{"coffee", 0.95}, Case{"butterfly", 0.95},
                          Case{"footballer", 0.9}, Case{"robin", 0.9}}) {
        SCOPED_TRACE(c.photo);
        const cv::Mat rgb = rgbPhoto(photos / (std::string(c.photo) + ".jpg"));
        const cv::Mat map = network.map(rgb);
        ASSERT_EQ(map.size(), rgb.size());
        ASSERT_EQ(map.type(), CV_32F);
        const double overlap = overlapWithDrawn(map, photos / (std::string(c.photo) + "-mask.png"));
        EXPECT_GE(overlap, c.least);
        RecordProperty(std::string("overlap_") + c.photo, std::to_string(overlap));
    }
}

// Where nothing stands out (a lake under a sky, grass, gravel, distant galaxies) the map stays
// low everywhere: its height is the network's confidence, so it is never stretched to 0...1.
TEST(QuilSalientObjectNetwork, StaysLowWhereNothingStandsOut) {
    const auto folder = SalientObjectNetwork::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged salient object network in this build";
    }
    const SalientObjectNetwork network(*folder);
    for (const char* name : {"lake", "grass", "gravel", "deep-field"}) {
        SCOPED_TRACE(name);
        double highest = 0;
        cv::minMaxLoc(network.map(rgbPhoto(photos / (std::string(name) + ".jpg"))), nullptr, &highest);
        EXPECT_LT(highest, 0.5);
    }
}

// A missing or damaged network is an error the caller can report, not a crash; so is a picture
// that is not 8-bit RGB.
TEST(QuilSalientObjectNetwork, RefusesWhatItCannotRead) {
    quiltest::TempDir dir;
    EXPECT_THROW(SalientObjectNetwork{dir.path()}, QuilImageCoreError);
    quiltest::writeFile(dir / SalientObjectNetwork::file, "not a network");
    EXPECT_THROW(SalientObjectNetwork{dir.path()}, QuilImageCoreError);

    const auto folder = SalientObjectNetwork::packagedFolder();
    if (!folder) {
        GTEST_SKIP() << "no packaged salient object network in this build";
    }
    const SalientObjectNetwork network(*folder);
    EXPECT_THROW(network.map(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(network.map(cv::Mat(40, 40, CV_8UC4, cv::Scalar(0, 0, 0, 255))), std::invalid_argument);
}
