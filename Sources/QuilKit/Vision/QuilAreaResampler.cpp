/*
 * Resizes a grid by area averaging in two separable passes. taps lists the weighted
 * input-to-output overlaps along one axis. resample applies the horizontal taps to each input row
 * as it is read, then adds that shrunk row into every output row whose vertical taps name it.
 * Because the vertical taps are sorted by input row, one forward cursor through them matches the
 * order in which rows arrive.
 */
#include "QuilKit/Vision/QuilAreaResampler.hpp"

#include <algorithm>
#include <stdexcept>

namespace quilkit {
namespace {

struct Tap {
    int input;
    int output;
    float weight;
};

// Every (input, output) pair along one axis whose spans overlap, with the overlap as a share of
// the output span (so the weights of one output sum to 1), ordered by input position.
std::vector<Tap> taps(int inSize, int outSize) {
    std::vector<Tap> result;
    const double scale = static_cast<double>(inSize) / outSize;
    for (int o = 0; o < outSize; ++o) {
        // Output cell o covers the input span [o*scale, (o+1)*scale). For example, 3 inputs to 2
        // outputs gives scale 1.5: cell 0 takes all of input 0 and half of input 1, with weights
        // 1/1.5 and 0.5/1.5, which sum to 1.
        const double begin = o * scale;
        const double end = (o + 1) * scale;
        for (int i = static_cast<int>(begin); i < inSize && i < end; ++i) {
            const double overlap = std::min<double>(end, i + 1) - std::max<double>(begin, i);
            if (overlap > 0) {
                result.push_back({i, o, static_cast<float>(overlap / scale)});
            }
        }
    }
    // The stable sort keeps each input's outputs in increasing order, and makes all taps of one
    // input contiguous, which the row cursor in resample relies on.
    std::stable_sort(result.begin(), result.end(), [](const Tap& a, const Tap& b) { return a.input < b.input; });
    return result;
}

} // namespace

std::vector<float> QuilAreaResampler::resample(int width, int height, int channels, int outWidth, int outHeight,
                                               const RowReader& readRow) {
    if (width <= 0 || height <= 0 || channels <= 0 || outWidth <= 0 || outHeight <= 0) {
        throw std::invalid_argument("QuilAreaResampler: sizes must be positive");
    }
    const auto across = taps(width, outWidth);
    const auto down = taps(height, outHeight);

    std::vector<float> result(static_cast<std::size_t>(outWidth) * outHeight * channels, 0.0f);
    std::vector<float> row(static_cast<std::size_t>(width) * channels);
    std::vector<float> shrunk(static_cast<std::size_t>(outWidth) * channels);
    std::size_t next = 0;
    for (int y = 0; y < height; ++y) {
        readRow(y, row.data());
        std::fill(shrunk.begin(), shrunk.end(), 0.0f);
        for (const Tap& tap : across) {
            for (int c = 0; c < channels; ++c) {
                shrunk[tap.output * channels + c] += tap.weight * row[tap.input * channels + c];
            }
        }
        // Consumes every vertical tap that reads row y. Since the taps are ordered by input and
        // rows come in order, next only moves forward and each tap is used exactly once.
        for (; next < down.size() && down[next].input == y; ++next) {
            float* out = result.data() + static_cast<std::size_t>(down[next].output) * outWidth * channels;
            for (std::size_t i = 0; i < shrunk.size(); ++i) {
                out[i] += down[next].weight * shrunk[i];
            }
        }
    }
    return result;
}

} // namespace quilkit
