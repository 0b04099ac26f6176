#pragma once

#include "QuilKit/System/QuilFileDescriptor.hpp"

#include <atomic>
#include <csignal>
#include <stop_token>
#include <string>
#include <thread>

namespace quilconvert {

// Turns SIGINT, SIGTERM and SIGHUP into a stop request for the running command, so that an
// interrupted conversion ends like a cancelled one (its child process ended, its hidden temporary
// file removed, an existing output untouched) instead of dying half-way with both left behind.
//
// The constructor blocks the three signals in the calling thread, which every thread started
// afterwards inherits, and takes them on a thread of its own; create it first thing in main(),
// before any library starts threads. The first signal requests the stop and is remembered; later
// ones are taken and ignored while the command winds down. The destructor restores the mask.
// One per process.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    // The first signal taken, 0 while there has been none.
    int signalNumber() const { return signal_.load(); }

    // The conventional exit status of a command ended by `signal`: 128 + its number.
    static int exitStatus(int signal) { return 128 + signal; }
    // "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
    static std::string signalName(int signal);

private:
    void watch();

    sigset_t signals_{};
    sigset_t previousMask_{};
    quilkit::QuilFileDescriptor signalFd_;
    quilkit::QuilFileDescriptor wakeFd_;
    std::stop_source source_;
    std::atomic<int> signal_{0};
    std::thread watcher_;
};

} // namespace quilconvert
