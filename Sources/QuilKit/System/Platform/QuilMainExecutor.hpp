#pragma once

#include "QuilKit/Utilities/SerialQueue.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quilkit {

// Somewhere to run work later, one job after another. Implementations are internally locked:
// post() and isCurrent() may be called from any thread.
class QuilExecutor {
public:
    virtual ~QuilExecutor() = default;

    // Queues `job`; it runs after this call returns, never inside it. An exception escaping a
    // job is dropped (nobody is there to receive it), so jobs catch their own.
    virtual void post(std::function<void()> job) = 0;

    // True on the thread that runs this executor's jobs, while it runs them (or, for the GUI
    // thread, always on that thread).
    virtual bool isCurrent() const = 0;
};

// The default main executor of a program without a GUI: one serial queue of its own.
class QuilSerialExecutor final : public QuilExecutor {
public:
    explicit QuilSerialExecutor(std::string label = "com.lumigrove.main");
    void post(std::function<void()> job) override;
    bool isCurrent() const override;

private:
    SerialQueue queue_;
};

// Runs nothing until drain() is called: lets a test decide when "main-thread" work happens and
// run it on the test's own thread.
class QuilManualExecutor final : public QuilExecutor {
public:
    void post(std::function<void()> job) override;
    bool isCurrent() const override;

    // Runs queued jobs on the calling thread, including those posted while draining, until the
    // queue is empty; returns how many ran.
    std::size_t drain();
    std::size_t pendingCount() const;

private:
    mutable std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
    std::thread::id drainingThread_;
};

// The process-wide executor for work that belongs to the application's main thread (what the
// suite's services hand to their observers and handlers). By default a QuilSerialExecutor made
// on first use; the Qt layer installs one that posts to the GUI thread. Any thread.
struct QuilMainExecutor {
    static std::shared_ptr<QuilExecutor> shared();

    // Replaces the process-wide executor; nullptr brings back the default. Jobs already queued
    // on the old one still run there.
    static void install(std::shared_ptr<QuilExecutor> executor);

    static void post(std::function<void()> job) { shared()->post(std::move(job)); }

    // Runs `job` on `executor` and waits for it, passing on what it throws. On the executor's
    // own thread it runs at once (waiting for itself would never end). With a
    // QuilManualExecutor this blocks until another thread drains it.
    static void sync(QuilExecutor& executor, const std::function<void()>& job);
    static void sync(const std::function<void()>& job) { sync(*shared(), job); }
};

} // namespace quilkit
