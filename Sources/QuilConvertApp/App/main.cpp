#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"

int main(int argc, char** argv) {
    const int status = quilconvert::QuilConvertApp::main(argc, argv);
    // A cancelled libheif call may still be running on its own thread; the program's static
    // objects must not be torn down under it.
    quilconvert::UnstoppableCall::endProcessIfAnyRuns(status);
    return status;
}
