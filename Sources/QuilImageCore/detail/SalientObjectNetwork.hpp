#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace quilimage::detail {

// The packaged salient object network (U^2-Net, small variant): for a picture, how likely each
// pixel belongs to the object a viewer's eye goes to, 0...1 (a sigmoid, not rescaled).
//
// The picture is stretched to the network's 320 x 320 input, RGB divided by its brightest value and
// normalised per channel as the network was trained. Only the first, fused output is read. Where
// nothing stands out (a landscape, a texture) the map stays low everywhere, which is why it is not
// stretched to 0...1: its height is the network's confidence.
//
// One network per instance, read when it is made; map() may be called from any thread, one call at
// a time per instance (a lock). The last few answers are kept: the foreground request asks about
// the same picture more than once within one Auto Subject request.
class SalientObjectNetwork {
public:
    static constexpr const char* file = "u2netp.onnx";
    static constexpr int inputSide = 320;

    // Whether `folder` holds the network.
    static bool presentIn(const std::filesystem::path& folder);
    // The first of the packaged networks' folders (QuilImageModelsFolder::packagedCandidates())
    // that holds it; none when the build did not fetch it.
    static std::optional<std::filesystem::path> packagedFolder();

    // Reads the network from `folder`. Throws QuilImageCoreError::coreMLModelUnavailable when it
    // is missing or cannot be read.
    explicit SalientObjectNetwork(const std::filesystem::path& folder);
    // The network of `folder` shared by the whole process, read at the first call; throws as the
    // constructor does, and then reads again at the next call.
    static std::shared_ptr<const SalientObjectNetwork> shared(const std::filesystem::path& folder);

    // The map of `rgb` (8-bit RGB, 3 channels) at the picture's size, CV_32F 0...1. Throws
    // QuilImageCoreError::coreMLModelUnavailable when the network cannot be run or gives something
    // else than a 320 x 320 map, std::invalid_argument for an empty or non-RGB picture.
    cv::Mat map(const cv::Mat& rgb) const;

private:
    struct Answer {
        cv::Mat input;
        cv::Mat map;
    };
    cv::Mat mapFor(const cv::Mat& stretched) const;

    mutable std::mutex mutex_;
    mutable cv::dnn::Net net_;
    mutable std::vector<Answer> answers_;
};

} // namespace quilimage::detail
