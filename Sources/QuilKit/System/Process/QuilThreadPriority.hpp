#pragma once

namespace quilkit {

// Scheduling priority of background work in an interactive program.
struct QuilThreadPriority {
    // How much nicer background work runs than the process's main thread.
    static constexpr int backgroundNiceIncrement = 5;

    // Makes the calling thread a background one: its nice value becomes the main thread's plus
    // backgroundNiceIncrement (at most 19), and it is scheduled as batch work. Threads and child
    // processes it starts from then on inherit both, so an encoder's own threads and an ffmpeg
    // child yield to the GUI thread without being told. Idempotent; a refusal by the system is
    // ignored (the work runs all the same). Any thread.
    static void makeCurrentThreadBackground() noexcept;

    // The calling thread's nice value.
    static int currentThreadNice() noexcept;
};

} // namespace quilkit
