// An audit module for the dynamic loader (LD_AUDIT=<this library>), which holds a program while
// the loader has yet to map and relocate its libraries, before any code of the program runs: it
// writes one byte to the descriptor QUIL_LOADING_READY_FD names, then waits for one byte on the
// descriptor QUIL_LOADING_GO_FD names. A test sends the program its signal in between. Without
// those variables (or once either descriptor fails), it does nothing.

#include <cstdlib>
#include <link.h>
#include <unistd.h>

namespace {

int descriptor(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::atoi(value) : -1;
}

} // namespace

extern "C" unsigned int la_version(unsigned int version) {
    const int ready = descriptor("QUIL_LOADING_READY_FD");
    const int go = descriptor("QUIL_LOADING_GO_FD");
    char byte = 1;
    if (ready >= 0 && go >= 0 && write(ready, &byte, 1) == 1) {
        [[maybe_unused]] const ssize_t got = read(go, &byte, 1);
    }
    return version <= LAV_CURRENT ? version : LAV_CURRENT;
}
