#include "QuilKit/Utilities/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using quilkit::SerialQueue;
using namespace std::chrono_literals;

namespace {

// Generous: only a broken queue ever waits this long.
constexpr auto hangGuard = 20s;

// Records the order in which items ran, from any thread.
class Trace {
public:
    void add(std::string step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    std::vector<std::string> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

} // namespace

TEST(SerialQueue, RunsItemsOneAtATimeInSubmissionOrderOnItsOwnThread) {
    SerialQueue queue("com.lumigrove.test.serial");
    EXPECT_EQ(queue.label(), "com.lumigrove.test.serial");
    EXPECT_FALSE(queue.isCurrent());

    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> allOnQueue{true};
    std::thread::id workerId;
    std::mutex idMutex;
    std::vector<std::thread> submitters;
    // Four threads submit at once; each thread's own items must keep their order.
    std::vector<std::vector<int>> perThread(4);
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                queue.async([&, t, i] {
                    if (running.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    if (!queue.isCurrent()) {
                        allOnQueue = false;
                    }
                    {
                        std::lock_guard lock(idMutex);
                        if (workerId == std::thread::id()) {
                            workerId = std::this_thread::get_id();
                        } else if (workerId != std::this_thread::get_id()) {
                            allOnQueue = false;
                        }
                    }
                    perThread[static_cast<std::size_t>(t)].push_back(i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    queue.sync([] {});

    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(allOnQueue);
    EXPECT_NE(workerId, std::this_thread::get_id());
    for (const auto& items : perThread) {
        ASSERT_EQ(items.size(), 50u);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(items[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST(SerialQueue, DelayedItemsWaitTheirDelayAndRunInDeadlineOrder) {
    SerialQueue queue("com.lumigrove.test.delayed");
    Trace trace;
    std::promise<void> lastRan;
    const auto start = SerialQueue::Clock::now();
    SerialQueue::Clock::duration lateElapsed{};
    queue.asyncAfter(400ms, std::make_shared<SerialQueue::WorkItem>([&] {
                         lateElapsed = SerialQueue::Clock::now() - start;
                         trace.add("late");
                         lastRan.set_value();
                     }));
    queue.asyncAfter(1ms, std::make_shared<SerialQueue::WorkItem>([&] { trace.add("early"); }));
    queue.async([&] { trace.add("now"); });

    ASSERT_EQ(lastRan.get_future().wait_for(hangGuard), std::future_status::ready);
    EXPECT_GE(lateElapsed, 400ms);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"now", "early", "late"}));
}

TEST(SerialQueue, CancelledItemsNeverRun) {
    SerialQueue queue("com.lumigrove.test.cancel");
    Trace trace;

    // Cancelled before its delay is up.
    auto delayed = std::make_shared<SerialQueue::WorkItem>([&] { trace.add("delayed"); });
    queue.asyncAfter(20ms, delayed);
    delayed->cancel();
    EXPECT_TRUE(delayed->isCancelled());

    // Cancelled by the item ahead of it, while it already waits in the queue.
    auto waiting = std::make_shared<SerialQueue::WorkItem>([&] { trace.add("waiting"); });
    queue.async([&] {
        trace.add("canceller");
        waiting->cancel();
    });
    queue.async(waiting);

    std::promise<void> done;
    queue.asyncAfter(60ms, std::make_shared<SerialQueue::WorkItem>([&] {
                         trace.add("after");
                         done.set_value();
                     }));
    ASSERT_EQ(done.get_future().wait_for(hangGuard), std::future_status::ready);
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"canceller", "after"}));
}

TEST(SerialQueue, ADueDelayedItemIsNotOvertakenByLaterWork) {
    SerialQueue queue("com.lumigrove.test.due");
    Trace trace;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue.async([released] { released.wait(); });
    queue.asyncAfter(50ms, std::make_shared<SerialQueue::WorkItem>([&] { trace.add("delayed"); }));
    // Taken once the call returned, so it is no earlier than the item's own: taken before, it
    // could pass first on a loaded machine and "later" come while the item was not yet due.
    const auto deadline = SerialQueue::Clock::now() + 50ms;
    // The worker is busy, so nothing has moved the item yet when its deadline passes.
    while (SerialQueue::Clock::now() <= deadline) {
        std::this_thread::sleep_for(5ms);
    }
    queue.async([&] { trace.add("later"); });
    release.set_value();
    queue.sync([] {});
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"delayed", "later"}));
}

TEST(SerialQueue, SyncPassesOnExceptionsAndAFailingItemDoesNotStopTheQueue) {
    SerialQueue queue("com.lumigrove.test.errors");
    queue.async([] { throw std::runtime_error("lost"); });
    EXPECT_THROW(queue.sync([] { throw std::invalid_argument("bad"); }), std::invalid_argument);
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);

