/*
 * Redirects descriptor 2 to an anonymous temporary file from construction until finish, then reads
 * that file back. The destructor calls finish, so the redirection ends with the object.
 */
#include "Support/StderrCapture.hpp"

#include "Support/TestEnvironment.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace quiltest {

StderrCapture::StderrCapture() {
    std::string pattern = ((sandboxRoot().empty() ? std::filesystem::temp_directory_path() : sandboxRoot()) /
                           "stderr-XXXXXX")
                              .string();
    captureFd_ = mkstemp(pattern.data());
    if (captureFd_ < 0) {
        throw std::runtime_error("cannot create the standard error capture file");
    }
    // Unlinked at once: the file lives only through captureFd_ and vanishes when it is closed.
    unlink(pattern.c_str());
    // Flushing first sends output already buffered in stderr to the real standard error, not to
    // the capture.
    std::fflush(stderr);
    savedFd_ = dup(2);
    dup2(captureFd_, 2);
}

StderrCapture::~StderrCapture() {
    finish();
    close(captureFd_);
}

std::string StderrCapture::finish() {
    if (finished_) {
        return captured_;
    }
    finished_ = true;
    std::fflush(stderr);
    dup2(savedFd_, 2);
    close(savedFd_);
    // Writes left the offset at the end of the file; rewinding reads everything back.
    lseek(captureFd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(captureFd_, buffer, sizeof buffer)) > 0) {
        captured_.append(buffer, static_cast<std::size_t>(got));
    }
    return captured_;
}

} // namespace quiltest
