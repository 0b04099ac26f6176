#include "QuilConvertCLI/InterruptWatch.hpp"

#include "QuilConvertCLI/WatchedSignals.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilKit/System/Process/QuilChildProcess.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace quilconvert {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int interrupting[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool isInterrupting(int signal) { return std::find(std::begin(interrupting), std::end(interrupting), signal) != std::end(interrupting); }

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void poke(int fd) {
    const std::uint64_t one = 1;
    // A full counter wakes the watch just the same, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

} // namespace

sigset_t InterruptWatch::watchedSignals() noexcept { return quilconvert::watchedSignals(); }

void InterruptWatch::blockEarly() noexcept {
    const sigset_t signals = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptWatch::InterruptWatch(std::function<void(int signal)> lastWords)
    : lastWords_(std::move(lastWords)), signals_(watchedSignals()) {
    // Blocked already when blockEarly ran; blocking again costs nothing and covers a program
    // that did not call it.
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
    signalFd_.reset(signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK));
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signalFd_.isOpen() || !wakeFd_.isOpen()) {
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        throw std::system_error(error, std::generic_category(), "cannot watch for interruptions");
    }
    // A signal that came while the program was starting waits on the descriptor: it stops the
    // command before the command begins.
    take();
    watcher_ = std::thread([this] { watchLoop(); });
}

InterruptWatch::~InterruptWatch() {
    closing_.store(true);
    poke(wakeFd_.get());
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void InterruptWatch::take() const {
    signalfd_siginfo info{};
    while (read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        act(static_cast<int>(info.ssi_signo));
    }
}

void InterruptWatch::act(int signal) const {
    if (signal == SIGTSTP) {
        suspend();
        return;
    }
    if (signal == SIGCONT) {
        // Continued by someone else than our own stop (a `kill -CONT` after a SIGSTOP, which
        // cannot be watched): the children go on with us. Harmless when they run.
        quilkit::QuilChildProcess::signalAll(SIGCONT);
        return;
    }
    if (!isInterrupting(signal)) {
        return;
    }
    int expected = 0;
    if (!signal_.compare_exchange_strong(expected, signal)) {
        // The user asked twice: no more waiting for the command.
        abandon(true);
        return;
    }
    deadline_.store(nowNanoseconds() +
                    std::chrono::duration_cast<std::chrono::nanoseconds>(windDownLimit).count());
    source_.request_stop();
    // The watch's thread waits for this deadline; it may not know of it yet.
    poke(wakeFd_.get());
}

void InterruptWatch::suspend() {
    // The children run in process groups of their own, which the terminal's stop does not
    // reach. SIGSTOP, not SIGTSTP: ffmpeg must stop even when its group counts as orphaned.
    quilkit::QuilChildProcess::signalAll(SIGSTOP);
    // The default action stops the whole process, but only a thread that does not block the
    // signal takes it: this one, for the moment it raises it. In an orphaned process group the
    // system drops it instead (no shell could continue us), and the children go on at once.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    quilkit::QuilChildProcess::signalAll(SIGCONT);
}

void InterruptWatch::abandon(bool second) const {
    int expected = nobody;
    const bool ours = report_.compare_exchange_strong(expected, watch);
    if (!ours && !second) {
        return; // the command is reporting, so it is ending by itself
    }
    // The children first, so that none writes into a file after it was removed.
    const bool nothingWritten =
        ExitCleanup::abandon([] { quilkit::QuilChildProcess::killAll(killWait); }, second);
    if (!nothingWritten && !second) {
        // The output took its final name just now: the command is about to report its success.
        report_.store(nobody);
        return;
    }
    if (ours && nothingWritten && lastWords_) {
        lastWords_(signal_.load());
    }
    // The command's thread and what it started are left running.
    UnstoppableCall::endProcessNow(exitStatus(signal_.load()));
}

int InterruptWatch::signalNumber() const {
    if (signal_.load() == 0) {
        take();
    }
    return signal_.load();
}

void InterruptWatch::beginReport() const {
    while (true) {
        int expected = nobody;
        if (report_.compare_exchange_strong(expected, command) || expected == command) {
            return;
        }
        // The watch is ending the process, or finds the output complete and hands it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void InterruptWatch::watchLoop() {
    while (!closing_.load()) {
        int timeout = -1;
        if (const std::int64_t deadline = deadline_.load(); deadline != 0) {
            const std::int64_t left = deadline - nowNanoseconds();
            timeout = static_cast<int>(std::clamp<std::int64_t>((left + 999'999) / 1'000'000, 0, 60'000));
        }
        pollfd fds[2] = {{.fd = signalFd_.get(), .events = POLLIN, .revents = 0},
                         {.fd = wakeFd_.get(), .events = POLLIN, .revents = 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count;
            while (read(wakeFd_.get(), &count, sizeof count) > 0) {
            }
        }
        if (fds[0].revents != 0) {
            take();
        }
        if (const std::int64_t deadline = deadline_.load(); deadline != 0 && nowNanoseconds() >= deadline) {
            // Once: a command found complete is left to report.
            deadline_.store(0);
            abandon(false);
        }
    }
}

std::string InterruptWatch::signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace quilconvert
