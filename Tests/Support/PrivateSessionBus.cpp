/*
 * Runs a dbus-daemon of the test process's own and points DBUS_SESSION_BUS_ADDRESS at it.
 * Bus::start writes a bus config into the sandbox, spawns the daemon and reads the address it
 * prints through a pipe. It launches only once: the first outcome, success or failure, is cached
 * and returned to every later caller. A gtest environment registered at static initialisation
 * stops the daemon after the last test. The privatebus helpers are the process plumbing this uses.
 */
#include "Support/PrivateSessionBus.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quiltest {
namespace privatebus {

Pipe::Pipe() {
    // O_CLOEXEC keeps both ends out of every child spawned meanwhile; spawn clears it only on the
    // one descriptor a child must keep.
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
}
Pipe::~Pipe() { closeRead(); closeWrite(); }
// Resetting to -1 makes each close idempotent, so an early close followed by the destructor never
// closes a descriptor twice.
void Pipe::closeRead() { if (fds_[0] >= 0) { ::close(fds_[0]); fds_[0] = -1; } }
void Pipe::closeWrite() { if (fds_[1] >= 0) { ::close(fds_[1]); fds_[1] = -1; } }

// Spawns `arguments` with `stdinFd` as standard input (else /dev/null) and standard output
// discarded; `inheritedFd` stays open in the child. Returns the child's pid.
pid_t spawn(const std::vector<std::string>& arguments, int stdinFd, int inheritedFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Clearing FD_CLOEXEC in this process lets the child spawned next inherit the descriptor; the
    // pipe's owner still closes its own copy here.
    if (inheritedFd >= 0) {
        ::fcntl(inheritedFd, F_SETFD, 0);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child gets this process's current environment; posix_spawnp returns its error number
    // instead of setting errno, hence strerror(status).
    const int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(status));
    }
    return pid;
}

bool hasExited(pid_t pid) {
    int status = 0;
    // WNOHANG returns at once: true only when the child has ended and this call reaped it; a
    // running child, or an error, gives false.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        // Retries only when a signal interrupted the wait, so the child is reaped before pid is
        // cleared and a second stop does nothing.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

} // namespace privatebus

namespace {

using namespace privatebus;

class Bus {
public:
    std::string start() {
        // started_ is set before launching, so a failed launch is never retried; each caller gets
        // the same message, empty on success.
        if (started_) {
            return failure_;
        }
        started_ = true;
        try {
            launch();
        } catch (const std::exception& error) {
            failure_ = error.what();
            // A daemon that started but printed no address is stopped rather than left running.
            shutDown();
        }
        return failure_;
    }

    void shutDown() { stop(pid_); }

private:
    void launch() {
        const auto folder = sandboxRoot() / "session-bus";
        std::filesystem::create_directories(folder);
        // No <servicedir>: nothing may be activated behind our back, in particular not a second,
        // locked keyring daemon that would ask for a password.
        writeFile(folder / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>session</type>\n"
                  "  <listen>unix:dir=" + folder.string() + "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");

        Pipe address;
        // --print-address=<fd> makes the daemon write its address to that descriptor number, which
        // spawn keeps open in the child.
        pid_ = spawn({"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(), "--nofork",
                         "--print-address=" + std::to_string(address.write())},
                        -1, address.write());
        // Closing this process's write end lets read hit end-of-file if the daemon exits without
        // printing, instead of blocking.
        address.closeWrite();
        std::string line;
        char c = 0;
        // Reads one byte at a time up to the first newline, which is dropped, so the variable
        // holds just the address.
        while (::read(address.read(), &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        if (line.empty()) {
            throw std::runtime_error("dbus-daemon printed no address");
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    }

    bool started_ = false;
    std::string failure_;
    pid_t pid_ = -1;
};

Bus& bus() {
    static Bus instance;
    return instance;
}

// Stops the daemon inside RUN_ALL_TESTS, before main() removes the sandbox it listens in.
class BusEnvironment : public ::testing::Environment {
public:
    void TearDown() override { bus().shutDown(); }
};

// gtest takes ownership of the environment and calls its TearDown once after all tests; the
// variable only forces registration during static initialisation.
[[maybe_unused]] ::testing::Environment* const registeredEnvironment =
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);

} // namespace

std::string PrivateSessionBus::start() { return bus().start(); }

} // namespace quiltest
