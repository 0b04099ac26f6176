/*
 * Implements the executors: a wrapper around one serial queue, a manual executor whose jobs wait
 * until a caller drains them on its own thread, and the process-wide main executor, kept behind
 * one mutex and made on first use. sync() posts a job and blocks on a promise until it has run, or
 * runs it at once when the executor reports that the caller is already its thread.
 */
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"

#include <exception>
#include <future>
#include <utility>

namespace quilkit {

QuilSerialExecutor::QuilSerialExecutor(std::string label) : queue_(std::move(label)) {}

void QuilSerialExecutor::post(std::function<void()> job) {
    queue_.async(std::move(job));
}

bool QuilSerialExecutor::isCurrent() const {
    return queue_.isCurrent();
}

void QuilManualExecutor::post(std::function<void()> job) {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
}

bool QuilManualExecutor::isCurrent() const {
    std::lock_guard guard(lock_);
    return drainingThread_ == std::this_thread::get_id();
}

std::size_t QuilManualExecutor::drain() {
    std::size_t ran = 0;
    std::unique_lock guard(lock_);
    // Saved and restored so that a nested drain() from inside a job leaves isCurrent() true for
    // the outer drainer once the inner one returns.
    const auto previous = drainingThread_;
    drainingThread_ = std::this_thread::get_id();
    while (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked while the job runs, so the job can call post() or isCurrent() without blocking
        // on lock_. Jobs it posts land in jobs_ and run in this same loop.
        guard.unlock();
        try {
            job();
        } catch (...) {
            // Dropped like on every other executor: a job owns its failures.
        }
        ++ran;
        guard.lock();
    }
    drainingThread_ = previous;
    return ran;
}

std::size_t QuilManualExecutor::pendingCount() const {
    std::lock_guard guard(lock_);
    return jobs_.size();
}

namespace {

std::mutex& executorLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<QuilExecutor>& installedExecutor() {
    static std::shared_ptr<QuilExecutor> executor;
    return executor;
}

} // namespace

std::shared_ptr<QuilExecutor> QuilMainExecutor::shared() {
    std::lock_guard guard(executorLock());
    auto& executor = installedExecutor();
    // Made under the lock, so concurrent first callers share one executor. After install(nullptr)
    // the next call makes a fresh default.
    if (!executor) {
        executor = std::make_shared<QuilSerialExecutor>();
    }
    return executor;
}

void QuilMainExecutor::install(std::shared_ptr<QuilExecutor> executor) {
    std::lock_guard guard(executorLock());
    installedExecutor() = std::move(executor);
}

void QuilMainExecutor::sync(QuilExecutor& executor, const std::function<void()>& job) {
    if (executor.isCurrent()) {
        job();
        return;
    }
    // The promise is shared so the posted closure can set it. job is captured by reference, and
    // finished.get() waits until the closure has set a value or stored an exception, which it then
    // rethrows.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    executor.post([done, &job] {
        try {
            job();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

} // namespace quilkit
