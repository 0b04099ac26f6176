#include "QuilConvertCLI/InterruptWatch.hpp"
#include "QuilConvertCLI/QuilConvertCLI.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"

#include <string>
#include <vector>

namespace {

// Runs before every other initialiser of the program and its libraries, so that no thread or
// child can exist yet: from here on an interrupting signal waits for the command's watch, however
// early it comes.
void blockInterrupts(int, char**, char**) { quilconvert::InterruptWatch::blockEarly(); }

__attribute__((section(".preinit_array"), used)) void (*const earliest)(int, char**, char**) = blockInterrupts;

} // namespace

int main(int argc, char** argv) {
    // libvips writes the environment as it starts: here, before any thread can read it.
    quilconvert::VipsRuntime::startBeforeThreads();
    const int status = quilconvert::QuilConvertCLI::main(std::vector<std::string>(argv + 1, argv + argc));
    // A stopped libheif call may still be running on its own thread; the program's static
    // objects must not be torn down under it.
    quilconvert::UnstoppableCall::endProcessIfAnyRuns(status);
    return status;
}
