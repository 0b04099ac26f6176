#pragma once

#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace quilconvert {

// Keeps the shell's conventions for the running command.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT become a stop request, so that an interrupted conversion
// ends like a cancelled one (its child process ended, its hidden temporary file removed, an
// existing output untouched) instead of dying half-way with both left behind. A command that has
// not ended windDownLimit after the first of them (a decoder that cannot be stopped), or a second
// one, ends the process from the watch: children killed, every file listed in ExitCleanup
// removed, the command's last words printed, exit status 128 + the first signal's number.
//
// SIGTSTP (Ctrl+Z) stops the children, whose process groups the terminal does not reach, and
// then this process by the signal's default action; when it is continued (SIGCONT, `fg`), so are
// they.
//
// A signal that was ignored when the program started stays ignored (`nohup`, the background
// jobs of a script): only the others are watched.
//
// The watched signals must be blocked before the process starts any thread or child, so that
// none of them can take a signal away from the watch and none arriving early is acted on by
// default: blockEarly() does that, from the program's first initialiser (and the `quilconvert`
// launcher before it, while the loader maps the program's libraries). The watch then takes
// every signal that came since, at once, and the later ones on a thread of its own. The
// destructor restores the mask. One per process.
class InterruptWatch {
public:
    // How long a command may take to end after the first interrupting signal before the watch
    // ends the process itself: the whole stop stays within half a second.
    static constexpr std::chrono::milliseconds windDownLimit{300};
    // How long children killed on the way out may take to die before their files are removed.
    static constexpr std::chrono::milliseconds killWait{100};

    // Blocks the watched signals (those not ignored) in the calling thread, which every thread
    // and child started afterwards inherits (a child resets its mask before it runs its
    // program). Async-signal-safe; meant for the program's very first initialiser, before any
    // library starts a thread.
    static void blockEarly() noexcept;

    // `lastWords(signal)` prints the line of a run interrupted by `signal` when the watch ends
    // the process itself; it runs on whichever thread does that, and must not use the standard
    // streams' buffers (another thread may hold them). Throws std::system_error when the watch
    // cannot be set up.
    explicit InterruptWatch(std::function<void(int signal)> lastWords = {});
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    // The first interrupting signal taken, 0 while there has been none. Takes a signal that has
    // arrived but that the watch's thread has not read yet, so an answer never lags behind the
    // signal.
    int signalNumber() const;

    // Called by the command before it prints its result or failure, from any thread: from then
    // on the command ends the run itself (a second signal still ends it at once, silently). When
    // the watch is ending the process already, this waits for that end, or for the watch to hand
    // the run back because the command's output was complete by then.
    void beginReport() const;

    // The conventional exit status of a command ended by `signal`: 128 + its number.
    static int exitStatus(int signal) { return 128 + signal; }
    // "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"; "signal N" for any other.
    static std::string signalName(int signal);

private:
    enum Report : int { nobody = 0, command = 1, watch = 2 };

    // The watched signals that are not ignored now.
    static sigset_t watchedSignals() noexcept;
    // Reads every signal waiting on the descriptor and acts on each.
    void take() const;
    void act(int signal) const;
    // Stops the children and this process; returns once continued.
    static void suspend();
    // Ends the process unless the command is reporting (and `second` is false) or its output
    // was committed already; returns when it does not end it.
    void abandon(bool second) const;
    void watchLoop();

    std::function<void(int)> lastWords_;
    sigset_t signals_{};
    sigset_t previousMask_{};
    quilkit::QuilFileDescriptor signalFd_;
    quilkit::QuilFileDescriptor wakeFd_;
    mutable std::stop_source source_; // requested from take(), which any reader may call
    mutable std::atomic<int> signal_{0};
    mutable std::atomic<int> report_{nobody};
    // When the wind-down ends, in steady-clock nanoseconds; 0 while none runs.
    mutable std::atomic<std::int64_t> deadline_{0};
    std::atomic<bool> closing_{false};
    std::thread watcher_;
};

} // namespace quilconvert
