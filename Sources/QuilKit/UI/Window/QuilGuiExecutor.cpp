/*
 * Executes jobs on the Qt GUI thread. post wraps each job and queues it on the application object
 * through invokeQueued. isCurrent compares the calling thread with the application's thread, and
 * installAsMain registers one such executor with QuilMainExecutor.
 */
#include "QuilKit/UI/Window/QuilGuiExecutor.hpp"

#include "QuilKit/Design/QuilQueuedInvoke.hpp"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <mutex>

namespace quilkit {

void QuilGuiExecutor::post(std::function<void()> job) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !job) {
        return;
    }
    invokeQueued(application, [job = std::move(job)] {
        // Nobody waits for a posted job: what it throws ends with it, never in the event loop.
        try {
            job();
        } catch (...) {
        }
    });
}

bool QuilGuiExecutor::isCurrent() const {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

void QuilGuiExecutor::installAsMain() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    // The static mutex makes the check and the install one step, so concurrent callers install a
    // single executor.
    if (dynamic_cast<QuilGuiExecutor*>(QuilMainExecutor::shared().get()) == nullptr) {
        QuilMainExecutor::install(std::make_shared<QuilGuiExecutor>());
    }
}

} // namespace quilkit
