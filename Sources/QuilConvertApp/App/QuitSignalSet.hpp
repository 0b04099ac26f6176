#pragma once

#include <array>
#include <csignal>

namespace quilconvert {

// The signals that quit the app along its ordinary path (see QuitSignalWatcher).
inline constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};

// The quit signals the app's launcher holds blocked until the app can take them, less those
// ignored now: a blocked signal is kept even when ignored, so an ignored one (a SIGHUP under
// nohup) must stay unblocked for the system to drop it, as whoever ignored it expects.
// Async-signal-safe and uses nothing but the C library, so that the launcher can use it before
// anything else runs.
inline sigset_t heldQuitSignals() noexcept {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : quitSignals) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&signals, number);
        }
    }
    return signals;
}

} // namespace quilconvert
