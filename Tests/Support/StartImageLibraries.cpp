// Linked into the test programs that decode pictures (not part of QuilTestSupport): their main()
// starts libvips before any test or thread runs, as the app's and the command line's main() do,
// and lets the library calls a stopped test left running end before the process does.

#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"

#include <chrono>

namespace quiltest {

void startImageLibraries() { quilconvert::VipsRuntime::startBeforeThreads(); }

void endImageLibraryCalls(int status) {
    // Exit would tear the libraries' static state down under a libheif or x265 call still running.
    // Past the wait, the process ends at once rather than crash on its way out.
    if (!quilconvert::UnstoppableCall::waitUntilNoneRuns(std::chrono::minutes(5))) {
        quilconvert::UnstoppableCall::endProcessIfAnyRuns(status);
    }
}

} // namespace quiltest
