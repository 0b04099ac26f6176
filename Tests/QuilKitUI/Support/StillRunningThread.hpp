#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace quiltest {

// Runs `work` on a thread that stays alive until this object goes. The caller learns that `work`
// has returned only through relaxed atomics, which the thread sanitizer does not count as a
// hand-off: what `work` wrote reaches the caller's thread only through what `work` itself set up
// (a queued call). Joining the thread first, as a test usually does, would hand everything over
// and hide a race on the way.
class StillRunningThread {
public:
    explicit StillRunningThread(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              work();
              done_.store(true, std::memory_order_relaxed);
              while (!release_.load(std::memory_order_relaxed)) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~StillRunningThread() {
        release_.store(true, std::memory_order_relaxed);
        thread_.join();
    }
    StillRunningThread(const StillRunningThread&) = delete;
    StillRunningThread& operator=(const StillRunningThread&) = delete;

    // False when `work` has not returned within `limit` (CI machines are slow).
    bool waitUntilWorkDone(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done_.load(std::memory_order_relaxed)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

} // namespace quiltest
