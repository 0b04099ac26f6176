/*
 * Turns a picture into the salient object network's map of how likely each pixel belongs to the
 * object the eye goes to. map() stretches the picture to the square input, mapFor() looks for an
 * earlier answer to the same stretched pixels and otherwise builds a normalised planar blob, runs
 * the network under the instance's lock and keeps the result, and map() resizes that map back to
 * the picture's size. shared() keeps one instance per folder for the whole process, behind a lock
 * of its own.
 */
#include "QuilImageCore/detail/SalientObjectNetwork.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilImageModelsFolder.hpp"
#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace quilimage::detail {
namespace {

// The statistics of the photos the network was trained on, per RGB channel.
constexpr std::array<float, 3> meanRgb{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> deviationRgb{0.229f, 0.224f, 0.225f};
// The fused map; the other six outputs are the side maps it is made from.
constexpr const char* fusedOutput = "1959";
// At most this many answers are kept; when full, the oldest is dropped before the new one is
// added.
constexpr std::size_t keptAnswers = 4;

// Byte-for-byte equality of size, type and data; a non-continuous matrix never matches, so it is
// run again rather than found among the answers.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && a.isContinuous() && b.isContinuous() &&
           std::equal(a.datastart, a.dataend, b.datastart);
}

cv::Mat stretched(const cv::Mat& rgb) {
    cv::Mat resized;
    // Area averaging only when both sides shrink; a 1000 x 200 picture has fewer than 320 rows, so
    // it is stretched linearly on both axes.
    const bool shrinking = rgb.cols >= SalientObjectNetwork::inputSide && rgb.rows >= SalientObjectNetwork::inputSide;
    cv::resize(rgb, resized, cv::Size(SalientObjectNetwork::inputSide, SalientObjectNetwork::inputSide), 0, 0,
               shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return resized;
}

// Planar RGB divided by the picture's brightest value (a dark photo keeps its contrast), then
// normalised per channel.
cv::Mat blobOf(const cv::Mat& resized) {
    constexpr int side = SalientObjectNetwork::inputSide;
    double brightest = 0;
    cv::minMaxLoc(resized.reshape(1), nullptr, &brightest);
    // A picture whose brightest value is 200 is scaled by 1/200, so 200 becomes 1.0; the floor of
    // 1 keeps an all-black picture from dividing by zero.
    const float scale = 1.0f / float(std::max(brightest, 1.0));
    const int shape[4] = {1, 3, side, side};
    cv::Mat blob(4, shape, CV_32F);
    for (int c = 0; c < 3; ++c) {
        float* plane = blob.ptr<float>(0, c);
        for (int y = 0; y < side; ++y) {
            const std::uint8_t* row = resized.ptr<std::uint8_t>(y);
            for (int x = 0; x < side; ++x) {
                plane[y * side + x] =
                    (float(row[x * 3 + c]) * scale - meanRgb[std::size_t(c)]) / deviationRgb[std::size_t(c)];
            }
        }
    }
    return blob;
}

} // namespace

bool SalientObjectNetwork::presentIn(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / file, error);
}

std::optional<std::filesystem::path> SalientObjectNetwork::packagedFolder() {
    for (const auto& folder : QuilImageModelsFolder::packagedCandidates()) {
        if (presentIn(folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

SalientObjectNetwork::SalientObjectNetwork(const std::filesystem::path& folder) {
    OpenCVRuntime::ensureConfigured();
    net_ = loadedPackagedNetwork(folder / file);
}

std::shared_ptr<const SalientObjectNetwork> SalientObjectNetwork::shared(const std::filesystem::path& folder) {
    static std::mutex mutex;
    // Never destroyed: a network torn down after OpenCV's own statics at exit could crash.
    static auto* const networks = new std::map<std::filesystem::path, std::shared_ptr<const SalientObjectNetwork>>;
    const std::lock_guard lock(mutex);
    // operator[] inserts an empty pointer on a new folder; when the constructor throws, the entry
    // stays empty and the next call reads the network again.
    std::shared_ptr<const SalientObjectNetwork>& network = (*networks)[folder];
    if (!network) {
        network = std::make_shared<const SalientObjectNetwork>(folder);
    }
    return network;
}

cv::Mat SalientObjectNetwork::mapFor(const cv::Mat& input) const {
    // One lock covers both the kept answers and the network's run, since both change even in this
    // const method.
    const std::lock_guard lock(mutex_);
    for (const Answer& answer : answers_) {
        if (samePixels(answer.input, input)) {
            return answer.map;
        }
    }
    cv::Mat output;
    try {
        net_.setInput(blobOf(input), "input.1");
        output = net_.forward(fusedOutput);
    } catch (const cv::Exception&) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not run the salient object network.");
    }
    // Anything but 320 x 320 floats is refused before the output is wrapped as a 320 x 320 map
    // below.
    if (output.type() != CV_32F || output.total() != std::size_t(inputSide) * inputSide) {
        throw QuilImageCoreError::coreMLModelUnavailable("The salient object network did not output a map.");
    }
    // The network may reuse its buffers at the next run: the kept answer owns its own.
    Answer answer{input, cv::Mat(inputSide, inputSide, CV_32F, output.ptr<float>()).clone()};
    if (answers_.size() == keptAnswers) {
        answers_.erase(answers_.begin());
    }
    answers_.push_back(answer);
    return answer.map;
}

cv::Mat SalientObjectNetwork::map(const cv::Mat& rgb) const {
    if (rgb.empty() || rgb.type() != CV_8UC3) {
        throw std::invalid_argument("The salient object network takes an 8-bit RGB picture.");
    }
    cv::Mat atSize;
    // The 320 x 320 map is stretched back linearly to the picture's own width and height.
    cv::resize(mapFor(stretched(rgb)), atSize, rgb.size(), 0, 0, cv::INTER_LINEAR);
    return atSize;
}

} // namespace quilimage::detail
