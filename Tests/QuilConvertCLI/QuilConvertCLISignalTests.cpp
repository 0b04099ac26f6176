// The built quilconvert program under the signals a shell user sends: signals a shell ignored
// for it, each interrupting signal, a second Ctrl+C, a decoder that cannot be stopped, Ctrl+Z
// and `fg` at a terminal, and the private folders a killed run left behind.

#include "QuilConvertCLI/CLIRun.hpp"
#include "QuilConvertCLI/QuilConvertCLI.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clitest::errObject;
using clitest::errorLine;
using quilconvert::QuilConvertCLI;

namespace {

using Clock = std::chrono::steady_clock;

// Only there so that a run that never ends fails the test instead of stalling the suite.
constexpr auto hangGuard = 60s;

struct Launch {
    std::vector<std::string> arguments;
    fs::path logs;                                    // stdout.txt and stderr.txt go here
    std::vector<int> ignored = {};                    // ignored when it starts, as a shell does
    std::map<std::string, std::string> environment = {}; // set on top of ours
};

struct Job {
    pid_t pid = -1;
    fs::path out;
    fs::path err;
};

Job start(const Launch& launch) {
    Job job{.pid = -1, .out = launch.logs / "stdout.txt", .err = launch.logs / "stderr.txt"};
    std::vector<std::string> argv{QUIL_CLI_PATH};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> arguments;
    for (std::string& argument : argv) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!launch.environment.contains(text.substr(0, text.find('=')))) {
            variables.push_back(text);
        }
    }
    for (const auto& [name, value] : launch.environment) {
        variables.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const int out = open(job.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(job.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    job.pid = fork();
    if (job.pid == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int signal : launch.ignored) {
            sigaction(signal, &ignore, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(arguments[0], arguments.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(err);
    return job;
}

// The exit status, 128 + the signal for one that died of a signal; absent while it runs after
// `limit`.
std::optional<int> exitWithin(pid_t pid, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

int waitForExit(pid_t pid) {
    if (const auto status = exitWithin(pid, hangGuard)) {
        return *status;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

template <typename Condition>
bool eventually(Condition ready) {
    const auto deadline = Clock::now() + hangGuard;
    while (Clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> hiddenFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : namesIn(folder)) {
        if (quilconvert::TemporaryOutputFile::isTemporaryName(name)) {
            names.push_back(name);
        }
    }
    return names;
}

// The children of `pid` named `name`, read from /proc.
std::vector<pid_t> childrenNamed(pid_t pid, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator task(fs::path("/proc") / std::to_string(pid) / "task", error), end;
         !error && task != end; task.increment(error)) {
        std::ifstream children(task->path() / "children");
        pid_t child = 0;
        while (children >> child) {
            std::ifstream comm(fs::path("/proc") / std::to_string(child) / "comm");
            std::string command;
            std::getline(comm, command);
            if (command == name) {
                found.push_back(child);
            }
        }
    }
    return found;
}

// The state letter of a process ('R', 'S', 'T' when stopped, ...); 0 once it is gone.
char stateOf(pid_t pid) {
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

std::string interrupted(int signal) { return QuilConvertCLI::interruptedMessage(signal); }

// A clip whose conversion to WebM (VP9) lasts seconds, so that it is still under way when the
// signals come.
fs::path makeSlowClip(const fs::path& path) {
    return quiltest::makeClip(path, {.seconds = 20, .width = 640, .height = 360, .fps = 25});
}

const std::string earlierOutput = "an earlier output\n";

} // namespace

TEST(QuilConvertSignals, ASignalIgnoredAtStartStaysIgnoredWhileTheOthersStillEndTheRun) {
    quiltest::TempDir dir;
    const fs::path clip = makeSlowClip(dir / "clip.mp4");
    const fs::path output = dir / "out.webm";
    struct Case {
        std::vector<int> ignored; // sent first, and must change nothing
        int ending;               // then ends the run
    };
    // nohup; a script's background job (SIGINT and SIGQUIT); a service manager's SIGTERM.
    for (const Case& c : std::vector<Case>{{{SIGHUP}, SIGINT}, {{SIGINT, SIGQUIT}, SIGTERM}, {{SIGTERM}, SIGHUP}}) {
        SCOPED_TRACE("ended by " + interrupted(c.ending));
        quiltest::writeFile(output, earlierOutput);
        const Job job = start({.arguments = {"convert", clip.string(), "--to", "webm", "--out", output.string()},
                               .logs = dir.path(),
                               .ignored = c.ignored});
        ASSERT_TRUE(eventually([&] { return !hiddenFiles(dir.path()).empty() && !childrenNamed(job.pid, "ffmpeg").empty(); }));
        for (const int signal : c.ignored) {
            kill(job.pid, signal);
        }
        // The watch ends an interrupted run within half a second; this one goes on.
        EXPECT_EQ(exitWithin(job.pid, 1s), std::nullopt) << quiltest::readFile(job.err);
        EXPECT_FALSE(childrenNamed(job.pid, "ffmpeg").empty());
        kill(job.pid, c.ending);
        EXPECT_EQ(waitForExit(job.pid), 128 + c.ending);
        EXPECT_EQ(quiltest::readFile(job.err), errorLine(interrupted(c.ending)));
        EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(quiltest::readFile(output), earlierOutput);
    }
}

TEST(QuilConvertSignals, EachSignalEndsTheRunWithItsStatusItsLineAndNothingLeft) {
    quiltest::TempDir dir;
    const fs::path clip = makeSlowClip(dir / "clip.mp4");
    const fs::path photo = quiltest::makeImage(dir / "photo.jpg", {.width = 6000, .height = 4000});
    const fs::path temporary = dir / "tmp";
    const fs::path logs = dir / "logs";
    fs::create_directories(temporary);
    fs::create_directories(logs);
    struct Case {
        fs::path source;
        std::string target;
    };
    // ffmpeg encoding a clip, and ffmpeg fed a picture through a private folder in TMPDIR.
    for (const Case& c : std::vector<Case>{{clip, "webm"}, {photo, "webp"}}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            {
                const bool json = signal == SIGTERM || signal == SIGQUIT;
                SCOPED_TRACE(c.target + ", " + interrupted(signal) + (json ? " (json)" : ""));
                const fs::path output = dir / ("out." + c.target);
                quiltest::writeFile(output, earlierOutput);
                std::vector<std::string> arguments{"convert", c.source.string(), "--to", c.target, "--out",
                                                   output.string()};
                if (json) {
                    arguments.push_back("--json");
                }
                const Job job = start({.arguments = arguments,
                                       .logs = logs,
                                       .environment = {{"TMPDIR", temporary.string()}}});
                ASSERT_TRUE(eventually([&] { return !childrenNamed(job.pid, "ffmpeg").empty(); }));
                kill(job.pid, signal);
                EXPECT_EQ(waitForExit(job.pid), 128 + signal);
                if (json) {
                    EXPECT_EQ(quiltest::readFile(job.out), errObject(interrupted(signal)));
                    EXPECT_EQ(quiltest::readFile(job.err), "");
                } else {
                    EXPECT_EQ(quiltest::readFile(job.out), "");
                    EXPECT_EQ(quiltest::readFile(job.err), errorLine(interrupted(signal)));
                }
                EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
                EXPECT_EQ(namesIn(temporary), std::vector<std::string>{});
                EXPECT_EQ(quiltest::readFile(output), earlierOutput);
                fs::remove_all(temporary);
                fs::create_directories(temporary);
            }
        }
    }
}

TEST(QuilConvertSignals, AnInterruptedRunLeavesADecoderThatCannotStopBehind) {
    // libheif decodes a picture in one call that nothing can end early: some seconds for 24 MP.
    quiltest::TempDir dir;
    const fs::path photo = quiltest::makeImage(dir / "photo.heic", {.width = 6000, .height = 4000});
    const fs::path output = dir / "out.jpg";
    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    const std::vector<std::string> arguments{"convert", photo.string(), "--to", "jpg", "--out", output.string()};

    // How long the decode takes here and now: the yardstick for "without waiting for it".
    const auto begun = Clock::now();
    const Job whole = start({.arguments = arguments, .logs = logs});
    ASSERT_EQ(waitForExit(whole.pid), 0) << quiltest::readFile(whole.err);
    const auto uninterrupted = Clock::now() - begun;
    fs::remove(output);

    for (const int presses : {1, 2}) {
        SCOPED_TRACE(std::to_string(presses) + " Ctrl+C");
        const Job job = start({.arguments = arguments, .logs = logs});
        // The hidden output exists from the moment the write, and with it the decode, begins.
        ASSERT_TRUE(eventually([&] { return !hiddenFiles(dir.path()).empty(); }));
        const auto sent = Clock::now();
        kill(job.pid, SIGINT);
        if (presses == 2) {
            std::this_thread::sleep_for(50ms);
            kill(job.pid, SIGINT);
        }
        EXPECT_EQ(waitForExit(job.pid), 130);
        const auto took = Clock::now() - sent;
        // Half a second is the aim; the decode alone takes several times that, whatever the load.
        EXPECT_LT(took, uninterrupted / 2) << "waited for the decoder: "
                                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                           << " ms of a "
                                           << std::chrono::duration_cast<std::chrono::milliseconds>(uninterrupted).count()
                                           << " ms run";
        EXPECT_EQ(quiltest::readFile(job.err), errorLine(interrupted(SIGINT)));
        EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(output));
    }
}

namespace {

// An interactive shell with job control on a pseudo-terminal of its own, as a user has it.
class TerminalShell {
public:
    TerminalShell() {
        std::vector<std::string> argv{"/bin/bash", "--norc", "--noprofile", "-i"};
        std::vector<char*> pointers;
        for (std::string& argument : argv) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
    }
    ~TerminalShell() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Types `text` at the terminal.
    void type(const std::string& text) const {
        [[maybe_unused]] const ssize_t written = write(master_, text.data(), text.size());
    }

    // Reads what the terminal shows until it holds `wanted`; false after the hang guard.
    bool waitFor(const std::string& wanted) {
        const auto deadline = Clock::now() + hangGuard;
        while (screen_.find(wanted) == std::string::npos && Clock::now() < deadline) {
            pollfd readable{.fd = master_, .events = POLLIN, .revents = 0};
            if (poll(&readable, 1, 50) == 1) {
                char buffer[4096];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                screen_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return screen_.find(wanted) != std::string::npos;
    }
    const std::string& screen() const { return screen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

} // namespace

TEST(QuilConvertSignals, CtrlZStopsFFmpegTooAndFgResumesBoth) {
    quiltest::TempDir dir;
    const fs::path clip = quiltest::makeClip(dir / "clip.mp4", {.seconds = 6, .width = 640, .height = 360, .fps = 25});
    const fs::path output = dir / "out.webm";
    TerminalShell shell;
    ASSERT_TRUE(shell.started());
    // The quotes keep the typed line, which the terminal echoes, from reading as the answer.
    shell.type("stty -echo; echo RE''ADY\n");
    ASSERT_TRUE(shell.waitFor("READY")) << shell.screen();
    // A line of its own: in a list, the shell would go on with the next command once this stops.
    shell.type(std::string("'") + QUIL_CLI_PATH + "' convert '" + clip.string() + "' --to webm --out '" +
               output.string() + "'\n");

    pid_t converter = -1;
    std::vector<pid_t> ffmpeg;
    ASSERT_TRUE(eventually([&] {
        const auto found = childrenNamed(shell.pid(), "quilconvert");
        converter = found.empty() ? -1 : found.front();
        ffmpeg = converter < 0 ? std::vector<pid_t>{} : childrenNamed(converter, "ffmpeg");
        return !ffmpeg.empty();
    })) << shell.screen();

    shell.type("\x1a"); // Ctrl+Z
    EXPECT_TRUE(eventually([&] { return stateOf(converter) == 'T'; }))
        << "quilconvert did not stop: " << stateOf(converter) << "\n" << shell.screen();
    EXPECT_TRUE(eventually([&] { return stateOf(ffmpeg.front()) == 'T'; })) << "ffmpeg went on encoding";
    // Stopped, it stays stopped: nothing writes on meanwhile.
    const auto sizeNow = [&] {
        const auto hidden = hiddenFiles(dir.path());
        std::error_code error;
        return hidden.empty() ? std::uintmax_t{0} : fs::file_size(dir / hidden.front(), error);
    };
    const std::uintmax_t stoppedAt = sizeNow();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stateOf(ffmpeg.front()), 'T');
    EXPECT_EQ(sizeNow(), stoppedAt);

    shell.type("fg\n");
    EXPECT_TRUE(eventually([&] { return stateOf(ffmpeg.front()) != 'T'; })) << "ffmpeg was not resumed";
    shell.type("echo \"END\"\"ED $?\"\n"); // read once fg has given the terminal back: the job's status
    ASSERT_TRUE(shell.waitFor("ENDED ")) << shell.screen();
    EXPECT_TRUE(shell.waitFor("ENDED 0")) << shell.screen();
    EXPECT_GT(quiltest::readFile(output).size(), 0u);
    EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
}

TEST(QuilConvertSignals, PrivateFoldersAKilledRunLeftAreRemovedAtStartAndNothingElse) {
    quiltest::TempDir dir;
    const fs::path temporary = dir / "tmp";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(temporary);
    fs::create_directories(elsewhere / "kept");
    const fs::path photo = quiltest::makeImage(dir / "photo.png");
    const auto daysAgo = [](const fs::path& path, int days) {
        const timespec when{.tv_sec = time(nullptr) - days * 86400 - 60, .tv_nsec = 0};
        const timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // A folder as a run leaves it: a pipe or a picture inside, dated when it was last written.
    const auto leftFolder = [&](const std::string& name, int days) {
        const fs::path folder = temporary / name;
        fs::create_directories(folder);
        quiltest::writeFile(folder / "picture.rgb", "pixels");
        daysAgo(folder / "picture.rgb", days);
        daysAgo(folder, days);
        return folder;
    };
    struct Case {
        std::string name;
        bool removed;
    };
    std::vector<Case> cases{{"quilconvert-a1B2c3", true}, {"quilconvert-Zz9Yy8", true}};
    leftFolder("quilconvert-a1B2c3", 2);
    leftFolder("quilconvert-Zz9Yy8", 30);
    // Fresh: a run may be using it.
    cases.push_back({"quilconvert-Fresh1", false});
    leftFolder("quilconvert-Fresh1", 0);
    // Old itself, but something in it was written just now.
    cases.push_back({"quilconvert-Busy01", false});
    const fs::path busy = leftFolder("quilconvert-Busy01", 2);
    quiltest::writeFile(busy / "now.rgb", "pixels");
    daysAgo(busy, 2);
    // Not our naming.
    for (const std::string name : {"quilconvert-abc", "quilconvert-abcdefg", "quilconvert-ab.d_f", "other-a1B2c3"}) {
        cases.push_back({name, false});
        leftFolder(name, 2);
    }
    // A link named like ours, to an old folder elsewhere: neither is touched.
    cases.push_back({"quilconvert-Link01", false});
    fs::create_directory_symlink(elsewhere / "kept", temporary / "quilconvert-Link01");
    daysAgo(elsewhere / "kept", 2);
    daysAgo(temporary / "quilconvert-Link01", 2);
    // A plain file named like ours.
    cases.push_back({"quilconvert-File01", false});
    quiltest::writeFile(temporary / "quilconvert-File01", "a file");
    daysAgo(temporary / "quilconvert-File01", 2);
    // Someone else's.
    if (geteuid() == 0) {
        cases.push_back({"quilconvert-Other1", false});
        const fs::path other = leftFolder("quilconvert-Other1", 2);
        ASSERT_EQ(lchown(other.c_str(), 65534, 65534), 0);
        daysAgo(other, 2);
    }

    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    const Job job = start({.arguments = {"inspect", photo.string()},
                           .logs = logs,
                           .environment = {{"TMPDIR", temporary.string()}}});
    ASSERT_EQ(waitForExit(job.pid), 0) << quiltest::readFile(job.err);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        EXPECT_EQ(!fs::exists(fs::symlink_status(temporary / c.name, error)), c.removed);
    }
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
}
