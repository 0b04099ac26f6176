#pragma once

#include "QuilKit/Utilities/CancellationError.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace quilconvert {

// A call into a library that cannot be interrupted once it runs (libheif decoding a picture
// coded in one piece, x265 encoding one, an encoder waiting for its frames in flight as it
// closes), made on a thread of its own so that a stop is answered at once. A stopped call is
// left to run to its end on that thread, which then drops its result: the call must own
// whatever it touches (captured by value or shared), since its caller has moved on.
//
// The process counts these threads. Ending the process while one runs would take the library's
// static state away from under it: a program's main() ends through endProcessIfAnyRuns, and a
// test that stops such a call waits for it with waitUntilNoneRuns. Any thread.
class UnstoppableCall {
public:
    // Runs `call` (copyable) and returns what it returns, or throws what it throws. When `stop`
    // can be requested, `call` runs on a thread of its own and a stop request before it ends
    // throws quilkit::CancellationError at once, leaving it running; one requested already
    // throws before it starts. Without a possible stop, or when no thread can be started, it
    // runs on the calling thread.
    template <typename Call>
    static std::invoke_result_t<Call&> run(Call call, std::stop_token stop);

    // Runs `call` on a thread of its own without waiting for it (on the calling thread when no
    // thread can be started); what it throws is dropped. For work let go after a stop: an
    // encoder that closes only once its frames in flight are done.
    static void finishInBackground(std::function<void()> call) noexcept;

    // The threads of either kind still running, what their calls held not yet released.
    static int running();
    // Waits until none runs, at most `limit`; whether none runs.
    static bool waitUntilNoneRuns(std::chrono::steady_clock::duration limit);
    // For the end of a program's main(): when a call still runs, flushes the standard streams
    // and ends the process with `status` at once, before the destructors of static objects that
    // the call may be using; returns otherwise.
    static void endProcessIfAnyRuns(int status);
    // Ends the process with `status` at once, as _exit does, leaving behind the threads that still
    // run: a call let go, a command given up on, a library's threads that one of them is closing.
    [[noreturn]] static void endProcessNow(int status);

private:
    // Runs `body` on a counted thread of its own, or here when none can be started.
    static void start(std::function<void()> body) noexcept;

    template <typename Result>
    struct Outcome {
        std::mutex mutex;
        std::condition_variable_any ended;
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr failure;
    };
};

template <typename Call>
std::invoke_result_t<Call&> UnstoppableCall::run(Call call, std::stop_token stop) {
    using Result = std::invoke_result_t<Call&>;
    if (!stop.stop_possible()) {
        return call();
    }
    quilkit::checkCancellation(stop);
    const auto outcome = std::make_shared<Outcome<Result>>();
    start([outcome, call = std::move(call)]() mutable {
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        try {
            if constexpr (std::is_void_v<Result>) {
                call();
                value = true;
            } else {
                value.emplace(call());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(outcome->mutex);
            outcome->value = std::move(value);
            outcome->failure = failure;
            outcome->done = true;
        }
        outcome->ended.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    outcome->ended.wait(lock, stop, [&] { return outcome->done; });
    if (!outcome->done) {
        throw quilkit::CancellationError();
    }
    if (outcome->failure) {
        std::rethrow_exception(outcome->failure);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*outcome->value);
    }
}

} // namespace quilconvert
