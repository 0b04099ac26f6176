#pragma once

#include "QuilKit/Vision/QuilImage.hpp"

#include <optional>
#include <vector>

namespace quilkit {

// A compact perceptual description of an image for similarity comparisons: the coarse
// brightness layout, the colour distribution and the edge directions, each normalised so that
// overall brightness and contrast matter little. Every print has the same number of elements.
// Immutable value; any thread.
class QuilFeaturePrint {
public:
    // The element count of every print.
    static constexpr int elementCount = 255;

    // The elements, elementCount 32-bit floats.
    const std::vector<float>& data() const { return data_; }

    // The Euclidean distance between two prints: 0 for the same image, growing as images differ,
    // at most 2.
    float computeDistance(const QuilFeaturePrint& other) const;

    // The print of `image`; absent for an empty image.
    static std::optional<QuilFeaturePrint> compute(const QuilImage& image);

    bool operator==(const QuilFeaturePrint&) const = default;

private:
    explicit QuilFeaturePrint(std::vector<float> data) : data_(std::move(data)) {}
    std::vector<float> data_;
};

} // namespace quilkit
