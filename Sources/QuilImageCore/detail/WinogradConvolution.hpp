#pragma once

#include <vector>

namespace quilimage::detail {

// A square convolution of stride 1 with zero padding that keeps the size (3 x 3 or 5 x 5),
// computed by Winograd's minimal filtering on 6 x 6 tiles: F(4 x 4, 3 x 3) multiplies 4 times less
// than the direct sums, F(2 x 2, 5 x 5) 2.8 times less. The kernels are transformed once; each run
// transforms the input tiles, multiplies them with the kernels as 36 small matrix products (one per
// tile element, over the channels) and transforms the products back. Results differ from the
// direct sums by float rounding only (about 1e-6 of the values' size). Runs on OpenCV's threads.
class WinogradConvolution {
public:
    // Kernels as outputs x inputs x kernel x kernel, one bias per output; `relu` clips the
    // results at zero.
    WinogradConvolution(const float* kernels, const float* bias, int outputs, int inputs, int kernel, bool relu);

    // Whether the shape is one this computes (3 x 3 or 5 x 5).
    static bool supports(int outputs, int inputs, int kernel);

    int outputs() const { return outputs_; }
    int inputs() const { return inputs_; }
    int kernel() const { return kernel_; }

    // The vector instructions the run is compiled for: the best the processor has unless told.
    enum class Instructions { plain, avx2, avx512 };
    static bool available(Instructions instructions);

    // `input`: inputs planes of height x width; `output`: outputs planes of the same size.
    void run(const float* input, int height, int width, float* output) const;
    void run(const float* input, int height, int width, float* output, Instructions instructions) const;

private:
    int outputs_;
    int inputs_;
    int kernel_;
    int tile_;  // output pixels per tile side
    int blockedOutputs_;  // outputs rounded up to a multiple of 8, the extra ones all zero
    bool relu_;
    // The transformed kernels, per tile element, per block of 8 outputs, per input, the 8
    // outputs' weights side by side.
    std::vector<float> weights_;
    std::vector<float> bias_;
};

// Lets OpenCV's ONNX reader build quilconvert.WinogradConv nodes (inputs: picture, kernels
// outputs x inputs x k x k, bias; attribute relu) as a layer computed by WinogradConvolution, where
// scripts/tfjs-layers-to-onnx.py marks the convolutions it can take. Once per process
// (OpenCVRuntime::ensureConfigured does it); thread-safe.
void registerWinogradConvolutionLayer();

} // namespace quilimage::detail
