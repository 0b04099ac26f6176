#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace quilkit {

// A compact radix-2 fast Fourier transform, enough for aligning images by phase correlation.
// Pure functions; any thread.
struct QuilFFT {
    static bool isPowerOfTwo(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }
    // The smallest power of two not below `value` (1 for 0).
    static std::size_t nextPowerOfTwo(std::size_t value);

    // Transforms `count` values spaced `stride` apart, in place. The inverse divides by `count`,
    // so forward then inverse gives the input back. `count` must be a power of two.
    static void transform(std::complex<double>* values, std::size_t count, std::size_t stride, bool inverse);

    // Transforms a row-major width x height grid in place, rows then columns. Both sizes must be
    // powers of two; throws std::invalid_argument otherwise.
    static void transform2D(std::vector<std::complex<double>>& grid, std::size_t width, std::size_t height,
                            bool inverse);
};

} // namespace quilkit
