#pragma once

#include <exception>
#include <stop_token>

namespace quilkit {

// The error a cooperative cancellation point throws when its task was cancelled. It is its own
// outcome, never a failure: callers that report results map it to "cancelled".
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// Throws CancellationError when `stop` has been requested; any thread.
inline void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace quilkit
