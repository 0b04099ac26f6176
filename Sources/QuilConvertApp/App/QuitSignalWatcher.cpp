#include "QuilConvertApp/App/QuitSignalWatcher.hpp"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace quilconvert {
namespace {

// The pipe's write end for the handler; -1 while no watcher exists.
std::atomic<int> handlerFd{-1};

void writeSignalNumber(int signalNumber) {
    const int savedErrno = errno;
    const int fd = handlerFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a pending quit; dropping this one loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot make the signal pipe");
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

    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so no read elsewhere in the app sees a spurious EINTR.
    action.sa_flags = SA_RESTART;
    for (; installed_ < watchedSignals.size(); ++installed_) {
        if (::sigaction(watchedSignals[installed_], &action, &previous_[installed_]) != 0) {
            const int error = errno;
            release();
            throw std::system_error(error, std::generic_category(), "Cannot watch a quit signal");
        }
    }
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

void QuitSignalWatcher::drain() {
    unsigned char byte = 0;
    while (::read(readFd_, &byte, 1) == 1) {
        Q_EMIT received(byte);
    }
}

} // namespace quilconvert
