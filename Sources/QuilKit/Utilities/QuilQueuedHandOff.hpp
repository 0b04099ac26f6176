#pragma once

#include <mutex>

namespace quilkit {

// Qt hands a queued call or a thread-pool job to another thread under locks inside Qt, which is
// not built with the thread sanitizer, so that sanitizer cannot see that what the call holds was
// made before it runs there. The sending thread holds this lock while it hands the call over, and
// the call passes through it first, before it reads anything it holds: a hand-off the sanitizer
// sees. Each side holds it for an instant.
inline std::mutex& queuedHandOffLock() {
    static std::mutex lock;
    return lock;
}

// First thing in a call that another thread handed over while holding queuedHandOffLock().
inline void passQueuedHandOff() { const std::lock_guard passed(queuedHandOffLock()); }

} // namespace quilkit
