#pragma once

#include <memory>
#include <mutex>

namespace quilkit {

class QuilChildProcess;

// A cancellation token for one child process at a time, shared between the thread that runs the
// child and the threads that may stop it (hold it in a std::shared_ptr). Once cancelled it stays
// cancelled. Internally locked; every member may be called from any thread and none blocks on
// the child.
class QuilProcessCancellation {
public:
    QuilProcessCancellation() = default;
    QuilProcessCancellation(const QuilProcessCancellation&) = delete;
    QuilProcessCancellation& operator=(const QuilProcessCancellation&) = delete;

    bool isCancelled() const;

    // Marks the token cancelled and asks the attached child, if it still runs, to terminate
    // (SIGTERM). Without a child, or after its run has ended, it only sets the flag.
    void cancel();

    // Remembers `process` (weakly, replacing any earlier one); when the token is already
    // cancelled, asks it to terminate at once. The process runner calls this right after it
    // has started a child.
    void attach(const std::shared_ptr<QuilChildProcess>& process);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::weak_ptr<QuilChildProcess> process_;
};

} // namespace quilkit
