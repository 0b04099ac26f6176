#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include "QuilImageCore/VipsRuntime.hpp"

#include <algorithm>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

namespace quilimage::detail {

void OpenCVRuntime::ensureConfigured() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::setNumThreads(std::max(1, VipsRuntime::threadsPerJob()));
    });
}

void OpenCVRuntime::setThreads(int threads) {
    ensureConfigured();
    cv::setNumThreads(std::max(1, threads));
}

} // namespace quilimage::detail
