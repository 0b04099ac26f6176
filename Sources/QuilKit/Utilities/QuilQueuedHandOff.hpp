#pragma once

#include <mutex>
#include <utility>

namespace quilkit {

// Qt hands a queued call or a thread-pool job to another thread under locks inside Qt, which is
// not built with the thread sanitizer, so that sanitizer cannot see that what the call holds was
// made before it runs there. The sending thread holds this lock while it hands the call over, and
// the call passes through it first, before it reads anything it holds: a hand-off the sanitizer
// sees. Each side holds it for an instant. Recursive, because a call Qt refuses at once (its
// receiver null) is destroyed on the sending thread while that thread holds the lock.
inline std::recursive_mutex& queuedHandOffLock() {
    static std::recursive_mutex lock;
    return lock;
}

// First thing in a call that another thread handed over while holding queuedHandOffLock().
inline void passQueuedHandOff() { const std::lock_guard passed(queuedHandOffLock()); }

// A call for QMetaObject::invokeMethod, sent while holding queuedHandOffLock(), that passes the
// lock before it reads what it holds: when it runs, and also when Qt destroys it unrun because
// its receiver went first (a loader or model destroyed with results still queued for it). Each
// copy passes the lock as it goes, the moved-from ones on the sending thread, which holds it.
template <class Call>
class QueuedHandOffCall {
public:
    explicit QueuedHandOffCall(Call call) : call_(std::move(call)) {}
    QueuedHandOffCall(QueuedHandOffCall&&) noexcept = default;
    QueuedHandOffCall(const QueuedHandOffCall&) = delete;
    QueuedHandOffCall& operator=(const QueuedHandOffCall&) = delete;
    QueuedHandOffCall& operator=(QueuedHandOffCall&&) = delete;
    ~QueuedHandOffCall() { passQueuedHandOff(); }

    void operator()() {
        passQueuedHandOff();
        call_();
    }

private:
    Call call_;
};

} // namespace quilkit
