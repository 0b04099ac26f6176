#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quilkit {

// Asks whether a process exists by sending it signal 0 (nothing is delivered): returns 0 when the
// call succeeds, else the errno it failed with. Replaceable so that tests can answer EPERM, which a
// test run as root never sees.
using QuilProcessProbe = std::function<int(std::int32_t pid)>;

// The freshness rule of every live-status file of the suite. Pure apart from the probe; any thread.
struct QuilSuiteLiveness {
    using Date = std::chrono::system_clock::time_point;

    // kill(pid, 0).
    static int systemProbe(std::int32_t pid);

    // A pid above 0 whose probe succeeds or fails with EPERM (the process exists but belongs to
    // another user).
    static bool isPIDAlive(std::int32_t pid, const QuilProcessProbe& probe = systemProbe);

    // How far apart two dates are, in seconds, either way. Exact to well under a second for any
    // two dates the clock can hold, even those more than its range apart (1700 and 2100).
    static double secondsApart(Date a, Date b);

    // `timestamp` at most `maxAgeSeconds` away from `now`, either way, the bound included (a NaN
    // limit never passes), and the sender alive.
    static bool isFresh(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds,
                        const QuilProcessProbe& probe = systemProbe);
};

} // namespace quilkit
