#pragma once

#include <string>

namespace quiltest {

// Points file descriptor 2 at a temporary file for its lifetime, so a test can prove that a
// library wrote nothing to standard error. Not thread-safe: use one at a time, in one thread.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error (once) and returns everything written to it meanwhile.
    std::string finish();

private:
    int savedFd_ = -1;
    int captureFd_ = -1;
    std::string captured_;
    bool finished_ = false;
};

} // namespace quiltest
