#pragma once

#include <filesystem>

#include <opencv2/dnn.hpp>

namespace quilimage::detail {

// OpenCV set up once per process: its log silenced (it would print to standard error), its
// worker threads limited to the share libvips gets per job and our own network layers registered
// (packaged networks may use them). Thread-safe.
struct OpenCVRuntime {
    static void ensureConfigured();
    // Gives OpenCV libvips' current share per job again; call it after every change to the
    // registered parallel jobs.
    static void followVipsThreads();
};

// A packaged ONNX network read whole into memory; a missing, empty or damaged file throws
// coreMLModelUnavailable naming the file, so callers fall back to their classical rules.
cv::dnn::Net loadedPackagedNetwork(const std::filesystem::path& model);

} // namespace quilimage::detail
