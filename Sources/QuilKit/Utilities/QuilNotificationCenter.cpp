/*
 * Holds each observer as an entry of token, name and shared callable, all under one mutex. post
 * copies the matching callables while the lock is held, then calls them in registration order
 * after releasing it.
 */
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include <algorithm>
#include <memory>

namespace quilkit {

QuilNotificationCenter& QuilNotificationCenter::defaultCenter() {
    static QuilNotificationCenter center;
    return center;
}

QuilNotificationCenter::Token QuilNotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard guard(lock_);
    // Tokens start at 1 and only grow, so a token is never reused and 0 is never issued. Removing
    // an old token therefore touches nothing.
    const Token token = nextToken_++;
    // The callable is shared so that a snapshot taken in post keeps it alive even if it is removed
    // during delivery.
    entries_.push_back({token, std::move(name), std::make_shared<Observer>(std::move(observer))});
    return token;
}

void QuilNotificationCenter::removeObserver(Token token) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void QuilNotificationCenter::post(const std::string& name, std::any object) {
    std::vector<std::shared_ptr<Observer>> receivers;
    {
        std::lock_guard guard(lock_);
        for (const Entry& entry : entries_) {
            if (entry.name == name) {
                // An observer removed after this snapshot still receives the notification being
                // posted.
                receivers.push_back(entry.observer);
            }
        }
    }
    const QuilNotification notification{name, std::move(object)};
    for (const auto& receiver : receivers) {
        (*receiver)(notification);
    }
}

} // namespace quilkit
