#pragma once

#include <csignal>
#include <initializer_list>

namespace quilconvert {

// The signals the command line's interrupt watch takes (see InterruptWatch), less those ignored
// now: a blocked signal is kept even when ignored, so an ignored one must stay unblocked for the
// system to drop it, as the shell that ignored it expects. Async-signal-safe, and uses nothing
// but the C library, so that the program's launcher can block the same set before anything else.
inline sigset_t watchedSignals() noexcept {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&signals, number);
        }
    }
    return signals;
}

} // namespace quilconvert
