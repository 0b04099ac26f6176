#pragma once

#include "QuilConvertApp/App/QuitSignalSet.hpp"

#include <QObject>

#include <array>
#include <csignal>
#include <vector>

class QSocketNotifier;

namespace quilconvert {

// Turns SIGTERM, SIGINT and SIGHUP into the `received` signal on the thread that made the
// watcher, through a self-pipe: the handler only writes the signal's number into a pipe, and the
// event loop reads it, so the app quits along its ordinary path (stopping its conversions first)
// instead of dying inside a signal handler. One watcher per process at a time; the previous
// handlers come back when it is destroyed. Make and destroy it on the GUI thread.
class QuitSignalWatcher final : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> watchedSignals = quitSignals;

    // Throws std::system_error when the pipe or a handler cannot be set up, std::logic_error when
    // another watcher exists.
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    // Catches the quit signals from the first moment of the process, long before a watcher can
    // exist (it needs the application object): one that arrives meanwhile waits and reaches the
    // first watcher made, which puts back the handlers from before this call when it goes. Without
    // it a quit signal during start-up ended the process by its default action. Then unblocks
    // the quit signals, so that one the launcher held blocked while the libraries were loaded
    // (see launcher/main.cpp) arrives now and waits like the others. Call it once, first thing in
    // main, before any thread starts.
    static void holdUntilWatched();

    // Takes the signals caught but not yet delivered, in the order they came; none of them reaches
    // `received` afterwards. For a launch that lets its watcher go before running an event loop:
    // a quit signal its watcher caught meanwhile would otherwise vanish with the pipe.
    std::vector<int> takePending();

    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();
    // Puts the previous handlers back and closes the pipe; idempotent.
    void release();

    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::array<struct sigaction, 3> previous_{};
    std::size_t installed_ = 0;
};

} // namespace quilconvert
