/*
 * Tests QuilProcessRunner::run by starting a helper child program whose arguments are a list of
 * steps ("out", "err", "print", "sleep", "exit", "raise" and so on). They check the kept stdout
 * and stderr bytes, the output callback, how exit codes and signals are reported, environment and
 * working folder, launch errors, cancellation by token, by stop request and by grace period, pipes
 * a grandchild still holds, and how signal setup and threads behave. A few tests call
 * QuilChildProcess, QuilProcessCancellation and QuilUTF8 directly. Most blocking waits are bounded
 * by the hang guard, so a stuck run aborts the test program instead of hanging it. Tests that stop
 * or signal a long-running child first wait on a MarkerWatch until the child has written a marker,
 * so the cancel or kill always reaches a child that is already running.
 */
#include "Helpers/ChildPattern.hpp"
#include "QuilKit/System/Process/QuilChildProcess.hpp"
#include "QuilKit/System/Process/QuilProcessRunner.hpp"
#include "QuilKit/System/Process/QuilUTF8.hpp"
#include "Support/ChildProcesses.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <system_error>
#include <thread>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using quilkit::QuilProcessCancellation;
using quilkit::QuilProcessError;
using quilkit::QuilProcessResult;
using quilkit::QuilProcessRunner;

namespace {

// The helper child's path comes from the QUIL_TEST_CHILD_PATH build definition; each test's step
// list is passed to it as its arguments.
const std::filesystem::path testChild = QUIL_TEST_CHILD_PATH;

// Generous: only there so that a run that never returns fails the test instead of stalling it.
constexpr auto hangGuard = 30s;

// Runs `body` on its own thread and returns what it returns (or rethrows). A body still running
// after the hang guard ends the test program with a message, since a blocked run cannot be
// abandoned cleanly.
template <typename Body>
auto withinHangGuard(Body body) {
    // std::launch::async forces a real thread, so wait_for below measures wall time; a deferred
    // task would only run inside get().
    auto future = std::async(std::launch::async, std::move(body));
    // The test aborts rather than returning, because destroying this future would block on the
    // stuck thread and stall the test anyway.
    if (future.wait_for(hangGuard) != std::future_status::ready) {
        std::fprintf(stderr, "a process run did not return within the hang guard\n");
        std::abort();
    }
    return future.get();
}

// Copies the bytes one for one, with no UTF-8 check, so the comparisons below are exact.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Rebuilds bytes [begin, end) of what the child writes for an "out"/"err" step; e.g.
// pattern(100000 - 32768, 100000) is the last 32768 bytes of a 100000-byte write.
std::string pattern(std::size_t begin, std::size_t end) {
    std::string bytes;
    for (std::size_t i = begin; i < end; ++i) {
        bytes.push_back(quiltest::childPatternByte(i));
    }
    return bytes;
}

// Collects what onOutput receives; the callback may be called from any thread.
class OutputLog {
public:
    // The handler captures this, so the log must outlive the run that calls it; the lock is needed
    // because chunks may arrive on any thread.
    QuilProcessRunner::OutputHandler handler() {
        return [this](std::string_view chunk) {
            std::lock_guard guard(lock_);
            chunks_.emplace_back(chunk);
        };
    }
    // Returns a copy taken under the lock, so callers can iterate it while the handler may still
    // be appending.
    std::vector<std::string> chunks() const {
        std::lock_guard guard(lock_);
        return chunks_;
    }
    // Goes through chunks(), so it joins one consistent snapshot.
    std::string joined() const {
        std::string all;
        for (const std::string& chunk : chunks()) {
            all += chunk;
        }
        return all;
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> chunks_;
};

// An output handler that fulfils a promise the first time `marker` shows up in the output.
class MarkerWatch {
public:
    explicit MarkerWatch(std::string marker) : marker_(std::move(marker)) {}
    // Output is gathered in seen_ so that a marker split across two chunks is still found; fired_
    // makes sure the promise is set only once.
    QuilProcessRunner::OutputHandler handler() {
        return [this](std::string_view chunk) {
            std::lock_guard guard(lock_);
            seen_ += chunk;
            if (!fired_ && seen_.find(marker_) != std::string::npos) {
                fired_ = true;
                promise_.set_value(seen_);
            }
        };
    }
    // What had been written when the marker appeared; fails the test after the hang guard.
    std::string wait() {
        // A promise gives out its future only once, so wait() can be called once per MarkerWatch.
        // It returns all output up to and including the chunk that held the marker, so it may run
        // past the marker; callers only use its prefix.
        auto future = promise_.get_future();
        if (future.wait_for(hangGuard) != std::future_status::ready) {
            std::fprintf(stderr, "the child never wrote '%s'\n", marker_.c_str());
            std::abort();
        }
        return future.get();
    }

private:
    std::mutex lock_;
    std::string marker_;
    std::string seen_;
    // Guards set_value, which would throw std::future_error from inside the output callback if it
    // were called a second time.
    bool fired_ = false;
    std::promise<std::string> promise_;
};

// Runs the helper child with no working folder, the inherited environment and no cancellation
// token; captureFullStdout and onOutput go straight through to run.
QuilProcessResult runChild(const std::vector<std::string>& steps, bool captureFullStdout = false,
                           const QuilProcessRunner::OutputHandler& onOutput = nullptr) {
    return withinHangGuard([&] {
        return QuilProcessRunner::run(testChild, steps, std::nullopt, std::nullopt, captureFullStdout, nullptr,
                                      onOutput);
    });
}

// Asserts that `body` throws QuilProcessError::cancelled().
template <typename Body>
void expectCancelled(Body body) {
    // A normal return is recorded as a failure. Exceptions other than QuilProcessError pass
    // through and fail the test on their own.
    try {
        body();
        ADD_FAILURE() << "the run was not cancelled";
    } catch (const QuilProcessError& error) {
        EXPECT_EQ(error.kind(), QuilProcessError::Kind::cancelled);
    }
}

} // namespace

// Each case states how many bytes the child writes and how many should be kept. Both streams keep
// their last 32768 bytes, and captureFullStdout only lifts that limit for stdout.
TEST(QuilProcessRunner, CaptureKeepsTheLastBytesOfEachStream) {
    struct Case {
        const char* stream;
        std::size_t written;
        bool captureFullStdout;
        std::size_t kept;
    };
    // The edge cases: exactly 32768 bytes are kept whole, 32769 lose their first byte, and 10
    // bytes are kept as they are.
    for (const Case& c : std::vector<Case>{
             {"err", 100000, false, 32768},
             {"err", 100000, true, 32768},
             {"out", 100000, true, 100000},
             {"out", 100000, false, 32768},
             {"out", 32768, false, 32768},
             {"err", 32769, false, 32768},
             {"err", 10, false, 10}}) {
        SCOPED_TRACE(::testing::Message() << c.stream << " " << c.written << (c.captureFullStdout ? " full" : ""));
        const QuilProcessResult result =
            runChild({c.stream, std::to_string(c.written)}, c.captureFullStdout);
        // The kept part is the tail; for {"out", 100000, false, 32768} that is pattern(67232,
        // 100000), and for {"err", 10, false, 10} it is pattern(0, 10).
        const std::string expected = pattern(c.written - c.kept, c.written);
        const bool toStdout = std::string(c.stream) == "out";
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(text(toStdout ? result.stdout : result.stderr), expected);
        // The silent stream must stay empty, which shows stdout and stderr are captured apart and
        // not merged.
        EXPECT_TRUE((toStdout ? result.stderr : result.stdout).empty());
    }
}

TEST(QuilProcessRunner, EveryOutputChunkReachesTheCallbackEvenBeyondTheCapture) {
    OutputLog log;
    // Writes 100000 pattern bytes, then a line; the callback must see all of it while the capture
    // keeps only its tail.
    const QuilProcessResult result = runChild({"out", "100000", "print", "last words"}, false, log.handler());
    EXPECT_EQ(log.joined(), pattern(0, 100000) + "last words\n");
    // Matches the 32768 used in the first test for the same write without full capture.
    EXPECT_EQ(result.stdout.size(), QuilProcessRunner::tailLimit);
}

TEST(QuilProcessRunner, ACharacterSplitAcrossReadsNeverReachesTheCallbackBroken) {
    OutputLog log;
    // The "split-utf8" step writes "a", the two-byte "é" and "b", apparently arranged so that "é"
    // can straddle two reads.
    const QuilProcessResult result = runChild({"split-utf8"}, false, log.handler());
    for (const std::string& chunk : log.chunks()) {
        const std::vector<std::uint8_t> bytes(chunk.begin(), chunk.end());
        EXPECT_TRUE(quilkit::QuilUTF8::isValid(bytes)) << chunk;
    }
    // Split across two reads, neither half is passed on; read at once, it is passed whole.
    const std::string joined = log.joined();
    EXPECT_TRUE(joined.empty() || joined == "a\xC3\xA9" "b") << joined;
    EXPECT_EQ(text(result.stdout), "a\xC3\xA9" "b");
    // The capture keeps the raw bytes whatever the callback saw, and stdoutString gives them back
    // as text.
    EXPECT_EQ(result.stdoutString(), "aéb");
}

TEST(QuilProcessRunner, ExitStatusIsTheCodeOrTheSignalNumber) {
    // An exit with a signal's number is told apart from death by that signal.
    struct Case {
        std::vector<std::string> steps;
        std::int32_t status;
        std::optional<std::int32_t> signal;
    };
    // "exit 9" and death by SIGKILL both give exitCode 9; only terminatingSignal, empty for a
    // normal exit, tells them apart.
    for (const Case& c : std::vector<Case>{
             {{"exit", "0"}, 0, std::nullopt},
             {{"exit", "1"}, 1, std::nullopt},
             {{"exit", "255"}, 255, std::nullopt},
             {{"exit", "9"}, 9, std::nullopt},
             {{"exit", "11"}, 11, std::nullopt},
             {{"raise", std::to_string(SIGTERM)}, 15, SIGTERM},
             {{"raise", std::to_string(SIGKILL)}, 9, SIGKILL},
             {{"raise", std::to_string(SIGSEGV)}, 11, SIGSEGV}}) {
        SCOPED_TRACE(c.steps.front() + " " + c.steps.back());
        const QuilProcessResult result = runChild(c.steps);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.terminatingSignal, c.signal);
    }
}

