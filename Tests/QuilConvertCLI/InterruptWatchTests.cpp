// The watch that turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a stop request, in child processes of
// their own: signal masks and dispositions belong to the whole process.

#include "QuilConvertCLI/InterruptWatch.hpp"
#include "Support/ChildProcesses.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <unistd.h>

using quilconvert::InterruptWatch;
using quiltest::inChild;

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

TEST(InterruptWatch, EndsACommandThatDoesNotStopAndASecondSignalEndsAnyAtOnce) {
    struct Case {
        std::string name;
        int signals;      // SIGINTs sent, each once the watch has taken the one before
        bool reporting;   // the command has begun its last line when they come
        int status;       // the child's exit status
        std::string said; // what the watch printed
    };
    for (const Case& c : std::vector<Case>{
             // A decoder that cannot stop: the watch ends the process after the wind-down.
             {"stuck", 1, false, 130, "last words 2\n"},
             {"stuck, pressed twice", 2, false, 130, "last words 2\n"},
             // A command that is printing its last line is left to end by itself...
             {"reporting", 1, true, 0, ""},
             // ...unless the user presses again.
             {"reporting, pressed twice", 2, true, 130, ""},
         }) {
        SCOPED_TRACE(c.name);
        int words[2];
        ASSERT_EQ(pipe(words), 0);
        const int status = inChild([&] {
            close(words[0]);
            InterruptWatch::blockEarly();
            const InterruptWatch watch([&](int signal) {
                const std::string text = "last words " + std::to_string(signal) + "\n";
                [[maybe_unused]] const ssize_t n = write(words[1], text.data(), text.size());
            });
            if (c.reporting) {
                watch.beginReport();
            }
            for (int i = 0; i < c.signals; ++i) {
                // A signal sent while the same one still waits to be taken merges with it: the
                // system keeps one of each. A user's second press comes long after the watch took
                // the first; on a loaded machine 50 ms apart may not be.
                const auto begun = std::chrono::steady_clock::now();
                while (i > 0 && !watch.token().stop_requested()) {
                    if (std::chrono::steady_clock::now() - begun > quiltest::hangGuard) {
                        return 4;
                    }
                    usleep(1'000);
                }
                kill(getpid(), SIGINT);
            }
            // Far longer than the wind-down: only the watch ends the process before this.
            usleep(static_cast<useconds_t>(InterruptWatch::windDownLimit.count()) * 1000 * 10);
            return 0;
        });
        close(words[1]);
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = read(words[0], buffer, sizeof buffer)) > 0;) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        close(words[0]);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(said, c.said);
    }
}
