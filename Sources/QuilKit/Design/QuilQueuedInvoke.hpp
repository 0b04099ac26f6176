#pragma once

#include "QuilKit/Utilities/QuilQueuedHandOff.hpp"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <type_traits>
#include <utility>

namespace quilkit {

// Queues `call` to run on `receiver`'s thread (the GUI thread for a widget, a view model or the
// application), behind the events already waiting there, handed over through queuedHandOffLock()
// so that the thread sanitizer sees what the call holds made before it runs. The way every worker
// thread reaches the GUI thread.
//
// Returns false when Qt refuses the call at once (a null receiver); it is destroyed here then. A
// call whose receiver is destroyed before it runs is destroyed unrun, on the receiver's thread.
// Any thread; `call` may own what it carries (it is moved, never copied).
template <class Call>
bool invokeQueued(QObject* receiver, Call&& call) {
    const std::lock_guard handingOver(queuedHandOffLock());
    return QMetaObject::invokeMethod(receiver, QueuedHandOffCall<std::decay_t<Call>>(std::forward<Call>(call)),
                                     Qt::QueuedConnection);
}

} // namespace quilkit