TEST(QuilProcessRunner, AChildKilledFromOutsideReportsTheSignal) {
    // The child's first line is "pid <n>", so a newline marker means the pid has been written in
    // full.
    MarkerWatch watch("\n");
    auto run = std::async(std::launch::async, [&] {
        return QuilProcessRunner::run(testChild, {"pid", "sleep", "60000"}, std::nullopt, std::nullopt, false,
                                      nullptr, watch.handler());
    });
    const std::string line = watch.wait();
    ASSERT_TRUE(line.starts_with("pid ")) << line;
    // substr(4) skips "pid "; stoi stops at the newline that may follow the number.
    ASSERT_EQ(kill(std::stoi(line.substr(4)), SIGTERM), 0);
    ASSERT_EQ(run.wait_for(hangGuard), std::future_status::ready);
    const QuilProcessResult result = run.get();
    // A child killed from outside is reported like one that raised the signal itself: code 15 and
    // SIGTERM.
    EXPECT_EQ(result.exitCode, 15);
    EXPECT_EQ(result.terminatingSignal, SIGTERM);
}

TEST(QuilProcessRunner, StandardInputIsEmptyEvenWhenTheCallerHoldsAnOpenPipe) {
    // Put a pipe nobody writes to on our own standard input: a child that inherited it would
    // wait for input forever.
    int ends[2];
    // O_CLOEXEC keeps these pipe ends out of the child, so only a stdin inherited through
    // descriptor 0 could reach it.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    // runChild waits inside the hang guard, so a child blocked reading the pipe would abort the
    // program instead of stalling it.
    const QuilProcessResult result = runChild({"stdin"});
    // Our real stdin is put back and the pipe closed before the result is checked, so later tests
    // read from the original input.
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(result.stdoutString(), "0\n");
}

