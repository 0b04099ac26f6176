#include "QuilKit/System/Process/QuilThreadPriority.hpp"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quilkit {

void QuilThreadPriority::makeCurrentThreadBackground() noexcept {
    // On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread id sets that thread
    // only, and the process id names the main thread, whose value is the base we add to.
    errno = 0;
    const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno == 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()),
                    std::min(19, mainNice + backgroundNiceIncrement));
    }
    // Batch scheduling tells the kernel this thread is throughput work: it does not preempt an
    // interactive thread on wake-up.
    const sched_param parameters{};
    sched_setscheduler(0, SCHED_BATCH, &parameters);
}

int QuilThreadPriority::currentThreadNice() noexcept {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

} // namespace quilkit
