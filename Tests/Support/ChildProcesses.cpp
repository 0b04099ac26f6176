/*
 * Starts programs in the background and watches them. startInBackground forks and execs with the
 * chosen arguments, environment, ignored signals and process group, sending output to two log
 * files. exitWithin, waitForExit and pollUntil then wait with a deadline, which is hangGuard for
 * the last two. childrenNamed and hiddenFiles read what a program has running in /proc or has left
 * in a folder. A started job must be reaped with exitWithin or waitForExit.
 */
#include "Support/ChildProcesses.hpp"

#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>

extern char** environ;

namespace quiltest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Background startInBackground(const fs::path& program, const Launch& launch) {
    Background job{.pid = -1, .out = launch.logs / "stdout.txt", .err = launch.logs / "stderr.txt"};
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> arguments;
    for (std::string& argument : argv) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    std::vector<std::string> variables;
    // An inherited variable is dropped when launch.environment names it, and its new value is
    // appended below. The name is the text before the first '=', so "LANG=C" goes when the launch
    // sets LANG.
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
    // O_CLOEXEC keeps these descriptors out of the program. The copies that dup2 makes on 1 and 2
    // do not carry the flag, so the program still writes there.
    const int out = open(job.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(job.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    job.pid = fork();
    if (job.pid == 0) {
        if (launch.ownProcessGroup) {
            setpgid(0, 0);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int signal : launch.ignored) {
            sigaction(signal, &ignore, nullptr);
        }
        // An exec keeps the blocked signal set, so the child clears the one it inherited through
        // the fork.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(arguments[0], arguments.data(), envp.data());
        // Reached only when execve fails. execve searches no PATH, so `program` must be a path to
        // the file.
        _exit(127);
    }
    if (launch.ownProcessGroup) {
        // The parent makes it a group leader too, so that a signal sent the moment fork returns
        // already finds the group.
        setpgid(job.pid, job.pid);
    }
    close(out);
    close(err);
    return job;
}

std::optional<int> exitWithin(pid_t pid, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    // The do-while checks at least once, so a zero limit still makes one non-blocking reap.
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A killed child answers 128 plus its signal: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

int waitForExit(pid_t pid) {
    if (const auto status = exitWithin(pid, hangGuard)) {
        return *status;
    }
    // The kill is followed by a blocking waitpid, so no zombie is left after the hang guard.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool pollUntil(const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + hangGuard;
    while (Clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<pid_t> childrenNamed(pid_t pid, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    // Each thread of `pid` lists its own children under task/<tid>/children, so every thread is
    // read. A process or folder that cannot be read ends the loop with what was found, without
    // throwing.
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

std::vector<std::string> hiddenFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (quilconvert::TemporaryOutputFile::isTemporaryName(name)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quiltest
