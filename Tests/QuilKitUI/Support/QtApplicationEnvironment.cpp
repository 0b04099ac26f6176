// Every widget test needs one QApplication, made before the first test and destroyed after the
// last; CTest runs this program on the offscreen platform.

#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

class QtApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "QuilKitUITests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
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
