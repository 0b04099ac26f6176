#include "QuilKit/System/Process/QuilChildProcess.hpp"

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <dlfcn.h>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace quilkit {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

int sendSignal(int pidfd, int number) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0));
}

// Everything the new child needs, prepared by the parent: between the clone and the exec the
// child may only make system calls, on memory it shares with the suspended parent.
struct ChildSetup {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* workingDirectory; // null: the caller's
    int stdoutFd;
    int stderrFd;
    pid_t parent;
    int error = 0; // set by the child when it cannot exec; the parent reads it after the clone
};

// The child's side of the start, on its own stack and with every signal blocked: a handler of
// the parent must never run here, in memory the two share. It ends in execve or in exit_group(127)
// with the reason in setup->error.
//
// Every step is a bare system call, not the C library's wrapper: a sanitizer's runtime intercepts
// those wrappers (sigaction, open, dup2, _exit) and records what they do in its own tables, and
// here those tables are the parent's. The thread sanitizer's record of our signal handlers, for
// one, would be reset to the defaults the child sets, and the parent's handlers would stop running.
__attribute__((no_sanitize("address", "undefined", "thread"))) int childMain(void* argument) {
    auto* setup = static_cast<ChildSetup*>(argument);
    const auto fail = [setup](int error) {
        setup->error = error;
        syscall(SYS_exit_group, 127);
    };

    // The child dies with us when we are killed outright, instead of encoding on for nobody. The
    // signal follows the thread that started the child; that thread waits in run() until the
    // child has been reaped, so it outlives it. Had we died before this line, the child already
    // belongs to another parent and would never get the signal: it stops by itself.
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        fail(errno);
    }
    if (syscall(SYS_getppid) != setup->parent) {
        syscall(SYS_exit_group, 127);
    }
    // A group of its own, so that stopping it also stops what it starts and leaves behind.
    if (syscall(SYS_setpgid, 0, 0) != 0) {
        fail(errno);
    }

    // Copies above the standard three, so that the dup3 calls below cannot overwrite a source
    // descriptor that happens to be 0, 1 or 2 (a caller started with its standard streams closed),
    // nor be given a descriptor onto itself, which would leave it close-on-exec.
    const long out = syscall(SYS_fcntl, setup->stdoutFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const long err = syscall(SYS_fcntl, setup->stderrFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const long opened = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC);
    const long null = opened < 0 ? opened : syscall(SYS_fcntl, opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (out < 0 || err < 0 || null < 0) {
        fail(errno);
    }
    // dup3 without flags clears close-on-exec on the copy.
    if (syscall(SYS_dup3, null, STDIN_FILENO, 0) < 0 || syscall(SYS_dup3, out, STDOUT_FILENO, 0) < 0 ||
        syscall(SYS_dup3, err, STDERR_FILENO, 0) < 0) {
        fail(errno);
    }
    // Our own pipes are close-on-exec already; this also keeps descriptors that other code in the
    // program opened without that flag (another run's pipes among them) out of the child, where
    // they could hold a pipe open and stall that other run.
    if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) {
            syscall(SYS_close, fd);
        }
    }
    if (setup->workingDirectory && syscall(SYS_chdir, setup->workingDirectory) != 0) {
        fail(errno);
    }

    // Ignored signals and the calling thread's mask would otherwise carry over into the child: a
    // child that inherits an ignored or blocked SIGTERM could not be cancelled. The kernel's
    // sigaction record all zero is the default action with no flags and an empty mask, whatever
    // the architecture's layout of it.
    const unsigned long defaultAction[4] = {};
    const unsigned long noSignals = 0;
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            // The C library's own signals are changed here too, harmlessly: the program is replaced.
            syscall(SYS_rt_sigaction, number, defaultAction, nullptr, sizeof noSignals);
        }
    }
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof noSignals);

    syscall(SYS_execve, setup->program, setup->argv, setup->envp);
    fail(errno);
    return 127;
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// The C library's own clone. The thread sanitizer's runtime puts a clone of its own in front of
// it, which does its after-fork bookkeeping inside the new child; our child shares our memory and
// our thread's pointer to the runtime's state, so that bookkeeping lands on the starting thread:
// from then on the runtime ignored every lock, join and hand-off that thread made, and reported
// the memory it had used as raced when other threads freed it after joining it.
CloneFunction libcClone() {
    static const CloneFunction function = [] {
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        void* found = libc != nullptr ? dlsym(libc, "clone") : nullptr;
        return found != nullptr ? reinterpret_cast<CloneFunction>(found) : &::clone;
    }();
    return function;
}

// Reaps a child that is known to have exited or been killed.
void reapBlocking(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Every child object alive in this process. A child leaves the list before it is destroyed, and
// the list's lock is held while its members are signalled, so none is signalled once gone.
struct LiveChildren {
    std::mutex lock;
    std::vector<QuilChildProcess*> children;
    bool ending = false; // killAll was called: no child starts any more
};

LiveChildren& liveChildren() {
    static auto* live = new LiveChildren; // never destroyed: a child may end after static teardown
    return *live;
}

} // namespace

