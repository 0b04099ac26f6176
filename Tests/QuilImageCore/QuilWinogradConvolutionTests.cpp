// The Winograd convolution against the direct sums, on shapes that reach every path: partial tiles
// at the right and bottom edges, pictures smaller than the kernel's reach, rows of more tiles than
// one chunk holds, several blocks of outputs and a part of one, and the clip at zero; with each
// set of vector instructions the processor has.

#include "QuilImageCore/detail/WinogradConvolution.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

using quilimage::detail::WinogradConvolution;

namespace {

struct ConvolutionCase {
    int outputs;
    int inputs;
    int kernel;
    int height;
    int width;
    bool relu;
};

// Zero padding of kernel / 2 on every side, in double.
std::vector<double> directConvolution(const ConvolutionCase& shape, const std::vector<float>& kernels,
                                      const std::vector<float>& bias, const std::vector<float>& input) {
    const int k = shape.kernel;
    const int pad = k / 2;
    std::vector<double> out(std::size_t(shape.outputs) * std::size_t(shape.height) * std::size_t(shape.width));
    for (int o = 0; o < shape.outputs; ++o) {
        for (int y = 0; y < shape.height; ++y) {
            for (int x = 0; x < shape.width; ++x) {
                double sum = bias[std::size_t(o)];
                for (int c = 0; c < shape.inputs; ++c) {
                    for (int ky = 0; ky < k; ++ky) {
                        for (int kx = 0; kx < k; ++kx) {
                            const int sy = y + ky - pad;
                            const int sx = x + kx - pad;
                            if (sy < 0 || sy >= shape.height || sx < 0 || sx >= shape.width) {
                                continue;
                            }
                            sum += double(kernels[((std::size_t(o) * std::size_t(shape.inputs) + std::size_t(c)) * std::size_t(k) +
                                                   std::size_t(ky)) * std::size_t(k) + std::size_t(kx)]) *
                                   input[(std::size_t(c) * std::size_t(shape.height) + std::size_t(sy)) * std::size_t(shape.width) +
                                         std::size_t(sx)];
                        }
                    }
                }
                out[(std::size_t(o) * std::size_t(shape.height) + std::size_t(y)) * std::size_t(shape.width) + std::size_t(x)] =
                    shape.relu ? std::max(sum, 0.0) : sum;
            }
        }
    }
    return out;
}

} // namespace

TEST(QuilWinogradConvolution, ComputesTheDirectSumsOnEveryShape) {
    const std::vector<ConvolutionCase> cases = {
        {8, 1, 3, 1, 1, false},       // one pixel: every tap but the middle falls outside
        {8, 3, 3, 7, 9, false},       // partial tiles on both edges
        {16, 5, 3, 4, 4, true},       // exactly one tile, two blocks of outputs, clipped
        {24, 2, 3, 5, 150, false},    // 38 tiles a row: past the first chunk of 32
        {8, 3, 5, 3, 2, false},       // smaller than the 5 x 5 kernel
        {8, 4, 5, 9, 11, true},       // 5 x 5 with partial tiles, clipped
        {16, 3, 5, 6, 131, false},    // 66 tiles of 2 a row: three chunks, a lone last column
        {8, 17, 3, 13, 67, false},    // an odd number of inputs
        {4, 9, 3, 11, 70, true},      // fewer outputs than a block
        {12, 6, 5, 8, 40, false},     // a block and a half
    };
    const std::vector<std::pair<WinogradConvolution::Instructions, std::string>> instructionSets = {
        {WinogradConvolution::Instructions::plain, "plain"},
        {WinogradConvolution::Instructions::avx2, "AVX2"},
        {WinogradConvolution::Instructions::avx512, "AVX-512"},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> weight(-0.5f, 0.5f);
    std::uniform_real_distribution<float> pixel(-1.0f, 1.0f);
    for (const ConvolutionCase& shape : cases) {
        SCOPED_TRACE(std::to_string(shape.outputs) + " x " + std::to_string(shape.inputs) + " x " +
                     std::to_string(shape.kernel) + "^2 on " + std::to_string(shape.width) + " x " +
                     std::to_string(shape.height) + (shape.relu ? ", relu" : ""));
        ASSERT_TRUE(WinogradConvolution::supports(shape.outputs, shape.inputs, shape.kernel));
        std::vector<float> kernels(std::size_t(shape.outputs) * std::size_t(shape.inputs) * std::size_t(shape.kernel * shape.kernel));
        std::vector<float> bias(static_cast<std::size_t>(shape.outputs));
        std::vector<float> input(std::size_t(shape.inputs) * std::size_t(shape.height) * std::size_t(shape.width));
        std::generate(kernels.begin(), kernels.end(), [&] { return weight(random); });
        std::generate(bias.begin(), bias.end(), [&] { return weight(random); });
        std::generate(input.begin(), input.end(), [&] { return pixel(random); });
        const std::vector<double> expected = directConvolution(shape, kernels, bias, input);

        const WinogradConvolution convolution(kernels.data(), bias.data(), shape.outputs, shape.inputs, shape.kernel,
                                              shape.relu);
        for (const auto& [instructions, name] : instructionSets) {
            if (!WinogradConvolution::available(instructions)) {
                continue;
            }
            SCOPED_TRACE(name);
            // Sentinels round the output catch a write past a plane's last pixel.
            std::vector<float> output(expected.size() + 32, 12345.0f);
            convolution.run(input.data(), shape.height, shape.width, output.data() + 16, instructions);
            double largest = 0;
            double worst = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                largest = std::max(largest, std::abs(expected[i]));
                worst = std::max(worst, std::abs(double(output[i + 16]) - expected[i]));
            }
            EXPECT_LE(worst, 1e-5 * std::max(1.0, largest));
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(output[std::size_t(i)], 12345.0f);
                EXPECT_EQ(output[output.size() - 1 - std::size_t(i)], 12345.0f);
            }
        }
    }
}

TEST(QuilWinogradConvolution, GivesTheSameBitsOnAnyNumberOfThreads) {
    const int outputs = 16, inputs = 8, height = 37, width = 150;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const int kernel : {3, 5}) {
        std::vector<float> kernels(std::size_t(outputs * inputs * kernel * kernel));
        std::vector<float> bias(static_cast<std::size_t>(outputs));
        std::vector<float> input(std::size_t(inputs * height * width));
        std::generate(kernels.begin(), kernels.end(), [&] { return value(random); });
        std::generate(bias.begin(), bias.end(), [&] { return value(random); });
        std::generate(input.begin(), input.end(), [&] { return value(random); });
        const WinogradConvolution convolution(kernels.data(), bias.data(), outputs, inputs, kernel, false);
        const int threads = cv::getNumThreads();
        std::vector<std::vector<float>> results;
        for (const int count : {1, 3, 8}) {
            cv::setNumThreads(count);
            results.emplace_back(std::size_t(outputs * height * width));
            convolution.run(input.data(), height, width, results.back().data());
        }
        cv::setNumThreads(threads);
        EXPECT_EQ(results[0], results[1]) << kernel;
        EXPECT_EQ(results[0], results[2]) << kernel;
    }
}