TEST(QuilProcessRunner, ArgumentsReachTheChildUntouchedByAnyShell) {
    // Covers spaces, a variable reference, a glob, a command separator, an empty argument, quotes
    // and a non-ASCII character; the child echoes each argument on its own line.
    const std::vector<std::string> arguments{"two words", "$HOME", "*", "; echo hi", "", "'quoted'", "é"};
    std::vector<std::string> steps{"args"};
    steps.insert(steps.end(), arguments.begin(), arguments.end());
    std::string expected;
    for (const std::string& argument : arguments) {
        expected += argument + "\n";
    }
    EXPECT_EQ(runChild(steps).stdoutString(), expected);
}

TEST(QuilProcessRunner, EnvironmentIsInheritedOrExtended) {
    // The second guard makes sure QUIL_TEST_OTHER is absent while the cases run, which the
    // "<unset>" expectations depend on.
    quiltest::ScopedEnv inherited("QUIL_TEST_VALUE", "inherited");
    quiltest::ScopedEnv absent("QUIL_TEST_OTHER", nullptr);
    using Environment = std::map<std::string, std::string>;
    struct Case {
        std::optional<Environment> environment;
        std::string expected;
    };
    // Both nullopt and an empty map leave the inherited environment as it is. Entries are added on
    // top of it or replace a variable, and an empty value sets the variable to "" rather than
    // removing it.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, "inherited\n<unset>\n"},
             {Environment{}, "inherited\n<unset>\n"},
             {Environment{{"QUIL_TEST_OTHER", "added"}}, "inherited\nadded\n"},
             {Environment{{"QUIL_TEST_VALUE", "replaced"}, {"QUIL_TEST_OTHER", ""}}, "replaced\n\n"}}) {
        SCOPED_TRACE(c.expected);
        const QuilProcessResult result = withinHangGuard([&] {
            return QuilProcessRunner::run(testChild, {"env", "QUIL_TEST_VALUE", "env", "QUIL_TEST_OTHER"},
                                          std::nullopt, c.environment);
        });
        EXPECT_EQ(result.stdoutString(), c.expected);
    }
}

TEST(QuilProcessRunner, AnInvalidEnvironmentNameStartsNothing) {
    quiltest::TempDir dir;
    // An empty name and a name containing '=' must both be rejected with std::invalid_argument
    // before anything is spawned.
    for (const std::string name : {"", "A=B"}) {
        EXPECT_THROW(QuilProcessRunner::run(testChild, {"touch", (dir / "started").string()}, std::nullopt,
                                            std::map<std::string, std::string>{{name, "x"}}),
                     std::invalid_argument);
    }
    // The child's "touch" step would have created this file, so its absence shows that neither bad
    // run ever started the child.
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST(QuilProcessRunner, WorkingDirectoryIsTheGivenFolderOrTheCallers) {
    quiltest::TempDir dir;
    const QuilProcessResult inFolder = withinHangGuard(
        [&] { return QuilProcessRunner::run(testChild, {"cwd"}, dir.path()); });
    // The folder is compared in canonical form, because the child reports its working folder with
    // any symbolic links resolved.
    EXPECT_EQ(inFolder.stdoutString(), std::filesystem::canonical(dir.path()).string() + "\n");
    // With no folder given, the child runs in the caller's current folder.
    EXPECT_EQ(runChild({"cwd"}).stdoutString(), std::filesystem::current_path().string() + "\n");
}

TEST(QuilProcessRunner, ARelativeExecutableIsResolvedBeforeChangingFolder) {
    quiltest::TempDir dir;
    const std::filesystem::path saved = std::filesystem::current_path();
    // From the child's own folder, its bare file name is a valid relative path, but only until the
    // child moves into dir. The runner must therefore resolve it first.
    std::filesystem::current_path(testChild.parent_path());
    const auto result = withinHangGuard([&] {
        return QuilProcessRunner::run(testChild.filename(), {"print", "ran"}, dir.path());
    });
    // The caller's folder is restored before checking, so a failure does not leave later tests in
    // the wrong folder.
    std::filesystem::current_path(saved);
    EXPECT_EQ(result.stdoutString(), "ran\n");
}

TEST(QuilProcessRunner, LaunchFailuresComeAsThePlatformError) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "not-executable", "#!/bin/sh\necho hi\n");
    std::filesystem::permissions(dir / "not-executable", std::filesystem::perms::owner_read);
    struct Case {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> workingDirectory;
        int error;
    };
    // A missing file gives ENOENT, a file without execute permission and a folder both give
    // EACCES, and a missing working folder gives ENOENT. Each error comes back as
    // std::system_error carrying the errno value.
    for (const Case& c : std::vector<Case>{
             {dir / "missing", std::nullopt, ENOENT},
             {dir / "not-executable", std::nullopt, EACCES},
             {dir.path(), std::nullopt, EACCES},
             {testChild, dir / "no-such-folder", ENOENT}}) {
        SCOPED_TRACE(c.executable.string());
        try {
            // A token is passed so the failure is checked on the path that also attaches a
            // cancellation.
            QuilProcessRunner::run(c.executable, {}, c.workingDirectory, std::nullopt, false,
                                   std::make_shared<QuilProcessCancellation>());
            ADD_FAILURE() << "started";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error) << error.what();
        }
    }
}

