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

    // Held for the length of any work in OpenCV. Its thread count can only change while none
    // runs: changing it under a running parallel loop tears down the worker arena beneath it and
    // crashes the process, so a change asked for meanwhile waits for the last work to end.
    class Work {
    public:
        Work();
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
    };
};

// A packaged ONNX network read whole into memory; a missing, empty or damaged file throws
// coreMLModelUnavailable naming the file, so callers fall back to their classical rules.
cv::dnn::Net loadedPackagedNetwork(const std::filesystem::path& model);

} // namespace quilimage::detail
