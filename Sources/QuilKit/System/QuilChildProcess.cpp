#include "QuilKit/System/QuilChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;

namespace quilkit {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class SpawnFileActions {
public:
    SpawnFileActions() {
        if (int error = posix_spawn_file_actions_init(&actions_); error != 0) {
            throwErrno(error, "posix_spawn_file_actions_init");
        }
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (int error = posix_spawnattr_init(&attributes_); error != 0) {
            throwErrno(error, "posix_spawnattr_init");
        }
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

void check(int error, const char* what) {
    if (error != 0) {
        throwErrno(error, what);
    }
}

// Debian 12's <sys/pidfd.h> declares these without C linkage, so they are reached through
// syscall() directly.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int sendSignal(int pidfd, int number) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0));
}

// Reaps a child that is known to have exited or been killed.
void reapBlocking(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::shared_ptr<QuilChildProcess> QuilChildProcess::spawn(const Launch& launch) {
    SpawnFileActions actions;
    check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          "posix_spawn_file_actions_addopen");
    check(posix_spawn_file_actions_adddup2(actions.get(), launch.stdoutFd, STDOUT_FILENO),
          "posix_spawn_file_actions_adddup2");
    check(posix_spawn_file_actions_adddup2(actions.get(), launch.stderrFd, STDERR_FILENO),
          "posix_spawn_file_actions_adddup2");
    // Our own pipes are close-on-exec already; this also keeps descriptors that other code in the
    // program opened without that flag (another run's pipes among them) out of the child, where
    // they could hold a pipe open and stall that other run.
    check(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");
    if (launch.workingDirectory) {
        check(posix_spawn_file_actions_addchdir_np(actions.get(), launch.workingDirectory->c_str()),
              "posix_spawn_file_actions_addchdir_np");
    }

    // Ignored signals and the calling thread's mask would otherwise carry over into the child:
    // a child that inherits a blocked SIGTERM could not be cancelled.
    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    check(posix_spawnattr_setsigmask(attributes.get(), &none), "posix_spawnattr_setsigmask");
    check(posix_spawnattr_setsigdefault(attributes.get(), &all), "posix_spawnattr_setsigdefault");
    check(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "posix_spawnattr_setflags");

    std::vector<char*> argv;
    std::string program = launch.executable.string();
    std::vector<std::string> arguments = launch.arguments;
    argv.push_back(program.data());
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (launch.environment) {
        environment = *launch.environment;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    // Created before the child so that failing to make it starts nothing.
    QuilFileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen()) {
        throwErrno(errno, "eventfd");
    }

    pid_t pid = -1;
    if (int error = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                                childEnvironment);
        error != 0) {
        throwErrno(error, "cannot start " + program);
    }

    // The child cannot be reaped by anyone but us before this, so the pid still names it.
    QuilFileDescriptor pidfd(openPidfd(pid));
    if (!pidfd.isOpen()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        reapBlocking(pid);
        throwErrno(error, "pidfd_open");
    }
    return std::shared_ptr<QuilChildProcess>(new QuilChildProcess(pid, std::move(pidfd), std::move(wake)));
}

QuilChildProcess::QuilChildProcess(pid_t pid, QuilFileDescriptor pidfd, QuilFileDescriptor wake)
    : pid_(pid), pidfd_(std::move(pidfd)), wake_(std::move(wake)) {}

QuilChildProcess::~QuilChildProcess() {
    if (!reaped_.load()) {
        signal(SIGKILL);
        siginfo_t info{};
        while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) < 0 && errno == EINTR) {
        }
    }
}

void QuilChildProcess::signal(int number) {
    // After reaping the kernel answers ESRCH; there is nothing else to do about a child that is
    // already gone, so the result is not needed.
    if (!reaped_.load()) {
        sendSignal(pidfd_.get(), number);
    }
}

void QuilChildProcess::requestTermination() {
    terminationRequested_.store(true);
    signal(SIGTERM);
    const std::uint64_t one = 1;
    // A full counter already wakes the owner, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = write(wake_.get(), &one, sizeof one);
}

void QuilChildProcess::kill() { signal(SIGKILL); }

std::optional<std::int32_t> QuilChildProcess::reapIfExited() {
    if (reaped_.load()) {
        return std::nullopt;
    }
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) < 0) {
        if (errno != EINTR) {
            throwErrno(errno, "cannot read the exit status of process " + std::to_string(pid_));
        }
    }
    if (info.si_pid == 0) {
        return std::nullopt;
    }
    reaped_.store(true);
    // For CLD_KILLED and CLD_DUMPED si_status holds the signal's number, for CLD_EXITED the code.
    return static_cast<std::int32_t>(info.si_status);
}

} // namespace quilkit