TEST(QuilProcessRunner, CancelStopsARunningChild) {
    const auto token = std::make_shared<QuilProcessCancellation>();
    MarkerWatch watch("ready");
    auto run = std::async(std::launch::async, [&] {
        return QuilProcessRunner::run(testChild, {"print", "ready", "sleep", "60000"}, std::nullopt,
                                      std::nullopt, false, token, watch.handler());
    });
    // Cancelling only after "ready" makes sure the token stops a child that is already running,
    // not one that never started.
    watch.wait();
    token->cancel();
    ASSERT_EQ(run.wait_for(hangGuard), std::future_status::ready);
    expectCancelled([&] { run.get(); });
    // The token stays cancelled after the run has ended.
    EXPECT_TRUE(token->isCancelled());
}

TEST(QuilProcessRunner, StandardErrorIsStreamedWhileTheChildRuns) {
    // The marker arrives only on standard error, and the child waits until it is cancelled.
    const auto token = std::make_shared<QuilProcessCancellation>();
    MarkerWatch watch("on stderr");
    auto run = std::async(std::launch::async, [&] {
        return QuilProcessRunner::run(testChild, {"eprint", "on stderr", "sleep", "60000"}, std::nullopt,
                                      std::nullopt, false, token, watch.handler());
    });
    // The marker comes from stderr alone, so reaching this point shows the callback receives
    // stderr while the child is still running.
    EXPECT_EQ(watch.wait(), "on stderr\n");
    token->cancel();
    ASSERT_EQ(run.wait_for(hangGuard), std::future_status::ready);
    expectCancelled([&] { run.get(); });
}

TEST(QuilProcessRunner, AStopRequestCancelsLikeTheToken) {
    // A stop request alone cancels the run; when a token is also given, the stop request marks
    // that token as cancelled as well.
    for (const bool withToken : {false, true}) {
        SCOPED_TRACE(withToken ? "with a token" : "without a token");
        const auto token = withToken ? std::make_shared<QuilProcessCancellation>() : nullptr;
        std::stop_source stop;
        MarkerWatch watch("ready");
        auto run = std::async(std::launch::async, [&] {
            return QuilProcessRunner::run(testChild, {"print", "ready", "sleep", "60000"}, std::nullopt,
                                          std::nullopt, false, token, watch.handler(), stop.get_token());
        });
        watch.wait();
        stop.request_stop();
        ASSERT_EQ(run.wait_for(hangGuard), std::future_status::ready);
        expectCancelled([&] { run.get(); });
        if (token) {
            EXPECT_TRUE(token->isCancelled());
        }
    }
}

TEST(QuilProcessRunner, AChildThatIgnoresTerminationIsKilledAfterItsRunsGrace) {
    const auto token = std::make_shared<QuilProcessCancellation>();
    MarkerWatch watch("ready");
    auto run = std::async(std::launch::async, [&] {
        // The last argument is the termination grace: 250 ms after SIGTERM, a child that ignores
        // it is killed.
        return QuilProcessRunner::run(testChild, {"ignore-term", "print", "ready", "sleep", "60000"},
                                      std::nullopt, std::nullopt, false, token, watch.handler(), {}, 250ms);
    });
    watch.wait();
    token->cancel();
    // Half a second with a grace of 250 ms; ten times that for a loaded machine.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    expectCancelled([&] { run.get(); });
}

