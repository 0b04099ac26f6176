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

namespace {

// One at a time: OpenCV tears down and rebuilds its worker arena without a lock of its own, so
// two batches starting or ending side by side crashed in it, and so did a batch starting beside
// a preview's cut-out. Reading the share under the same lock means the last change asked for is
// the one applied and no older count is left.
struct ThreadCount {
    std::mutex lock;
    int inWork = 0;
    bool pending = false;

    // Called with the lock held.
    void applyIfIdle() {
        if (pending && inWork == 0) {
            cv::setNumThreads(std::max(1, VipsRuntime::threadsPerJob()));
            pending = false;
        }
    }
};

ThreadCount& threadCount() {
    static ThreadCount shared;
    return shared;
}

} // namespace

void OpenCVRuntime::followVipsThreads() {
    ensureConfigured();
    auto& count = threadCount();
    std::lock_guard guard(count.lock);
    count.pending = true;
    count.applyIfIdle();
}

OpenCVRuntime::Work::Work() {
    ensureConfigured();
    auto& count = threadCount();
    std::lock_guard guard(count.lock);
    count.applyIfIdle();
    ++count.inWork;
}

OpenCVRuntime::Work::~Work() {
    auto& count = threadCount();
    std::lock_guard guard(count.lock);
    --count.inWork;
    count.applyIfIdle();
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
