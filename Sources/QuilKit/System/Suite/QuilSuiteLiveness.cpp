#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>

namespace quilkit {

int QuilSuiteLiveness::systemProbe(std::int32_t pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 ? 0 : errno;
}

bool QuilSuiteLiveness::isPIDAlive(std::int32_t pid, const QuilProcessProbe& probe) {
    if (pid <= 0) {
        return false;
    }
    const int failure = probe(pid);
    return failure == 0 || failure == EPERM;
}

double QuilSuiteLiveness::secondsApart(Date a, Date b) {
    // Each date in seconds first: the clock counts nanoseconds in 64 bits, about 292 years either
    // side of 1970, so subtracting two dates of its range can overflow (a 1700 date from now).
    using Seconds = std::chrono::duration<double>;
    return std::fabs(std::chrono::duration_cast<Seconds>(a.time_since_epoch()).count() -
                     std::chrono::duration_cast<Seconds>(b.time_since_epoch()).count());
}

bool QuilSuiteLiveness::isFresh(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds,
                                const QuilProcessProbe& probe) {
    if (!(secondsApart(timestamp, now) <= maxAgeSeconds)) {
        return false;
    }
    return isPIDAlive(senderPID, probe);
}

} // namespace quilkit
