#include "QuilConvertCLI/InterruptWatch.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace quilconvert {

sigset_t InterruptWatch::watchedSignals() noexcept {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, number);
    }
    return signals;
}

void InterruptWatch::blockEarly() noexcept {
    const sigset_t signals = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptWatch::InterruptWatch() : signals_(watchedSignals()) {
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
    watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_.get(), &one, sizeof one);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void InterruptWatch::take() const {
    signalfd_siginfo info{};
    while (read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        int expected = 0;
        if (signal_.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo))) {
            source_.request_stop();
        }
    }
}

int InterruptWatch::signalNumber() const {
    if (signal_.load() == 0) {
        take();
    }
    return signal_.load();
}

void InterruptWatch::watch() {
    while (true) {
        pollfd fds[2] = {{.fd = signalFd_.get(), .events = POLLIN, .revents = 0},
                         {.fd = wakeFd_.get(), .events = POLLIN, .revents = 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        take();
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
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace quilconvert
