#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quilconvert {
namespace {

// 2^63 is exactly representable as a double; every value at or above it is out of range.
constexpr double int64Limit = 9223372036854775808.0;

// Truncates toward zero, saturating at the 64-bit limits; not-a-number gives 0.
std::int64_t saturatingTruncate(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= int64Limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -int64Limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// Rounds halves away from zero (std::round), saturating like saturatingTruncate.
std::int64_t saturatingRound(double value) { return saturatingTruncate(std::round(value)); }

std::int64_t roundedDownToThousands(std::int64_t value) { return value / 1000 * 1000; }

} // namespace

BitratePlan TargetBitrateCalculator::calculate(double targetSizeMB, double durationSeconds, int audioBitrateKbps,
                                               bool includeAudio, double overheadMargin) {
    const double size = (std::isnan(targetSizeMB) || targetSizeMB < 0.05) ? 0.05 : targetSizeMB;
    const double duration = (std::isnan(durationSeconds) || durationSeconds < 0.5) ? 0.5 : durationSeconds;
    const double margin =
        std::isnan(overheadMargin) ? defaultOverheadMargin : std::clamp(overheadMargin, 0.7, 0.99);

    // The share of the file the streams may fill, per second of media.
    const double budget = margin * (size * 8'000'000.0) / duration;

    std::int64_t audio = 0;
    if (includeAudio) {
        const std::int64_t requested =
            std::clamp(static_cast<std::int64_t>(audioBitrateKbps) * 1000, minAudioBitrateBps, maxAudioBitrateBps);
        // Audio may take at most 35 % of the budget, but never less than its own minimum.
        const std::int64_t cap = saturatingTruncate(budget * 0.35);
        audio = cap < minAudioBitrateBps ? minAudioBitrateBps : std::min(requested, cap);
        audio = roundedDownToThousands(audio);
    }

    // The truncated budget is never negative and audio is at most 320,000: no overflow here.
    const std::int64_t videoShare = saturatingTruncate(budget) - audio;
    std::int64_t video = 0;
    bool clampedToMin = false;
    bool clampedToMax = false;
    if (videoShare < minVideoBitrateBps) {
        video = minVideoBitrateBps;
        clampedToMin = true;
    } else if (videoShare > maxVideoBitrateBps) {
        video = maxVideoBitrateBps;
        clampedToMax = true;
    } else {
        video = roundedDownToThousands(videoShare);
    }

    const std::int64_t total = video + audio;
    const double estimate = duration * static_cast<double>(total) * 0.125 / margin;
    return BitratePlan{
        .videoBitrateBps = video,
        .audioBitrateBps = audio,
        .totalBitrateBps = total,
        .estimatedOutputBytes = saturatingRound(estimate),
        .wasClampedToMin = clampedToMin,
        .wasClampedToMax = clampedToMax,
    };
}

BitratePlan TargetBitrateCalculator::calculate(const TargetSizeSpec& size, double durationSeconds,
                                               bool includeAudio) {
    return calculate(size.maxMegabytes, durationSeconds, size.audioBitrateKbps, includeAudio, size.overheadMargin);
}

std::int64_t TargetBitrateCalculator::qualityBasedVideoBitrate(int width, int height, double frameRate,
                                                               double quality, bool isHEVC) {
    const double w = std::max(width, 16);
    const double h = std::max(height, 16);
    const double fps = std::isnan(frameRate) ? 12.0 : std::clamp(frameRate, 12.0, 60.0);
    const double q = std::isnan(quality) ? 0.1 : std::clamp(quality, 0.1, 1.0);
    const double k = isHEVC ? 0.085 : 0.13;
    // Pixel rate in floating point: width x height x rate overflows an int for large frames.
    const double bitrate = (q * q * 1.35 + 0.25) * (k * (w * h * fps));
    return std::clamp(saturatingRound(bitrate), minVideoBitrateBps, maxVideoBitrateBps);
}

} // namespace quilconvert
