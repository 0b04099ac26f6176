#include "QuilKit/Utilities/SerialQueue.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

namespace quilkit {

struct SerialQueue::WorkItem::State {
    std::mutex lock;
    bool cancelled = false;
    std::function<void()> work;
};

SerialQueue::WorkItem::WorkItem(std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
}

void SerialQueue::WorkItem::cancel() {
    std::function<void()> released;
    {
        std::lock_guard lock(state_->lock);
        state_->cancelled = true;
        released = std::move(state_->work);
        state_->work = nullptr;
    }
    // `released` dies here, outside the lock: its captures may run code of their own.
}

bool SerialQueue::WorkItem::isCancelled() const {
    std::lock_guard lock(state_->lock);
    return state_->cancelled;
}

void SerialQueue::WorkItem::perform() {
    std::function<void()> work;
    {
        std::lock_guard lock(state_->lock);
        if (state_->cancelled) {
            return;
        }
        work = std::move(state_->work);
        state_->work = nullptr;
    }
    if (work) {
        work();
    }
}

struct SerialQueue::State {
    // Moves the delayed items whose deadline has passed to the back of the ready list, in
    // deadline order. Called with the lock held, before anything new joins the list, so a due
    // item is never overtaken by work submitted after its deadline.
    void promoteDueItems() {
        const Clock::time_point now = Clock::now();
        while (!delayed.empty() && delayed.begin()->first.first <= now) {
            ready.push_back(std::move(delayed.begin()->second));
            delayed.erase(delayed.begin());
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<WorkItem>> ready;
    // Ordered by deadline, then by submission, so equal deadlines keep their order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<WorkItem>> delayed;
    std::uint64_t nextSequence = 0;
    bool stopped = false;
    std::thread worker;
    std::string threadName;
};

namespace {

// The queue whose worker is the running thread, if any.
thread_local const void* currentQueueState = nullptr;

// Thread names are limited to 15 bytes: the label's last dotted component says enough.
std::string threadNameFor(const std::string& label) {
    const auto dot = label.rfind('.');
    std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
    if (name.size() > 15) {
        name.resize(15);
    }
    return name;
}

} // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->threadName = threadNameFor(label_);
    // The worker shares the state, so it can finish safely even when the queue object is
    // destroyed from one of its own items.
    state_->worker = std::thread([state = state_] { workerLoop(state); });
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::workerLoop(const std::shared_ptr<State>& state) {
    currentQueueState = state.get();
    if (!state->threadName.empty()) {
        pthread_setname_np(pthread_self(), state->threadName.c_str());
    }
    std::unique_lock lock(state->lock);
    while (!state->stopped) {
        state->promoteDueItems();
        if (!state->ready.empty()) {
            std::shared_ptr<WorkItem> item = std::move(state->ready.front());
            state->ready.pop_front();
            lock.unlock();
            try {
                item->perform();
            } catch (...) {
                // Nobody waits on an asynchronous item; sync() carries its own exceptions.
            }
            item.reset();
            lock.lock();
            continue;
        }
        if (state->delayed.empty()) {
            state->wake.wait(lock);
        } else {
            // A copy: the wait releases the lock, and shutdown() may free the map entry meanwhile.
            const auto deadline = state->delayed.begin()->first.first;
            state->wake.wait_until(lock, deadline);
        }
    }
}

void SerialQueue::async(std::function<void()> work) { async(std::make_shared<WorkItem>(std::move(work))); }

void SerialQueue::async(std::shared_ptr<WorkItem> item) {
    if (!item) {
        return;
    }
    // Once the item is in, it may run and destroy this queue before the call returns: from then
    // on only the state, held here, is touched.
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->lock);
        if (state->stopped) {
            return;
        }
        state->promoteDueItems();
        state->ready.push_back(std::move(item));
    }
    state->wake.notify_one();
}

void SerialQueue::asyncAfter(Clock::duration delay, std::shared_ptr<WorkItem> item) {
    if (!item) {
        return;
    }
    if (delay <= Clock::duration::zero()) {
        async(std::move(item));
        return;
    }
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->lock);
        if (state->stopped) {
            return;
        }
        // A delay past the clock's range means "never" rather than wrapping round into the past.
        const Clock::time_point now = Clock::now();
        const Clock::time_point deadline =
            delay >= Clock::time_point::max() - now ? Clock::time_point::max() : now + delay;
        state->delayed.emplace(std::make_pair(deadline, state->nextSequence++), std::move(item));
    }
    state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    // The promise lives only in the submitted work: when the queue drops the item unrun, the
    // promise is broken and the wait below ends.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    async([done = std::move(done), &work]() mutable {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        finished.get();
    } catch (const std::future_error& error) {
        if (error.code() != std::future_errc::broken_promise) {
            throw;
        }
    }
}

bool SerialQueue::isCurrent() const { return currentQueueState == state_.get(); }

void SerialQueue::shutdown() {
    std::deque<std::shared_ptr<WorkItem>> dropped;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<WorkItem>> droppedDelayed;
    std::thread worker;
    {
        std::lock_guard lock(state_->lock);
        state_->stopped = true;
        dropped.swap(state_->ready);
        droppedDelayed.swap(state_->delayed);
        worker = std::move(state_->worker);
    }
    state_->wake.notify_all();
    // Dropped items are released here, outside the lock (a sync() waiter wakes up).
    dropped.clear();
    droppedDelayed.clear();
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

} // namespace quilkit
