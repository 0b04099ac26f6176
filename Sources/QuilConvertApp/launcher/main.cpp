// The `QuilConvertApp` a user starts: blocks the app's quit signals, then runs the app's program
// in its place (same process, same arguments and environment).
//
// The app links about two hundred libraries, and the dynamic loader maps and relocates them, and
// runs their initialisers, before any code of the app runs: a quarter of a second on an idle
// machine, well over a second on a busy one. A SIGTERM in that time (a session ending, a script
// stopping the app it just started) took the signal's default action: the app died with status
// 143 instead of quitting. This launcher is linked statically and needs no loader: it blocks the
// signals within microseconds of its start, the mask and any signal waiting in it outlive the
// exec, and the app takes that signal as soon as it can quit, as if it had come later.
//
// Only the C library is used here; the program is looked for at
// <this program's folder>/../libexec/QuilConvertApp (an installed tree) and then
// <this program's folder>/libexec/QuilConvertApp (the build tree).
#include "QuilConvertApp/App/QuitSignalSet.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

void blockQuitSignals(int, char**, char**) {
    const sigset_t signals = quilconvert::heldQuitSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

// Before the C library's own initialisers and main().
__attribute__((section(".preinit_array"), used)) void (*const earliest)(int, char**, char**) = blockQuitSignals;

void say(const char* text) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

} // namespace

int main(int, char** argv) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        say("QuilConvertApp: cannot find where it is installed.\n");
        return 127;
    }
    self[length] = '\0';
    char* slash = std::strrchr(self, '/');
    *slash = '\0';
    int failure = ENOENT;
    for (const char* relative : {"/../libexec/QuilConvertApp", "/libexec/QuilConvertApp"}) {
        char program[PATH_MAX];
        if (std::strlen(self) + std::strlen(relative) >= sizeof program) {
            continue;
        }
        std::strcpy(program, self);
        std::strcat(program, relative);
        execv(program, argv);
        // A missing candidate leaves the next one to try; any other failure is the one to tell.
        if (errno != ENOENT) {
            failure = errno;
        }
    }
    say("QuilConvertApp: cannot start its program (libexec/QuilConvertApp): ");
    say(std::strerror(failure));
    say(".\n");
    return failure == ENOENT ? 127 : 126;
}
