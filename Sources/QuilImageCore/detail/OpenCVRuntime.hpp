#pragma once

#include "QuilImageCore/LibraryHandOff.hpp"

#include <filesystem>

#include <opencv2/core/utility.hpp>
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

// cv::parallel_for_ over our own code, with the hand-off (LibraryHandOff.hpp) passed both ways.
// OpenCV's pool gives the ranges to its workers through its own atomics. A lambda would be
// copied into OpenCV's wrapper after the calling thread passed the lock, and a worker reads that
// copy before our code can pass it; this body is made first, and each range passes the lock
// before it reads a thing.
template <class Body>
void parallelRanges(const cv::Range& range, const Body& body, double stripes = -1.0) {
    class Loop final : public cv::ParallelLoopBody {
    public:
        explicit Loop(const Body& body) : body_(body) {}
        void operator()(const cv::Range& part) const override {
            const LibraryHandOffScope handedOver;
            body_(part);
        }

    private:
        const Body& body_;
    };
    const Loop loop(body);
    passLibraryHandOff();
    cv::parallel_for_(range, loop, stripes);
    // What the workers wrote is read from here on.
    passLibraryHandOff();
}

// A packaged ONNX network read whole into memory; a missing, empty or damaged file throws
// coreMLModelUnavailable naming the file, so callers fall back to their classical rules.
cv::dnn::Net loadedPackagedNetwork(const std::filesystem::path& model);

} // namespace quilimage::detail