std::shared_ptr<QuilChildProcess> QuilChildProcess::spawn(const Launch& launch) {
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
    const std::string workingDirectory = launch.workingDirectory ? launch.workingDirectory->string() : std::string();

    // Created before the child so that failing to make it starts nothing.
    QuilFileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen()) {
        throwErrno(errno, "eventfd");
    }

    ChildSetup setup{
        .program = program.c_str(),
        .argv = argv.data(),
        .envp = childEnvironment,
        .workingDirectory = launch.workingDirectory ? workingDirectory.c_str() : nullptr,
        .stdoutFd = launch.stdoutFd,
        .stderrFd = launch.stderrFd,
        .parent = getpid(),
    };

    // posix_spawn cannot set the parent-death signal, so the child is started the way it starts
    // one: a clone that shares our memory and suspends this thread until the child has called
    // execve or exited (no copy of the address space, however large), on a stack of its own.
    constexpr std::size_t stackSize = 256 * 1024;
    void* stack = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        throwErrno(errno, "mmap");
    }
    // With every signal blocked no handler of ours can run in the child before it has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Held from before the child exists until it is listed: a stop of the whole job (Ctrl+Z)
    // that comes meanwhile waits for the listing instead of missing the new child.
    LiveChildren& live = liveChildren();
    std::unique_lock listing(live.lock);
    if (live.ending) {
        listing.unlock();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        munmap(stack, stackSize);
        throwErrno(ECANCELED, "cannot start " + program + ": the process is ending");
    }
    int pidfd = -1;
    const pid_t pid = libcClone()(childMain, static_cast<char*>(stack) + stackSize,
                                  CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &pidfd);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    munmap(stack, stackSize);

    if (pid < 0) {
        throwErrno(cloneError, "cannot start " + program);
    }
    // CLONE_PIDFD gives the descriptor with the child, close-on-exec, before anyone could reap it.
    QuilFileDescriptor pidDescriptor(pidfd);
    if (setup.error != 0) {
        listing.unlock();
        reapBlocking(pid);
        throwErrno(setup.error, "cannot start " + program);
    }
    std::shared_ptr<QuilChildProcess> child(new QuilChildProcess(pid, std::move(pidDescriptor), std::move(wake)));
    live.children.push_back(child.get());
    return child;
}

QuilChildProcess::QuilChildProcess(pid_t pid, QuilFileDescriptor pidfd, QuilFileDescriptor wake)
    : pid_(pid), pidfd_(std::move(pidfd)), wake_(std::move(wake)) {}

QuilChildProcess::~QuilChildProcess() {
    {
        LiveChildren& live = liveChildren();
        std::lock_guard guard(live.lock);
        std::erase(live.children, this);
    }
    if (!reaped_.load()) {
        signal(SIGKILL);
        siginfo_t info{};
        while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) < 0 && errno == EINTR) {
        }
    }
}

void QuilChildProcess::signal(int number) {
    // Held against reapIfExited: until the child is reaped its pid, which is also its process
    // group's id, cannot pass to another process or group, so the group signal reaches only
    // the child's own group. After reaping there is nothing left to signal.
    std::lock_guard guard(reapLock_);
    if (reaped_.load()) {
        return;
    }
    ::kill(-pid_, number);
    // A child that moved to another group still gets its own signal.
    if (::getpgid(pid_) != pid_) {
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

void QuilChildProcess::signalAll(int number) {
    LiveChildren& live = liveChildren();
    std::lock_guard guard(live.lock);
    for (QuilChildProcess* child : live.children) {
        child->signal(number);
    }
}

void QuilChildProcess::killAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    LiveChildren& live = liveChildren();
    std::lock_guard guard(live.lock);
    live.ending = true;
    for (QuilChildProcess* child : live.children) {
        child->signal(SIGKILL);
    }
    // The pidfd turns readable once the child has died; it is not reaped here, which leaves its
    // owner's run to do that as usual.
    for (QuilChildProcess* child : live.children) {
        if (child->reaped_.load()) {
            continue;
        }
        pollfd exited{.fd = child->pidfd_.get(), .events = POLLIN, .revents = 0};
        int ready = -1;
        while (ready < 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            ready = poll(&exited, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready < 0 && errno != EINTR) {
                break;
            }
        }
        if (ready == 0) {
            return; // out of time
        }
    }
}

std::optional<QuilChildProcess::Termination> QuilChildProcess::reapIfExited() {
    std::lock_guard guard(reapLock_);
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
    return Termination{.status = static_cast<std::int32_t>(info.si_status), .bySignal = info.si_code != CLD_EXITED};
}

} // namespace quilkit
