/*
 * Implements an in-place radix-2 complex FFT over strided data and builds the 2-D transform from
 * it. transform2D runs transform along each row with stride 1, then down each column with stride
 * width; this works because transform reads and writes only through the stride. The inverse uses
 * the opposite twiddle sign and divides by the length.
 */
#include "QuilKit/Vision/QuilFFT.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace quilkit {

std::size_t QuilFFT::nextPowerOfTwo(std::size_t value) {
    std::size_t power = 1;
    // Doubling from 1 reaches the first power at or above value; e.g. 5 goes 1, 2, 4, 8 and
    // returns 8.
    while (power < value) {
        power <<= 1;
    }
    return power;
}

void QuilFFT::transform(std::complex<double>* values, std::size_t count, std::size_t stride, bool inverse) {
    if (count < 2) {
        return;
    }
    auto at = [&](std::size_t index) -> std::complex<double>& { return values[index * stride]; };

    // Bit-reversal permutation, then iterative butterflies (Cooley-Tukey, decimation in time).
    for (std::size_t i = 1, j = 0; i < count; ++i) {
        // j is i with its bits reversed over log2(count) bits, kept current by a reversed
        // increment: leading ones are cleared from the top and the next bit is set. Swapping only
        // when i < j exchanges each pair once.
        std::size_t bit = count >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(at(i), at(j));
        }
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t length = 2; length <= count; length <<= 1) {
        // The twiddles for a stage of span length are powers of e^(±2πi/length), built by repeated
        // multiplication by step rather than computing a cos/sin for each element.
        const double angle = sign * 2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < count; start += length) {
            std::complex<double> twiddle(1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = at(start + k);
                const std::complex<double> odd = at(start + k + length / 2) * twiddle;
                at(start + k) = even + odd;
                at(start + k + length / 2) = even - odd;
                twiddle *= step;
            }
        }
    }
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(count);
        for (std::size_t i = 0; i < count; ++i) {
            at(i) *= scale;
        }
    }
}

void QuilFFT::transform2D(std::vector<std::complex<double>>& grid, std::size_t width, std::size_t height,
                          bool inverse) {
    // The grid size is checked against width x height before any index is used.
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height) || grid.size() != width * height) {
        throw std::invalid_argument("QuilFFT: the grid must be a power of two on both sides");
    }
    for (std::size_t row = 0; row < height; ++row) {
        transform(grid.data() + row * width, width, 1, inverse);
    }
    for (std::size_t column = 0; column < width; ++column) {
        transform(grid.data() + column, height, width, inverse);
    }
}

} // namespace quilkit