TEST(QuilProcessRunner, WithoutAGraceACancelledChildIsWaitedForNotKilled) {
    // A child that finishes its work on SIGTERM (here: ignores it, works on and then leaves a
    // mark) keeps all the time it needs, and so does what it started.
    quiltest::TempDir dir;
    struct Case {
        const char* name;
        QuilProcessRunner::TerminationGrace grace;
    };
    // Two ways to have no effective grace: std::nullopt, or a grace of 10 s, which is longer than
    // the child's 1000 ms of work.
    for (const Case& c : {Case{"no grace", std::nullopt}, Case{"a grace longer than the work", 10s}}) {
        SCOPED_TRACE(c.name);
        const auto finished = dir / (std::string(c.name) + ".done");
        const auto token = std::make_shared<QuilProcessCancellation>();
        MarkerWatch watch("ready");
        const auto started = std::chrono::steady_clock::now();
        auto run = std::async(std::launch::async, [&] {
            // The child ignores SIGTERM, prints "ready", sleeps 1000 ms and then touches a file,
            // so the file only exists if the child was allowed to finish.
            return QuilProcessRunner::run(testChild,
                                          {"ignore-term", "print", "ready", "sleep", "1000", "touch", finished.string()},
                                          std::nullopt, std::nullopt, false, token, watch.handler(), {}, c.grace);
        });
        watch.wait();
        token->cancel();
        ASSERT_EQ(run.wait_for(hangGuard), std::future_status::ready);
        // The run still ends with the cancelled error, even though the child finished its work.
        expectCancelled([&] { run.get(); });
        // The run ends with the child, not before.
        EXPECT_TRUE(std::filesystem::exists(finished));
        // The clock starts before the child is started and the child sleeps 1000 ms, so the run
        // must take at least that long; 900 ms leaves some room for timer slack.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    }
}

TEST(QuilProcessRunner, AnAlreadyCancelledRunStartsNothing) {
    quiltest::TempDir dir;
    const std::vector<std::string> steps{"touch", (dir / "started").string()};
    const auto cancelled = std::make_shared<QuilProcessCancellation>();
    // Both kinds of prior cancellation are tried: a cancelled token and a stop token whose stop
    // was already requested.
    cancelled->cancel();
    expectCancelled([&] {
        QuilProcessRunner::run(testChild, steps, std::nullopt, std::nullopt, false, cancelled);
    });
    std::stop_source stopped;
    stopped.request_stop();
    expectCancelled([&] {
        QuilProcessRunner::run(testChild, steps, std::nullopt, std::nullopt, false, nullptr, nullptr,
                               stopped.get_token());
    });
    // Checked before anything else: even a missing executable is not looked at.
    expectCancelled([&] {
        // A missing executable would otherwise throw std::system_error with ENOENT, so getting the
        // cancelled error shows the cancel check comes first.
        QuilProcessRunner::run(dir / "missing", {}, std::nullopt, std::nullopt, false, cancelled);
    });
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST(QuilProcessRunner, ATokenOutlivesItsRunsAndStaysCancelled) {
    const auto token = std::make_shared<QuilProcessCancellation>();
    EXPECT_FALSE(token->isCancelled());
    const QuilProcessResult first = withinHangGuard([&] {
        // A token that is not cancelled has no effect on a run that completes normally.
        return QuilProcessRunner::run(testChild, {"print", "one"}, std::nullopt, std::nullopt, false, token);
    });
    EXPECT_EQ(first.stdoutString(), "one\n");
    // Cancelling twice is harmless, and the token stays cancelled for every run that uses it
    // afterwards.
    token->cancel(); // its child is gone: only the flag changes
    token->cancel();
    EXPECT_TRUE(token->isCancelled());
    expectCancelled([&] {
        QuilProcessRunner::run(testChild, {"print", "two"}, std::nullopt, std::nullopt, false, token);
    });
}

TEST(QuilProcessCancellation, AttachingToACancelledTokenTerminatesTheChildAtOnce) {
    // The runner attaches right after starting a child; a cancel that came in between the
    // runner's first check and the start must still stop it.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    quilkit::QuilFileDescriptor readEnd(ends[0]);
    quilkit::QuilFileDescriptor writeEnd(ends[1]);
    // Both of the child's output streams go to the pipe's write end; nothing here reads from the
    // pipe.
    const auto child = quilkit::QuilChildProcess::spawn({.executable = testChild,
                                                         .arguments = {"sleep", "60000"},
                                                         .workingDirectory = std::nullopt,
                                                         .environment = std::nullopt,
                                                         .stdoutFd = writeEnd.get(),
                                                         .stderrFd = writeEnd.get()});
    QuilProcessCancellation token;
    token.cancel();
    // Attaching to a token that is already cancelled must send the termination request at once,
    // with no later cancel() call.
    token.attach(child);
    EXPECT_TRUE(child->terminationRequested());
    pollfd exited{.fd = child->exitFd(), .events = POLLIN, .revents = 0};
    // exitFd becomes readable when the child exits; poll returning 1 within the hang guard
    // (converted to milliseconds) means it ended.
    ASSERT_EQ(poll(&exited, 1, static_cast<int>(std::chrono::milliseconds(hangGuard).count())), 1);
    // The child died from SIGTERM, reported as status 15 with bySignal set.
    EXPECT_EQ(child->reapIfExited(), (quilkit::QuilChildProcess::Termination{.status = SIGTERM, .bySignal = true}));
    EXPECT_FALSE(child->isRunning());
    // Once the child has been reaped, a new termination request must neither send a signal nor
    // fail.
    child->requestTermination(); // reaped: nothing is signalled, nothing fails
}

TEST(QuilProcessRunner, RunsInParallelNeverHoldEachOthersPipes) {
    // Short runs start over and over on four threads while long-lived children are started
    // beside them. A long child that inherited a short run's pipe, in the moment between the
    // pipe's creation and that run's own start, would keep the short run waiting for the long
    // child's end, long after its own child exited. Whether that moment was hit shows in what
    // each long child holds, not in how long the short runs took (a loaded machine makes them
    // slow anyway): its three standard streams and nothing else.
    constexpr int shortThreads = 4;
    constexpr int shortRunsPerThread = 40;
    constexpr int longRuns = 16;
    std::vector<std::future<int>> shortLoops;
    for (int t = 0; t < shortThreads; ++t) {
        // Each short thread returns how many of its 40 runs printed exactly their own word; the
        // comparison adds 0 or 1.
        shortLoops.push_back(std::async(std::launch::async, [t] {
            int matched = 0;
            for (int i = 0; i < shortRunsPerThread; ++i) {
                const std::string word = std::to_string(t) + "." + std::to_string(i);
                matched += QuilProcessRunner::run(testChild, {"print", word}).stdoutString() == word + "\n";
            }
            return matched;
        }));
    }
    std::vector<std::shared_ptr<QuilProcessCancellation>> tokens;
    // MarkerWatch is held through a pointer because its handler captures this; the pointer keeps
    // that address valid as the vector grows.
    std::vector<std::unique_ptr<MarkerWatch>> started;
    std::vector<std::future<QuilProcessResult>> longFutures;
    for (int i = 0; i < longRuns; ++i) {
        tokens.push_back(std::make_shared<QuilProcessCancellation>());
        started.push_back(std::make_unique<MarkerWatch>("\n"));
        // Each long run gets its own token and handler by value, since the lambda outlives this
        // loop's iteration.
        longFutures.push_back(std::async(std::launch::async, [token = tokens.back(), said = started.back()->handler()] {
            return QuilProcessRunner::run(testChild, {"pid", "sleep", "60000"}, std::nullopt, std::nullopt, false, token,
                                          said);
        }));
    }
    for (auto& loop : shortLoops) {
        // Each run within the hang guard, whatever the machine's load.
        ASSERT_EQ(loop.wait_for(hangGuard * shortRunsPerThread), std::future_status::ready);
        EXPECT_EQ(loop.get(), shortRunsPerThread);
    }
    for (const auto& watch : started) {
        const std::string line = watch->wait();
        ASSERT_TRUE(line.starts_with("pid ")) << line;
        // /proc/<pid>/fd lists every descriptor the long child holds; any entry other than 0, 1
        // and 2 would be a leaked pipe.
        const std::filesystem::path descriptors = "/proc/" + std::to_string(std::stoi(line.substr(4))) + "/fd";
        std::vector<std::string> held;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
            held.push_back(entry.path().filename().string());
        }
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, (std::vector<std::string>{"0", "1", "2"})) << descriptors;
    }
    for (int i = 0; i < longRuns; ++i) {
        // The long children only end when cancelled, and each of their runs must then throw the
        // cancelled error.
        tokens[static_cast<std::size_t>(i)]->cancel();
    }
    for (auto& run : longFutures) {
        ASSERT_EQ(run.wait_for(hangGuard), std::future_status::ready);
        expectCancelled([&] { run.get(); });
    }
}

