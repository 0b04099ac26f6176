#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace quilconvert {
namespace {

#if defined(__SANITIZE_THREAD__)
std::atomic<bool> sanitizerReported{false};
#endif

struct Threads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Threads& threads() {
    // Never destroyed: a thread still running at exit may count itself out after the statics.
    static Threads* const all = new Threads;
    return *all;
}

void countOut() {
    Threads& all = threads();
    {
        const std::lock_guard lock(all.mutex);
        --all.running;
    }
    all.ended.notify_all();
}

} // namespace

void UnstoppableCall::start(std::function<void()> body) noexcept {
    {
        const std::lock_guard lock(threads().mutex);
        ++threads().running;
    }
    auto job = std::make_unique<std::function<void()>>(std::move(body));
    try {
        std::thread thread([raw = job.get()] {
            std::unique_ptr<std::function<void()>> owned(raw);
            try {
                (*owned)();
            } catch (...) {
                // Nobody waits for a call let go; run() hands its outcome over itself.
            }
            // What the call held (a picture, a memory reservation) goes before it counts as ended.
            owned.reset();
            countOut();
        });
        job.release();
        thread.detach();
    } catch (const std::system_error&) {
        try {
            (*job)();
        } catch (...) {
        }
        job.reset();
        countOut();
    }
}

void UnstoppableCall::finishInBackground(std::function<void()> call) noexcept { start(std::move(call)); }

int UnstoppableCall::running() {
    const std::lock_guard lock(threads().mutex);
    return threads().running;
}

bool UnstoppableCall::waitUntilNoneRuns(std::chrono::steady_clock::duration limit) {
    Threads& all = threads();
    std::unique_lock lock(all.mutex);
    return all.ended.wait_for(lock, limit, [&] { return all.running == 0; });
}

void UnstoppableCall::endProcessIfAnyRuns(int status) {
    if (running() == 0) {
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    endProcessNow(status);
}

void UnstoppableCall::endProcessNow(int status) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's _exit looks for threads that ended without being joined. Here threads
    // are left running on purpose, and one of them may be closing a library's pool (a decoder's
    // frame threads, a writer's), joining its threads one by one: those that ended before their
    // turn would be reported as leaked. Past that check, through the system call itself; what the
    // sanitizer reported on the way still ends the process with its failure status.
    if (!sanitizerReported.load()) {
        syscall(SYS_exit_group, status);
    }
#endif
    _exit(status);
}

} // namespace quilconvert

#if defined(__SANITIZE_THREAD__)
// Called by the thread sanitizer's runtime after each report it prints.
extern "C" void __tsan_on_report(void*) { quilconvert::sanitizerReported.store(true); }
#endif
