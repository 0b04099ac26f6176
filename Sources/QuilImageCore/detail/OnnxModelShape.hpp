#pragma once

#include <optional>
#include <string_view>

namespace quilimage::detail {

// The declared height and width of an ONNX model's first image input (1 x C x H x W), read from
// the model's bytes; nothing when either side is dynamic or the bytes do not parse. OpenCV's
// importer keeps no declared input shape, so the model file is read a second time for this.
struct OnnxInputSize {
    int width;
    int height;
};

std::optional<OnnxInputSize> onnxFixedInputSize(std::string_view model);

} // namespace quilimage::detail
