// Linked into the test programs that decode pictures (not part of QuilTestSupport): their main()
// starts libvips before any test or thread runs, as the app's and the command line's main() do.

#include "QuilConvertCore/Utilities/VipsRuntime.hpp"

namespace quiltest {

void startImageLibraries() { quilconvert::VipsRuntime::startBeforeThreads(); }

} // namespace quiltest
