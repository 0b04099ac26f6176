// The watch that turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a stop request, in child processes of
// their own: signal masks and dispositions belong to the whole process.

#include "QuilConvertCLI/InterruptWatch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using quilconvert::InterruptWatch;

namespace {

// Runs `body` in a forked child and returns its exit status (-1 when it died of a signal).
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(InterruptWatch, ASignalThatCameWhileTheProgramStartedStopsItsCommandAtOnce) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(InterruptWatch::signalName(signal));
        const int status = inChild([&] {
            InterruptWatch::blockEarly();
            kill(getpid(), signal); // arrives before the watch exists
            const InterruptWatch watch;
            // No waiting for the watch's thread: the command must see the stop as it begins.
            if (!watch.token().stop_requested()) return 2;
            return watch.signalNumber() == signal ? 0 : 3;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(InterruptWatch, ASignalIgnoredWhenTheProgramStartedStaysIgnored) {
    // nohup ignores SIGHUP, a script's background job SIGINT and SIGQUIT: the program must not
    // take them up again.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(InterruptWatch::signalName(signal));
        const int status = inChild([&] {
            std::signal(signal, SIG_IGN);
            InterruptWatch::blockEarly();
            kill(getpid(), signal);
            const InterruptWatch watch;
            kill(getpid(), signal);
            usleep(50'000);
            if (watch.token().stop_requested() || watch.signalNumber() != 0) return 2;
            // Still ignored, not merely blocked: nothing is left pending for later.
            sigset_t pending;
            sigpending(&pending);
            return sigismember(&pending, signal) ? 3 : 0;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(InterruptWatch, NamesTheSignalAndItsExitStatus) {
    struct Case {
        int signal;
        std::string name;
        int status;
    };
    for (const Case& c : std::vector<Case>{{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129},
                                           {SIGQUIT, "SIGQUIT", 131},
                                           {SIGUSR1, "signal " + std::to_string(SIGUSR1), 128 + SIGUSR1}}) {
        EXPECT_EQ(InterruptWatch::signalName(c.signal), c.name);
        EXPECT_EQ(InterruptWatch::exitStatus(c.signal), c.status);
    }
}
