// The `quilconvert` a user runs: blocks the signals the command's interrupt watch takes, then
// runs the command line's program in its place (same process, same arguments and environment).
//
// The program links a hundred and seventy libraries, and the dynamic loader maps and relocates
// them before any code of the program runs: a quarter of a second, more on a busy machine. A
// Ctrl+C in that time took the signal's default action, so the run ended without its
// "Interrupted" line. This launcher is linked statically and needs no loader: it blocks the
// signals within microseconds of its start, the mask and any signal waiting in it outlive the
// exec, and the program's watch then takes that signal as if it had come later.
//
// Only the C library is used here; the program is looked for at
// <this program's folder>/../libexec/quilconvert (an installed tree) and then
// <this program's folder>/libexec/quilconvert (the build tree).
#include "QuilConvertCLI/WatchedSignals.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

void blockInterrupts(int, char**, char**) {
    const sigset_t signals = quilconvert::watchedSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

// Before the C library's own initialisers and main().
__attribute__((section(".preinit_array"), used)) void (*const earliest)(int, char**, char**) = blockInterrupts;

void say(const char* text) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

} // namespace

int main(int, char** argv) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        say("Error: quilconvert cannot find where it is installed.\n");
        return 127;
    }
    self[length] = '\0';
    char* slash = std::strrchr(self, '/');
    *slash = '\0';
    int failure = ENOENT;
    for (const char* relative : {"/../libexec/quilconvert", "/libexec/quilconvert"}) {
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
    say("Error: quilconvert cannot start its program (libexec/quilconvert): ");
    say(std::strerror(failure));
    say(".\n");
    return failure == ENOENT ? 127 : 126;
}
