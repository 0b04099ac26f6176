#pragma once

// Child processes of a test: a piece of the test run in a forked child of its own (for what
// belongs to the whole process: signal masks and dispositions, state locked for good), and a
// program started in the background while the test watches it, signals it and reads what it
// left behind.

#include "Support/TimeSlack.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quiltest {

// Only there so that a child that never ends fails the test instead of stalling the suite; a
// sanitizer build's children run several times slower and get longer.
inline constexpr std::chrono::seconds hangGuard{60 * timeSlack};

// Runs `body` in a forked child, which ends with what `body` returns (or calls _exit itself),
// and answers its exit status; -1 when it died of a signal.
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

// How a program is started in the background.
struct Launch {
    std::vector<std::string> arguments;                  // after the program itself
    std::filesystem::path logs;                          // stdout.txt and stderr.txt go here
    std::vector<int> ignored = {};                       // ignored when it starts, as a shell does
    std::map<std::string, std::string> environment = {}; // set on top of the test's own
    // In a process group of its own, as a shell starts a job; its pid is then the group's number.
    bool ownProcessGroup = false;
};

// A program running in the background, its output going to files.
struct Background {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;
};

// Starts `program` with no signal blocked. The caller waits for it (waitForExit).
Background startInBackground(const std::filesystem::path& program, const Launch& launch);

// The exit status, 128 + the signal for one that died of a signal; absent while it still runs
// after `limit`.
std::optional<int> exitWithin(pid_t pid, std::chrono::steady_clock::duration limit);

// The exit status as exitWithin gives it; -1 after the hang guard, when the process is killed.
int waitForExit(pid_t pid);

// Polls `ready` every 5 ms, often enough to catch a child's passing states, until it holds;
// false after the hang guard.
bool pollUntil(const std::function<bool()>& ready);

// The children of `pid` named `name`, read from /proc.
std::vector<pid_t> childrenNamed(pid_t pid, const std::string& name);

// The names of the hidden outputs (TemporaryOutputFile) in `folder`, sorted.
std::vector<std::string> hiddenFiles(const std::filesystem::path& folder);

} // namespace quiltest
