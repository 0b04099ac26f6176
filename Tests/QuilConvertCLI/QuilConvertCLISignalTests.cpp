// The built quilconvert program under the signals a shell user sends: signals a shell ignored
// for it, each interrupting signal, a second Ctrl+C, a decoder that cannot be stopped, Ctrl+Z
// and `fg` at a terminal, and the private folders a killed run left behind.

#include "QuilConvertCLI/CLIRun.hpp"
#include "QuilConvertCLI/QuilConvertCLI.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "Support/ChildProcesses.hpp"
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clitest::errObject;
using clitest::errorLine;
using clitest::startCLI;
using quilconvert::QuilConvertCLI;
using quiltest::Background;
using quiltest::childrenNamed;
using quiltest::exitWithin;
using quiltest::hiddenFiles;
using quiltest::pollUntil;
using quiltest::waitForExit;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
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
        const Background job = startCLI({.arguments = {"convert", clip.string(), "--to", "webm", "--out", output.string()},
                                         .logs = dir.path(),
                                         .ignored = c.ignored});
        ASSERT_TRUE(pollUntil([&] { return !hiddenFiles(dir.path()).empty() && !childrenNamed(job.pid, "ffmpeg").empty(); }));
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
                const Background job = startCLI({.arguments = arguments,
                                                 .logs = logs,
                                                 .environment = {{"TMPDIR", temporary.string()}}});
                ASSERT_TRUE(pollUntil([&] { return !childrenNamed(job.pid, "ffmpeg").empty(); }));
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

// A Ctrl+C at once, while the dynamic loader still maps the program's libraries: before any code
// of the program has run, the signal's default action once ended the run without its line. The
// loader is held there (Helpers/quil_loading_pause.cpp) until the signal was sent.
TEST(QuilConvertSignals, ASignalWhileTheProgramsLibrariesLoadEndsTheRunAsALaterOneDoes) {
    quiltest::TempDir dir;
    const fs::path photo = quiltest::makeImage(dir / "photo.png", {.width = 64, .height = 48});
    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    // With an audit module loaded, the loader places the thread-local data of the program's
    // libraries in the spare static TLS it keeps for later ones; the thread sanitizer's runtime
    // alone takes three quarters of a megabyte of it, far more than the default, and the sanitizer
    // builds' program would not start at all. Harmless elsewhere.
    const std::string spareStaticTls = "glibc.rtld.optional_static_tls=" + std::to_string(4 << 20);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(interrupted(signal));
        const fs::path output = dir / "out.jpg";
        quiltest::writeFile(output, earlierOutput);
        // One socket both ways rather than two pipes: a program that ended before it read its
        // go-ahead then fails the test with its own words instead of ending the test by SIGPIPE.
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const Background job = startCLI({.arguments = {"convert", photo.string(), "--to", "jpg", "--out", output.string()},
                                         .logs = logs,
                                         .environment = {{"LD_AUDIT", QUIL_LOADING_PAUSE_PATH},
                                                         {"QUIL_LOADING_READY_FD", std::to_string(ends[1])},
                                                         {"QUIL_LOADING_GO_FD", std::to_string(ends[1])},
                                                         {"GLIBC_TUNABLES", spareStaticTls}}});
        close(ends[1]);
        pollfd loading{.fd = ends[0], .events = POLLIN, .revents = 0};
        const bool held = poll(&loading, 1, int(std::chrono::milliseconds(quiltest::hangGuard).count())) == 1;
        char byte = 0;
        const bool said = held && read(ends[0], &byte, 1) == 1;
        kill(job.pid, signal);
        [[maybe_unused]] const ssize_t sent = send(ends[0], &byte, 1, MSG_NOSIGNAL);
        close(ends[0]);
        const int status = waitForExit(job.pid);
        ASSERT_TRUE(said) << "the loader never reached the audit module: " << quiltest::readFile(job.err);
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(quiltest::readFile(job.err), errorLine(interrupted(signal)));
        EXPECT_EQ(hiddenFiles(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(quiltest::readFile(output), earlierOutput);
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
    const Background whole = startCLI({.arguments = arguments, .logs = logs});
    ASSERT_EQ(waitForExit(whole.pid), 0) << quiltest::readFile(whole.err);
    const auto uninterrupted = Clock::now() - begun;
    fs::remove(output);

    for (const int presses : {1, 2}) {
        SCOPED_TRACE(std::to_string(presses) + " Ctrl+C");
        const Background job = startCLI({.arguments = arguments, .logs = logs});
        // The hidden output exists from the moment the write, and with it the decode, begins.
        ASSERT_TRUE(pollUntil([&] { return !hiddenFiles(dir.path()).empty(); }));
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
        const auto deadline = Clock::now() + quiltest::hangGuard;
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
    ASSERT_TRUE(pollUntil([&] {
        const auto found = childrenNamed(shell.pid(), "quilconvert");
        converter = found.empty() ? -1 : found.front();
        ffmpeg = converter < 0 ? std::vector<pid_t>{} : childrenNamed(converter, "ffmpeg");
        return !ffmpeg.empty();
    })) << shell.screen();

    shell.type("\x1a"); // Ctrl+Z
    EXPECT_TRUE(pollUntil([&] { return stateOf(converter) == 'T'; }))
        << "quilconvert did not stop: " << stateOf(converter) << "\n" << shell.screen();
    EXPECT_TRUE(pollUntil([&] { return stateOf(ffmpeg.front()) == 'T'; })) << "ffmpeg went on encoding";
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
    EXPECT_TRUE(pollUntil([&] { return stateOf(ffmpeg.front()) != 'T'; })) << "ffmpeg was not resumed";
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
    const Background job = startCLI({.arguments = {"inspect", photo.string()},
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