TEST(QuilProcessRunner, ConcurrentRunsKeepTheirOwnOutput) {
    constexpr int runs = 4;
    std::vector<std::future<QuilProcessResult>> results;
    for (int i = 0; i < runs; ++i) {
        results.push_back(std::async(std::launch::async, [i] {
            // Four runs at once each write 50000 stdout bytes and a stderr line naming the run.
            return QuilProcessRunner::run(testChild, {"out", "50000", "eprint", "run " + std::to_string(i)});
        }));
    }
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(results[i].wait_for(hangGuard), std::future_status::ready);
        const QuilProcessResult result = results[i].get();
        // Each run keeps its own tail: pattern(17232, 50000), because 50000 - 32768 = 17232.
        EXPECT_EQ(text(result.stdout), pattern(50000 - 32768, 50000));
        EXPECT_EQ(result.stderrString(), "run " + std::to_string(i) + "\n");
    }
}

TEST(QuilProcessRunner, WaitsForPipesThatAGrandchildStillHolds) {
    // A grandchild writes "written late" after 300 ms, after the child has printed and exited. The
    // test needs that delay to fall within the time the runner keeps reading after the child
    // exits.
    const QuilProcessResult result = runChild({"grandchild", "300", "written late", "print", "child done"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.stdoutString().find("written late\n"), std::string::npos) << result.stdoutString();
}

TEST(QuilProcessRunner, AGrandchildHoldingThePipesIsNotWaitedForBeyondTheGrace) {
    MarkerWatch watch("\n");
    const auto started = std::chrono::steady_clock::now();
    // The grandchild would hold the pipes for 60 s while the child exits with 4 at once; its first
    // line is "grandchild <pid>".
    const QuilProcessResult result = runChild({"grandchild", "60000", "never read", "exit", "4"}, false, watch.handler());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The run has already returned here, so the promise is set and wait() returns at once.
    const std::string line = watch.wait();
    ASSERT_TRUE(line.starts_with("grandchild ")) << line;
    // substr(11) skips "grandchild ". The grandchild is killed so it does not outlive the test.
    kill(std::stoi(line.substr(11)), SIGKILL);
    // The child's own status, about exitDrainGrace after its exit, not after the grandchild's.
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_GE(elapsed, QuilProcessRunner::exitDrainGrace - 100ms);
    // 20 s is far below the grandchild's 60 s, so the run did not wait for the grandchild.
    EXPECT_LT(elapsed, 20s);
}

TEST(QuilProcessRunner, AFullCaptureKeepsTheFirstMegabytesAndSaysSo) {
    const std::size_t limit = QuilProcessRunner::fullStdoutLimit;
    // Unlike the tail capture, a full capture keeps the first fullStdoutLimit bytes and drops the
    // rest.
    const QuilProcessResult over = runChild({"out", std::to_string(limit + 100000)}, true);
    EXPECT_EQ(over.stdout.size(), limit);
    EXPECT_EQ(text(over.stdout), pattern(0, limit));
    EXPECT_TRUE(over.stdoutTruncated);
    // Exactly fullStdoutLimit bytes fill the capture but drop nothing, so stdoutTruncated stays
    // false.
    const QuilProcessResult exact = runChild({"out", std::to_string(limit)}, true);
    EXPECT_EQ(exact.stdout.size(), limit);
    EXPECT_FALSE(exact.stdoutTruncated);
}

TEST(QuilProcessRunner, CancelReachesWhatTheChildStartedInItsGroup) {
    const auto token = std::make_shared<QuilProcessCancellation>();
    MarkerWatch watch("\n");
    auto run = std::async(std::launch::async, [&] {
        return QuilProcessRunner::run(testChild, {"grandchild", "60000", "never read", "sleep", "60000"}, std::nullopt,
                                      std::nullopt, false, token, watch.handler());
    });
    const std::string line = watch.wait();
    ASSERT_TRUE(line.starts_with("grandchild ")) << line;
    const pid_t grandchild = std::stoi(line.substr(11));
    // The grandchild is in a process group other than the test's, so a group-wide SIGTERM cannot
    // reach the test program.
    EXPECT_NE(getpgid(grandchild), getpgrp()); // a group of its own, not ours
    token->cancel();
    ASSERT_EQ(run.wait_for(hangGuard), std::future_status::ready);
    expectCancelled([&] { run.get(); });
    // SIGTERM went to the whole group: the grandchild ends too (a zombie of an absent parent
    // counts as ended).
    const auto ended = [grandchild] {
        char state = 0;
        std::FILE* stat = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r");
        if (stat == nullptr) {
            return true;
        }
        // %*[^)] skips the command name inside the parentheses without storing it.
        std::fscanf(stat, "%*d (%*[^)]) %c", &state);
        std::fclose(stat);
        return state == 'Z';
    };
    EXPECT_TRUE(quiltest::eventually(ended, 10s));
    // Cleanup in case the grandchild is still alive.
    kill(grandchild, SIGKILL);
}

TEST(QuilProcessRunner, CancelEndsTheWaitForPipesAGrandchildHolds) {
    const auto token = std::make_shared<QuilProcessCancellation>();
    MarkerWatch watch("\n");
    auto run = std::async(std::launch::async, [&] {
        return QuilProcessRunner::run(testChild, {"grandchild", "60000", "never read"}, std::nullopt,
                                      std::nullopt, false, token, watch.handler());
    });
    const std::string line = watch.wait();
    ASSERT_TRUE(line.starts_with("grandchild ")) << line;
    const pid_t grandchild = std::stoi(line.substr(11));
    // With no grace given, the wait for pipes the grandchild holds must end through cancellation
    // alone.
    token->cancel();
    const auto status = run.wait_for(hangGuard);
    // The grandchild is killed before the assert, so a failed assert cannot leave it running.
    kill(grandchild, SIGKILL);
    ASSERT_EQ(status, std::future_status::ready);
    expectCancelled([&] { run.get(); });
}

TEST(QuilProcessRunner, TheChildStartsWithDefaultSignalsWhateverTheCallerBlocksOrIgnores) {
    // The child raises SIGTERM at itself: only a default, unblocked SIGTERM ends it with 15.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    // An ignored disposition and a blocked signal mask are normally kept across exec, so the
    // runner has to reset both for the child.
    sigaction(SIGTERM, &ignore, &saved);
    const QuilProcessResult result = withinHangGuard([] {
        // SIGTERM is blocked only on the thread that starts the run; that thread ends with the
        // async task.
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        // If SIGTERM were ignored or stayed blocked, raise would do nothing and the child would
        // exit with 3 instead.
        return QuilProcessRunner::run(testChild, {"raise", "15", "exit", "3"});
    });
    sigaction(SIGTERM, &saved, nullptr);
    EXPECT_EQ(result.exitCode, SIGTERM);
}

namespace {
// volatile std::sig_atomic_t is the type a signal handler may write to.
volatile std::sig_atomic_t handledUsr1 = 0;
}

TEST(QuilProcessRunner, OurSignalHandlersStillRunAfterAChildResetItsOwn) {
    // The child shares our memory until it runs the program and sets every signal back to its
    // default on the way: none of that may reach our own handlers.
    struct sigaction count {};
    struct sigaction saved {};
    // A lambda that captures nothing converts to the plain function pointer sa_handler expects.
    count.sa_handler = [](int) { handledUsr1 = handledUsr1 + 1; };
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &count, &saved), 0);
    handledUsr1 = 0;
    // Raising SIGUSR1 once after the run must call our handler exactly once, and the handler must
    // still be installed.
    EXPECT_EQ(runChild({"exit", "0"}).exitCode, 0);
    raise(SIGUSR1);
    struct sigaction current {};
    // This restores the previous handler and reads back the one that was installed, to check it is
    // still ours.
    sigaction(SIGUSR1, &saved, &current);
    EXPECT_EQ(handledUsr1, 1);
    EXPECT_EQ(current.sa_handler, count.sa_handler);
}

