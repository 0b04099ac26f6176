/*
 * Unit tests for TargetBitrateCalculator and BitratePlan. A table maps wished size, length, audio
 * rate and margin to whole expected plans. Further checks cover: the audio request clamped before
 * the cap, the TargetSizeSpec form matching the scalar form, infinite or NaN inputs saturating,
 * the quality-based video rate, and BitratePlan's kilobit getters and JSON round trip.
 */
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

using quilconvert::BitratePlan;
using quilconvert::TargetBitrateCalculator;
using quilconvert::TargetSizeSpec;

// Each expected plan lists video, audio and total bits per second, estimated output bytes, then
// the minimum and maximum clamp flags. Worked: 15.5 MB at margin 0.94 over 60 s gives
// 15.5e6×8×0.94/60 ≈ 1,942,666 bps, kept as 1,942,000. Audio takes 96,000, which leaves 1,846,000
// for video. The estimate is 1,942,000×60/8/0.94 ≈ 15,494,681 bytes.
TEST(TargetBitrateCalculator, PlansForAWishedSize) {
    struct Case {
        std::string what;
        double megabytes, seconds;
        int audioKbps;
        bool includeAudio;
        // The share of the size left for the streams; the 0.5 row's 5,600,000 bps from 10 MB over
        // 10 s fits a margin raised to 0.7.
        double margin;
        BitratePlan expected;
    };
    const std::vector<Case> table{
        {"messaging clip", 15.5, 60, 96, true, 0.94, {1'846'000, 96'000, 1'942'000, 15'494'681, false, false}},
        {"messaging clip, richer audio", 15.5, 60, 128, true, 0.94,
         {1'814'000, 128'000, 1'942'000, 15'494'681, false, false}},
        {"too small for its length", 1, 600, 128, true, 0.94, {150'000, 32'000, 182'000, 14'521'277, true, false}},
        {"too large for its length", 1000, 1, 320, true, 0.94,
         {50'000'000, 320'000, 50'320'000, 6'691'489, false, true}},
        {"no audio, margin raised", 10, 10, 128, false, 0.5, {5'600'000, 0, 5'600'000, 10'000'000, false, false}},
        {"all inputs out of range", 0.01, 0.1, 500, true, 1.2, {515'000, 277'000, 792'000, 50'000, false, false}},
        {"size and duration not numbers", std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::quiet_NaN(), 128, false, 0.99, {792'000, 0, 792'000, 50'000, false, false}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // Plans are compared with BitratePlan's equality, so every field, flags included, must
        // match.
        EXPECT_EQ(TargetBitrateCalculator::calculate(c.megabytes, c.seconds, c.audioKbps, c.includeAudio, c.margin),
                  c.expected);
    }
}

TEST(TargetBitrateCalculator, AudioRequestIsClampedBeforeTheCap) {
    struct Case {
        int requestedKbps;
        std::int64_t expectedAudio;
    };
    // 100 MB over 100 s: an 8 Mbit/s budget whose 35 % cap never binds here.
    for (const Case& c : std::vector<Case>{{8, 32'000}, {500, 320'000}, {-10, 32'000}, {96, 96'000},
                                           {std::numeric_limits<int>::max(), 320'000}}) {
        SCOPED_TRACE(c.requestedKbps);
        const auto plan = TargetBitrateCalculator::calculate(100, 100, c.requestedKbps, true, 0.94);
        EXPECT_EQ(plan.audioBitrateBps, c.expectedAudio);
        // Whatever the audio clamp gives, the total stays exactly video plus audio.
        EXPECT_EQ(plan.totalBitrateBps, plan.videoBitrateBps + plan.audioBitrateBps);
    }
}

TEST(TargetBitrateCalculator, SizeWishFormUsesItsFields) {
    const TargetSizeSpec wish{.maxMegabytes = 15.5, .audioBitrateKbps = 96, .overheadMargin = 0.94};
    // The spec form must give the same plan as passing its fields one by one.
    EXPECT_EQ(TargetBitrateCalculator::calculate(wish, 60, true),
              TargetBitrateCalculator::calculate(15.5, 60, 96, true, 0.94));
    // With audio excluded, the spec's audio rate is ignored and the plan carries none.
    EXPECT_EQ(TargetBitrateCalculator::calculate(wish, 60, false).audioBitrateBps, 0);
}

TEST(TargetBitrateCalculator, ExtremeInputsSaturateWithoutFailing) {
    const double infinity = std::numeric_limits<double>::infinity();
    const auto huge = TargetBitrateCalculator::calculate(infinity, 1, 128, true, 0.94);
    EXPECT_EQ(huge.videoBitrateBps, TargetBitrateCalculator::maxVideoBitrateBps);
    EXPECT_TRUE(huge.wasClampedToMax);

    const auto endless = TargetBitrateCalculator::calculate(10, infinity, 128, true, 0.94);
    EXPECT_EQ(endless.videoBitrateBps, TargetBitrateCalculator::minVideoBitrateBps);
    EXPECT_TRUE(endless.wasClampedToMin);
    // An endless source pushes video to the floor, and the byte estimate saturates at the int64
    // maximum instead of overflowing.
    EXPECT_EQ(endless.estimatedOutputBytes, std::numeric_limits<std::int64_t>::max());

    const auto noMargin =
        TargetBitrateCalculator::calculate(15.5, 60, 96, true, std::numeric_limits<double>::quiet_NaN());
    // A NaN margin yields the same plan as 0.94.
    EXPECT_EQ(noMargin, TargetBitrateCalculator::calculate(15.5, 60, 96, true, 0.94));
}

TEST(TargetBitrateCalculator, QualityBasedVideoBitrate) {
    struct Case {
        int width, height;
        double fps, quality;
        bool hevc;
        std::int64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // HEVC rows expect about 0.65 of the H.264 rate for the same picture. 240 fps gives twice the
    // 30 fps rate, not eight times. Huge frames or full quality stop at 50,000,000, and tiny ones
    // at 150,000.
    for (const Case& c : std::vector<Case>{
             {1920, 1080, 30, 0.8, false, 9'008'963},
             {1920, 1080, 30, 0.8, true, 5'890'476},
             {1280, 720, 30, 0.78, false, 3'850'653},
             {3840, 2160, 60, 1.0, false, 50'000'000},
             {8, 8, 5, 0.05, false, 150'000},
             {1920, 1080, 240, 0.8, false, 18'017'925},
             {1920, 1080, nan, nan, false, 852'374},
             {100000, 100000, 60, 1.0, true, 50'000'000},
         }) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "@" << c.fps << " q" << c.quality
                                          << (c.hevc ? " HEVC" : " H.264"));
        EXPECT_EQ(TargetBitrateCalculator::qualityBasedVideoBitrate(c.width, c.height, c.fps, c.quality, c.hevc),
                  c.expected);
    }
}

TEST(BitratePlan, KilobitsDropTheRemainderAndJsonUsesFieldNames) {
    const BitratePlan plan{1'846'999, 95'999, 1'942'998, 15'494'681, false, true};
    // The getters divide by 1000 and drop the remainder: 1,846,999 bps reads as 1846 kbps.
    EXPECT_EQ(plan.videoBitrateKbps(), 1846);
    EXPECT_EQ(plan.audioBitrateKbps(), 95);
    const nlohmann::json json = plan;
    EXPECT_EQ(json.at("estimatedOutputBytes"), 15'494'681);
    EXPECT_EQ(json.at("wasClampedToMax"), true);
    // Reading the JSON back must give a plan equal to the one written.
    EXPECT_EQ(json.get<BitratePlan>(), plan);
}
