#include "QuilKit/System/Process/QuilProcessCancellation.hpp"

#include "QuilKit/System/Process/QuilChildProcess.hpp"

namespace quilkit {

bool QuilProcessCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// The signal is sent after the lock is released; the flag and the remembered process are read
// together under it, so a cancel racing an attach is seen by one of the two.
void QuilProcessCancellation::cancel() {
    std::shared_ptr<QuilChildProcess> process;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        process = process_.lock();
    }
    if (process) {
        // Even a child that has just exited is told: its run may still be waiting for pipes that
        // a left-over grandchild holds open, and the request wakes it.
        process->requestTermination();
    }
}

void QuilProcessCancellation::attach(const std::shared_ptr<QuilChildProcess>& process) {
    bool cancelled = false;
    {
        std::lock_guard guard(lock_);
        process_ = process;
        cancelled = cancelled_;
    }
    if (cancelled && process) {
        process->requestTermination();
    }
}

} // namespace quilkit
