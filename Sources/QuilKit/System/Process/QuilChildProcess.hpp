#pragma once

#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quilkit {

// One child process started by the process runner, and the object a cancellation token holds
// weakly. Signals travel through a pidfd, so once the child has been reaped no signal can reach
// a later process that was given the same pid.
// requestTermination() and kill() may be called from any thread at any time; reapIfExited() only
// by the run that owns the object.
class QuilChildProcess {
public:
    struct Launch {
        std::filesystem::path executable;      // absolute; run as is, no search
        std::vector<std::string> arguments;    // argv[1...]; argv[0] is the executable's path
        std::optional<std::filesystem::path> workingDirectory; // absent: the caller's
        std::optional<std::vector<std::string>> environment;   // "NAME=value"; absent: inherited
        int stdoutFd = -1;                     // becomes the child's standard output
        int stderrFd = -1;                     // becomes the child's standard error
    };

    // Starts the child in a process group of its own (its pid is the group's id) with standard
    // input on /dev/null, every other descriptor closed, default signal dispositions and an
    // empty signal mask, and SIGKILL as its parent-death signal: when
    // this process dies, even killed outright, the child dies with it. Throws std::system_error
    // when it cannot start (no such file, not executable, missing working directory, out of
    // resources, or the process is ending: killAll was called); nothing is left running then.
    // The calling thread must outlive the child (the parent-death signal follows the thread);
    // the runner's blocking run() guarantees that.
    static std::shared_ptr<QuilChildProcess> spawn(const Launch& launch);

    ~QuilChildProcess(); // a child still running is killed and reaped, never left behind
    QuilChildProcess(const QuilChildProcess&) = delete;
    QuilChildProcess& operator=(const QuilChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Readable once the child has exited.
    int exitFd() const { return pidfd_.get(); }
    // Readable after requestTermination(); the owner drains it.
    int wakeFd() const { return wake_.get(); }

    bool isRunning() const { return !reaped_.load(); }
    bool terminationRequested() const { return terminationRequested_.load(); }

    // Sends SIGTERM to the child's process group unless the child is gone, and wakes the owner.
    // Never blocks.
    void requestTermination();
    // Sends SIGKILL to the child's process group unless the child is gone. Never blocks.
    void kill();

    // How a reaped child ended: its exit code, or the number of the signal that ended it.
    struct Termination {
        std::int32_t status = 0;
        bool bySignal = false;
        bool operator==(const Termination&) const = default;
    };

    // The termination once the child has exited, reaping it; absent while it runs and on every
    // call after the one that reaped it. Throws std::system_error when the status cannot be read.
    std::optional<Termination> reapIfExited();

    // Sends `number` to the process group of every child of this process that has not been
    // reaped: how a job stopped at the terminal (whose stop reaches only our own group) stops
    // and resumes its children too. Never blocks on a child. Any thread.
    static void signalAll(int number);
    // For a process about to end at once: sends SIGKILL to the group of every child not yet
    // reaped and waits until they have died, at most `limit` in all, so that none writes on after
    // its files were removed; from then on spawn starts nothing (a child started in the moments
    // before the process ends would open its output by name and make a removed file again).
    // Any thread.
    static void killAll(std::chrono::milliseconds limit);

private:
    QuilChildProcess(pid_t pid, QuilFileDescriptor pidfd, QuilFileDescriptor wake);
    void signal(int number);

    pid_t pid_;
    QuilFileDescriptor pidfd_;
    QuilFileDescriptor wake_;
    std::mutex reapLock_; // orders signals against reaping (see signal())
    std::atomic<bool> reaped_{false};
    std::atomic<bool> terminationRequested_{false};
};

} // namespace quilkit
