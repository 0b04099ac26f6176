#pragma once

namespace quilimage::detail {

// OpenCV set up once per process: its log silenced (it would print to standard error) and its
// worker threads limited to the share libvips gets per job. Thread-safe.
struct OpenCVRuntime {
    static void ensureConfigured();
    // Re-applies the thread share after the number of parallel jobs changed.
    static void setThreads(int threads);
};

} // namespace quilimage::detail