    // sync() from the queue's own thread runs inline instead of waiting for itself.
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(SerialQueue, ShutdownDropsPendingWorkAndIgnoresLaterSubmissions) {
    auto queue = std::make_unique<SerialQueue>("com.lumigrove.test.shutdown");
    std::atomic<int> ran{0};
    std::promise<void> started;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    queue->async([&, released] {
        started.set_value();
        released.wait();
        ++ran;
    });
    // Dropping the pending item is what lets the running one finish, so the drop is proven to
    // happen while the first item still runs.
    struct ReleaseWhenDropped {
        std::shared_ptr<std::promise<void>> release;
        ~ReleaseWhenDropped() { release->set_value(); }
    };
    auto guard = std::make_shared<ReleaseWhenDropped>();
    guard->release = std::move(release);
    queue->async([&, guard] { ++ran; });
    guard.reset();
    queue->asyncAfter(1ms, std::make_shared<SerialQueue::WorkItem>([&] { ++ran; }));
    ASSERT_EQ(started.get_future().wait_for(hangGuard), std::future_status::ready);

    queue->shutdown(); // waits for the running item only
    EXPECT_EQ(ran, 1);

    queue->async([&] { ++ran; });
    bool syncRan = false;
    queue->sync([&] { syncRan = true; });
    EXPECT_FALSE(syncRan);
    EXPECT_EQ(ran, 1);
    queue.reset();
}

TEST(SerialQueue, ShutdownWhileTheWorkerWaitsForADelayedItem) {
    // The worker sleeps until the earliest deadline; shutting down frees the pending items under
    // it. The sanitizer build catches a wait that still reads a freed deadline.
    for (int round = 0; round < 20; ++round) {
        SerialQueue queue("com.lumigrove.test.delayed-shutdown");
        std::atomic<bool> ran{false};
        queue.asyncAfter(1h, std::make_shared<SerialQueue::WorkItem>([&] { ran = true; }));
        queue.sync([] {}); // the worker is back in its wait
        queue.shutdown();
        EXPECT_FALSE(ran);
    }
}

TEST(SerialQueue, MayBeDestroyedFromOneOfItsOwnItems) {
    auto queue = std::make_unique<SerialQueue>("com.lumigrove.test.selfdestroy");
    std::promise<void> destroyed;
    SerialQueue* raw = queue.get();
    raw->async([&] {
        queue.reset();
        destroyed.set_value();
    });
    ASSERT_EQ(destroyed.get_future().wait_for(hangGuard), std::future_status::ready);
    EXPECT_EQ(queue, nullptr);
}

TEST(SerialQueue, ADelayBeyondTheClocksRangeNeverComesDue) {
    SerialQueue queue("com.lumigrove.test.far");
    Trace trace;
    for (const SerialQueue::Clock::duration delay :
         {SerialQueue::Clock::duration::max(), SerialQueue::Clock::duration::max() - 1s}) {
        queue.asyncAfter(delay, std::make_shared<SerialQueue::WorkItem>([&] { trace.add("far"); }));
    }
    // Work submitted later runs first and alone: a wrapped deadline would lie in the past and
    // be promoted ahead of it.
    queue.async([&] { trace.add("now"); });
    queue.sync([] {});
    EXPECT_EQ(trace.steps(), (std::vector<std::string>{"now"}));
}
