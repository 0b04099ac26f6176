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
// Only the C library is used here; where the program is looked for: QuilLibexecLauncher.hpp.
#include "QuilConvertApp/App/QuitSignalSet.hpp"

#include "QuilKit/System/Process/QuilLibexecLauncher.hpp"

#include <csignal>

namespace {

void blockQuitSignals(int, char**, char**) {
    const sigset_t signals = quilconvert::heldQuitSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

// Before the C library's own initialisers and main().
__attribute__((section(".preinit_array"), used)) void (*const earliest)(int, char**, char**) = blockQuitSignals;

} // namespace

int main(int, char** argv) {
    return quilkit::runProgramFromLibexec(argv, "QuilConvertApp",
                                          "QuilConvertApp: cannot find where it is installed.\n",
                                          "QuilConvertApp: cannot start its program (libexec/QuilConvertApp): ");
}
