#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quilkit {

// A posted notification: its name and an optional object (for example the new QuilLanguage).
struct QuilNotification {
    std::string name;
    std::any object;
};

// In-process notifications. post() delivers synchronously on the posting thread, to the
// observers registered at that moment, and never while the centre's lock is held, so an observer
// may add or remove observers or post again. Internally locked; any thread.
class QuilNotificationCenter {
public:
    using Observer = std::function<void(const QuilNotification&)>;
    using Token = std::uint64_t;

    // The process's default centre.
    static QuilNotificationCenter& defaultCenter();

    // Registers `observer` for notifications named `name`; returns a token for removeObserver.
    Token addObserver(std::string name, Observer observer);
    void removeObserver(Token token);
    void post(const std::string& name, std::any object = {});

private:
    struct Entry {
        Token token;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};

// Removes its observer when it goes out of scope.
class QuilObservation {
public:
    QuilObservation() = default;
    QuilObservation(QuilNotificationCenter& center, std::string name, QuilNotificationCenter::Observer observer)
        : center_(&center), token_(center.addObserver(std::move(name), std::move(observer))) {}
    ~QuilObservation() { reset(); }
    QuilObservation(QuilObservation&& other) noexcept : center_(other.center_), token_(other.token_) {
        other.center_ = nullptr;
    }
    QuilObservation& operator=(QuilObservation&& other) noexcept {
        if (this != &other) {
            reset();
            center_ = other.center_;
            token_ = other.token_;
            other.center_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (center_) {
            center_->removeObserver(token_);
            center_ = nullptr;
        }
    }

private:
    QuilNotificationCenter* center_ = nullptr;
    QuilNotificationCenter::Token token_ = 0;
};

} // namespace quilkit
