#pragma once

// For the two static launchers (the command line's and the app's), which run before any library
// is loaded: the C library alone, no exceptions, no allocation.

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace quilkit {

inline void sayOnStandardError(const char* text) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

// Runs the program `name` in this process's place (same arguments and environment), looked for at
// <this program's folder>/../libexec/<name> (an installed tree) and then
// <this program's folder>/libexec/<name> (the build tree). Returns only where neither could be
// run, after `cannotLocate` or `cannotStart` and the reason on standard error, with the status to
// end with: 127 where there was nothing to run, 126 where it could not be run.
inline int runProgramFromLibexec(char** argv, const char* name, const char* cannotLocate, const char* cannotStart) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        sayOnStandardError(cannotLocate);
        return 127;
    }
    self[length] = '\0';
    *std::strrchr(self, '/') = '\0';
    int failure = ENOENT;
    for (const char* relative : {"/../libexec/", "/libexec/"}) {
        char program[PATH_MAX];
        if (std::strlen(self) + std::strlen(relative) + std::strlen(name) >= sizeof program) {
            continue;
        }
        std::strcpy(program, self);
        std::strcat(program, relative);
        std::strcat(program, name);
        execv(program, argv);
        // A missing candidate leaves the next one to try; any other failure is the one to tell.
        if (errno != ENOENT) {
            failure = errno;
        }
    }
    sayOnStandardError(cannotStart);
    sayOnStandardError(std::strerror(failure));
    sayOnStandardError(".\n");
    return failure == ENOENT ? 127 : 126;
}

} // namespace quilkit
