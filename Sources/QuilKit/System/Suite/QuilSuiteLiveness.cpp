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

bool QuilSuiteLiveness::isFresh(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds,
                                const QuilProcessProbe& probe) {
    const double age = std::fabs(std::chrono::duration<double>(now - timestamp).count());
    if (!(age <= maxAgeSeconds)) {
        return false;
    }
    return isPIDAlive(senderPID, probe);
}

} // namespace quilkit
