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
// Only the C library is used here; where the program is looked for: QuilLibexecLauncher.hpp.
#include "QuilConvertCLI/WatchedSignals.hpp"

#include "QuilKit/System/Process/QuilLibexecLauncher.hpp"

#include <csignal>

namespace {

void blockInterrupts(int, char**, char**) {
    const sigset_t signals = quilconvert::watchedSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

// Before the C library's own initialisers and main().
__attribute__((section(".preinit_array"), used)) void (*const earliest)(int, char**, char**) = blockInterrupts;

} // namespace

int main(int, char** argv) {
    return quilkit::runProgramFromLibexec(argv, "quilconvert",
                                          "Error: quilconvert cannot find where it is installed.\n",
                                          "Error: quilconvert cannot start its program (libexec/quilconvert): ");
}