TEST(QuilProcessRunner, AThreadThatStartedAChildStillHandsItsWorkToTheThreadThatJoinsIt) {
    // Seen under the thread sanitizer: what a thread did before and after starting a child
    // reaches the thread that joins it. A start that left the sanitizer's runtime ignoring that
    // thread's locks and joins made the freeing below a race, and hid the thread's real races.
    auto written = std::make_unique<std::vector<int>>(64, 1);
    std::mutex lock;
    int counted = 0;
    std::thread worker([&] {
        (*written)[0] = 2;
        EXPECT_EQ(runChild({"exit", "0"}).exitCode, 0);
        written->push_back(3);
        std::lock_guard held(lock);
        ++counted;
    });
    worker.join();
    {
        std::lock_guard held(lock);
        EXPECT_EQ(counted, 1);
    }
    EXPECT_EQ(written->size(), 65U);
    EXPECT_EQ(written->front(), 2);
    written.reset();
}

TEST(QuilProcessRunner, AChildDiesWithTheProcessThatStartedItEvenWhenThatIsKilledOutright) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    // The forked process is the one that starts the long child and is then killed; "parent" holds
    // its pid in the test.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The process that is killed: it starts a long child and tells the test its pid.
        close(report[0]);
        // The output callback forwards the child's text to the test through the report pipe.
        QuilProcessRunner::run(testChild, {"pid", "sleep", "60000"}, std::nullopt, std::nullopt, false, nullptr,
                               [&](std::string_view text) {
                                   [[maybe_unused]] ssize_t n = write(report[1], text.data(), text.size());
                               });
        // _exit skips atexit handlers and stdio flushing, so the forked copy leaves nothing of the
        // test program's state behind.
        _exit(0);
    }
    close(report[1]);
    std::string line;
    char c = 0;
    // Reads one byte at a time up to the first newline, which holds "pid <n>".
    while (read(report[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(report[0]);
    ASSERT_TRUE(line.starts_with("pid ")) << line;
    const pid_t child = std::stoi(line.substr(4));
    // A pidfd becomes readable when the process exits, and it can be waited on by a process that
    // is not the parent.
    const int childFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(childFd, 0);

    kill(parent, SIGKILL);
    // The killed process is reaped, so it cannot linger as a zombie.
    waitpid(parent, nullptr, 0);
    pollfd exited{.fd = childFd, .events = POLLIN, .revents = 0};
    const int ready = poll(&exited, 1, 10000);
    close(childFd);
    if (ready != 1) {
        // If the child outlived its starter, it is killed here so it does not run on after the
        // test.
        kill(child, SIGKILL);
    }
    EXPECT_EQ(ready, 1) << "the child outlived the process that started it";
}

TEST(QuilChildProcess, NothingStartsOnceKillAllHasEndedTheChildren) {
    // killAll comes just before the process ends and its outputs are removed; a child started
    // after it would write one of them again (ffmpeg opens its output by name). It is for good,
    // so the case runs in a forked child of its own.
    quiltest::TempDir dir;
    const std::filesystem::path made = dir / "made";
    // killAll is for good, so it runs in a forked process of its own. Return codes: 0 means spawn
    // was refused with ECANCELED, 3 means the child started, 4 means any other error.
    const int status = quiltest::inChild([&] {
        quilkit::QuilChildProcess::killAll(0ms);
        // Both output streams go to /dev/null; the test looks only at whether the file was made.
        const quilkit::QuilFileDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
        try {
            const auto child = quilkit::QuilChildProcess::spawn({.executable = testChild,
                                                                 .arguments = {"touch", made.string()},
                                                                 .workingDirectory = std::nullopt,
                                                                 .environment = std::nullopt,
                                                                 .stdoutFd = null.get(),
                                                                 .stderrFd = null.get()});
            pollfd exited{.fd = child->exitFd(), .events = POLLIN, .revents = 0};
            poll(&exited, 1, static_cast<int>(std::chrono::milliseconds(hangGuard).count()));
            return 3;
        } catch (const std::system_error& error) {
            return error.code().value() == ECANCELED ? 0 : 4;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(made));
}

TEST(QuilUTF8, ABoundedPrefixNeverEndsInsideACharacter) {
    // "é" is two bytes, "€" three.
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC";
    // Trace: at limit 3 the third byte begins "é", so the prefix stops at 2. Limits 5 and 6 fall
    // inside "€", so the prefix stays at 4. At limit 7 and above, the whole 7 bytes fit.
    for (const auto& [limit, wanted] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7}, {100, 7}}) {
        EXPECT_EQ(quilkit::QuilUTF8::boundedPrefixLength(text, limit), wanted) << limit;
    }
}
