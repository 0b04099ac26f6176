// Every widget test needs one QApplication, made before the first test and destroyed after the
// last. CTest runs the widget programs on the offscreen platform and the X11 program under
// xvfb-run on xcb; each program built with this file gets the application below, drawing as our
// programs draw (style and font settings; colours stay each test's own).

#include "QuilKit/Design/QuilApplicationLook.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

// The application's name (argv[0]); a program may give its own with a compile definition.
#ifndef QUIL_QT_TEST_PROGRAM_NAME
#define QUIL_QT_TEST_PROGRAM_NAME "QuilKitUITests"
#endif

namespace {

class QtApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = QUIL_QT_TEST_PROGRAM_NAME;
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        quilkit::QuilApplicationLook::install(*application_);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

// Registered at start-up; GoogleTest owns it and calls SetUp inside RUN_ALL_TESTS, so listing the
// tests (CTest's discovery) never opens a platform.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
