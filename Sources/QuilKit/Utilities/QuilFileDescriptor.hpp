#pragma once

#include <unistd.h>
#include <utility>

namespace quilkit {

// Sole owner of one file descriptor: closes it when destroyed or reset. Move-only; a value is
// used by one thread at a time.
class QuilFileDescriptor {
public:
    QuilFileDescriptor() = default;
    explicit QuilFileDescriptor(int fd) noexcept : fd_(fd) {}
    ~QuilFileDescriptor() { reset(); }

    QuilFileDescriptor(QuilFileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    QuilFileDescriptor& operator=(QuilFileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    QuilFileDescriptor(const QuilFileDescriptor&) = delete;
    QuilFileDescriptor& operator=(const QuilFileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }

    // Closes the descriptor held so far and takes `fd` instead (-1: hold nothing).
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            // Linux frees the descriptor even when close() reports EINTR, so it is never retried.
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace quilkit
