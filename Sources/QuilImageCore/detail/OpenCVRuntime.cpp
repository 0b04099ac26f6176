#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/WinogradConvolution.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

namespace quilimage::detail {

void OpenCVRuntime::ensureConfigured() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::setNumThreads(std::max(1, VipsRuntime::threadsPerJob()));
        registerWinogradConvolutionLayer();
    });
}

void OpenCVRuntime::followVipsThreads() {
    ensureConfigured();
    // One at a time: OpenCV tears down and rebuilds its worker arena without a lock of its own,
    // so two batches starting or ending side by side crashed in it. Reading the share under the
    // same lock means the last caller sees every change before it and no older count is left.
    static std::mutex lock;
    std::lock_guard guard(lock);
    cv::setNumThreads(std::max(1, VipsRuntime::threadsPerJob()));
}

cv::dnn::Net loadedPackagedNetwork(const std::filesystem::path& model) {
    std::ifstream in(model, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    cv::dnn::Net net;
    try {
        if (!bytes.empty()) {
            net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
        }
    } catch (const cv::Exception&) {
    }
    if (net.empty()) {
        throw QuilImageCoreError::coreMLModelUnavailable("Could not load the packaged network " +
                                                         model.filename().string() + ".");
    }
    return net;
}

} // namespace quilimage::detail
