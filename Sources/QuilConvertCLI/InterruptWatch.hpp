#pragma once

#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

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
// The signals must be blocked before the process starts any thread or child, so that none of
// them can take a signal away from the watch and none arriving early is acted on by default:
// blockEarly() does that, from the program's first initialiser. The watch then takes every
// signal that came since, at once, and the later ones on a thread of its own. The first signal
// requests the stop and is remembered; later ones are taken and ignored while the command winds
// down. A blocked signal is kept for the watch even when the program was started with it ignored
// (a non-interactive shell starts background jobs so): what quilconvert is sent, it obeys, like
// the ffmpeg it runs. The destructor restores the mask. One per process.
class InterruptWatch {
public:
    // Blocks the watched signals in the calling thread, which every thread and child started
    // afterwards inherits (a child resets its mask before it runs its program). Async-signal-safe;
    // meant for the program's very first initialiser, before any library starts a thread.
    static void blockEarly() noexcept;

    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    // The first signal taken, 0 while there has been none. Takes a signal that has arrived but
    // that the watch's thread has not read yet, so an answer never lags behind the signal.
    int signalNumber() const;

    // The conventional exit status of a command ended by `signal`: 128 + its number.
    static int exitStatus(int signal) { return 128 + signal; }
    // "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
    static std::string signalName(int signal);

private:
    // SIGINT, SIGTERM and SIGHUP.
    static sigset_t watchedSignals() noexcept;
    // Reads every signal waiting on the descriptor; the first one requests the stop.
    void take() const;
    void watch();

    sigset_t signals_{};
    sigset_t previousMask_{};
    quilkit::QuilFileDescriptor signalFd_;
    quilkit::QuilFileDescriptor wakeFd_;
    mutable std::stop_source source_; // requested from take(), which any reader may call
    mutable std::atomic<int> signal_{0};
    std::thread watcher_;
};

} // namespace quilconvert
