#include "QuilKit/System/Process/QuilProcessRunner.hpp"

#include <gtest/gtest.h>

// The command line converts with libvips and libav only; the image engines' drawing, raw and
// vision libraries must not be loaded each time it starts (its program, which the launcher runs).
TEST(QuilConvertCLILink, NeedsNoDrawingRawOrVisionLibrary) {
    const auto result = quilkit::QuilProcessRunner::run("/usr/bin/readelf", {"-d", QUIL_CLI_PROGRAM_PATH}, std::nullopt,
                                                        std::nullopt, true);
    ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    const std::string dynamic = result.stdoutString();
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos);
    EXPECT_NE(dynamic.find("libvips"), std::string::npos);
    for (const char* library : {"libcairo", "libpango", "libraw", "libopencv"}) {
        EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " in\n" << dynamic;
    }
}
