#include "QuilConvertApp/App/QuitSignalWatcher.hpp"

#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace quilconvert {
namespace {

// The pipe's write end for the handler; -1 while no watcher exists.
std::atomic<int> handlerFd{-1};
// The signals caught while no watcher existed yet, one bit per signal number.
std::atomic<std::uint64_t> heldSignals{0};
// The handlers from before holdUntilWatched, until a watcher takes them over.
std::optional<std::array<struct sigaction, QuitSignalWatcher::watchedSignals.size()>> heldPrevious;

void writeByte(int fd, int signalNumber) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending quit; dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

// Hands the held signals to the watcher's pipe; a signal may thus arrive twice, which quits once.
void passHeldSignals(int fd) {
    const std::uint64_t held = heldSignals.exchange(0);
    for (int signalNumber = 1; signalNumber < 64; ++signalNumber) {
        if ((held & (std::uint64_t{1} << signalNumber)) != 0) {
            writeByte(fd, signalNumber);
        }
    }
}

void writeSignalNumber(int signalNumber) {
    const int savedErrno = errno;
    int fd = handlerFd.load();
    if (fd < 0 && signalNumber > 0 && signalNumber < 64) {
        heldSignals.fetch_or(std::uint64_t{1} << signalNumber);
        // A watcher made meanwhile may have passed the held signals on already.
        fd = handlerFd.load();
        if (fd >= 0) {
            passHeldSignals(fd);
        }
    } else if (fd >= 0) {
        writeByte(fd, signalNumber);
    }
    errno = savedErrno;
}

struct sigaction quitAction() {
    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so no read elsewhere in the app sees a spurious EINTR.
    action.sa_flags = SA_RESTART;
    return action;
}

// Puts back the handlers from before holdUntilWatched when no watcher will.
void putBackHeldHandlers() {
    if (heldPrevious) {
        for (std::size_t index = 0; index < QuitSignalWatcher::watchedSignals.size(); ++index) {
            ::sigaction(QuitSignalWatcher::watchedSignals[index], &(*heldPrevious)[index], nullptr);
        }
        heldPrevious.reset();
    }
}

} // namespace

void QuitSignalWatcher::holdUntilWatched() {
    if (heldPrevious || handlerFd.load() >= 0) {
        return;
    }
    const struct sigaction action = quitAction();
    std::array<struct sigaction, watchedSignals.size()> previous{};
    for (std::size_t index = 0; index < watchedSignals.size(); ++index) {
        ::sigaction(watchedSignals[index], &action, &previous[index]);
    }
    heldPrevious = previous;
    // Only now that the handlers are in place: a signal pending since the launcher is delivered
    // to them at once.
    sigset_t held;
    sigemptyset(&held);
    for (const int number : watchedSignals) {
        sigaddset(&held, number);
    }
    ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

QuitSignalWatcher::QuitSignalWatcher(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        // No watcher will come: a held signal would otherwise be caught and never acted on.
        if (handlerFd.load() < 0) {
            putBackHeldHandlers();
        }
        throw std::system_error(error, std::generic_category(), "Cannot make the signal pipe");
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    int expected = -1;
    if (!handlerFd.compare_exchange_strong(expected, writeFd_)) {
        ::close(readFd_);
        ::close(writeFd_);
        throw std::logic_error("Only one quit signal watcher may exist at a time");
    }
    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalWatcher::drain);

    const struct sigaction action = quitAction();
    for (; installed_ < watchedSignals.size(); ++installed_) {
        if (::sigaction(watchedSignals[installed_], &action, &previous_[installed_]) != 0) {
            const int error = errno;
            release();
            putBackHeldHandlers();
            throw std::system_error(error, std::generic_category(), "Cannot watch a quit signal");
        }
        if (heldPrevious) {
            previous_[installed_] = (*heldPrevious)[installed_];
        }
    }
    heldPrevious.reset();
    passHeldSignals(writeFd_);
}

QuitSignalWatcher::~QuitSignalWatcher() { release(); }

void QuitSignalWatcher::release() {
    while (installed_ > 0) {
        --installed_;
        ::sigaction(watchedSignals[installed_], &previous_[installed_], nullptr);
    }
    if (writeFd_ >= 0) {
        handlerFd.store(-1);
        delete notifier_;
        notifier_ = nullptr;
        ::close(readFd_);
        ::close(writeFd_);
        readFd_ = writeFd_ = -1;
    }
}

std::vector<int> QuitSignalWatcher::takePending() {
    std::vector<int> pending;
    unsigned char byte = 0;
    while (readFd_ >= 0 && ::read(readFd_, &byte, 1) == 1) {
        pending.push_back(byte);
    }
    return pending;
}

void QuitSignalWatcher::drain() {
    unsigned char byte = 0;
    while (::read(readFd_, &byte, 1) == 1) {
        Q_EMIT received(byte);
    }
}

} // namespace quilconvert
