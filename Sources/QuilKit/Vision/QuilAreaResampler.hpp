#pragma once

#include <functional>
#include <vector>

namespace quilkit {

// Resizes a grid of interleaved float channels by area averaging: every output cell is the mean
// of the input it covers, fractional overlaps weighted, so shrinking never aliases and enlarging
// repeats pixels. The input is read one row at a time, so a large image is never held as floats.
// Pure; any thread.
struct QuilAreaResampler {
    // Fills `row` (width x channels values) with input row `y`; rows are asked for in order.
    using RowReader = std::function<void(int y, float* row)>;

    // Returns outWidth x outHeight x channels values. All sizes must be positive; throws
    // std::invalid_argument otherwise.
    static std::vector<float> resample(int width, int height, int channels, int outWidth, int outHeight,
                                       const RowReader& readRow);
};

} // namespace quilkit
