#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quilkit {

// A queue of work run one item at a time, in the order submitted, on one worker thread of its
// own; items may also be scheduled to run after a delay, and such an item can be cancelled until
// it starts. A due delayed item joins the back of the queue at its deadline, so it never
// overtakes work submitted before that moment.
//
// Internally locked: every member may be called from any thread, the worker's own included.
// Work runs without the queue's lock held, so an item may submit more work. An exception that
// escapes an item is dropped (the queue has no one to report it to), so items catch their own.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    // A piece of work that can be cancelled until it starts: cancel() keeps it from running,
    // from any thread; an item already running goes on to its end. Internally locked.
    class WorkItem {
    public:
        explicit WorkItem(std::function<void()> work);
        WorkItem(const WorkItem&) = delete;
        WorkItem& operator=(const WorkItem&) = delete;

        void cancel();
        bool isCancelled() const;

    private:
        friend class SerialQueue;
        // Runs the work unless cancelled; a cancelled item's work is released at once.
        void perform();

        struct State;
        std::shared_ptr<State> state_;
    };

    // Starts the worker thread. `label` names the queue (and, shortened, its thread) for debugging.
    explicit SerialQueue(std::string label);
    // shutdown(), then releases the queue.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Appends `work` to the queue.
    void async(std::function<void()> work);
    void async(std::shared_ptr<WorkItem> item);

    // Appends `item` to the queue once `delay` has passed (a zero or negative delay: now; a delay
    // beyond the clock's range: never).
    void asyncAfter(Clock::duration delay, std::shared_ptr<WorkItem> item);

    // Runs `work` on the queue and returns once it has run, passing on what it throws. On the
    // queue's own thread it runs at once (waiting for itself would never end). After shutdown()
    // it runs nothing and returns.
    void sync(const std::function<void()>& work);

    // True on the queue's worker thread, while it runs one of this queue's items.
    bool isCurrent() const;

    // Stops the queue: items not yet started are dropped, the running item (if any) finishes,
    // and later submissions are ignored. Blocks until the worker has ended, except when called
    // from the worker itself, which then ends after the current item. Idempotent.
    void shutdown();

private:
    struct State;
    static void workerLoop(const std::shared_ptr<State>& state);

    std::string label_;
    std::shared_ptr<State> state_;
};

} // namespace quilkit
