#pragma once

#include "QuilConvertCore/Models/BitratePlan.hpp"
#include "QuilConvertCore/Models/TargetSizeSpec.hpp"

#include <cstdint>

namespace quilconvert {

// Turns a wished output size into audio and video bitrates over the media's duration, and gives
// a video bitrate from a quality setting when no size is wished. Pure arithmetic: no state, no
// I/O, never fails; any thread. Sizes are decimal megabytes (1 MB = 1,000,000 bytes), rates bit/s.
//
// Inputs outside the arithmetic's domain saturate instead of failing: infinite or huge sizes and
// products stop at the 64-bit limits, a margin that is not a number counts as
// defaultOverheadMargin, and a frame rate or quality that is not a number counts as its lowest
// allowed value.
struct TargetBitrateCalculator {
    static constexpr std::int64_t minVideoBitrateBps = 150'000;
    static constexpr std::int64_t maxVideoBitrateBps = 50'000'000;
    static constexpr std::int64_t minAudioBitrateBps = 32'000;
    static constexpr std::int64_t maxAudioBitrateBps = 320'000;
    static constexpr double defaultOverheadMargin = 0.94;

    // Size raised to 0.05 MB, duration to 0.5 s, margin clamped into 0.7...0.99. Audio (when
    // included) takes the wished rate within 32...320 kbit/s but at most 35 % of the budget,
    // never below 32 kbit/s; video takes the rest within 150 kbit/s...50 Mbit/s, the flags telling
    // when a limit applied. Both rates are whole multiples of 1000 unless a video limit applied.
    static BitratePlan calculate(double targetSizeMB, double durationSeconds, int audioBitrateKbps,
                                 bool includeAudio, double overheadMargin);
    // The same with the size, audio rate and margin of `size`.
    static BitratePlan calculate(const TargetSizeSpec& size, double durationSeconds, bool includeAudio);

    // (q^2 x 1.35 + 0.25) x k x width x height x frameRate, k = 0.085 for HEVC and 0.13 otherwise,
    // with sides raised to 16, the frame rate clamped into 12...60, quality into 0.1...1.0 and the
    // result rounded and clamped into 150 kbit/s...50 Mbit/s.
    static std::int64_t qualityBasedVideoBitrate(int width, int height, double frameRate, double quality,
                                                 bool isHEVC);
};

} // namespace quilconvert
