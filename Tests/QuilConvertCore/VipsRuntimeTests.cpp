#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <vips/vips8>

using quilconvert::VipsRuntime;

extern "C" gboolean vips_vector_isenabled(void);

TEST(VipsRuntime, OpensOnlyTheLoadersOurFormatsNeed) {
    struct Case {
        const char* nickname;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{
             {"jpegload", true},     {"jpegload_source", true}, {"pngload", true},     {"heifload", true},
             {"tiffload", true},     {"gifload", true},         {"webpload", true},    {"jp2kload", true},
             {"magickload", true},   {"csvload", false},        {"matrixload", false}, {"svgload", false},
             {"pdfload", false},     {"vipsload", false},       {"ppmload", false},    {"openslideload", false},
             {"fitsload", false},    {"rawload", false},        {"nosuchload", false},
             {"VipsForeignLoadJpegFile", true}, {"VipsForeignLoadSvgFile", false},
         }) {
        SCOPED_TRACE(c.nickname);
        EXPECT_EQ(VipsRuntime::isLoaderAllowed(c.nickname), c.allowed);
    }
}

TEST(VipsRuntime, ABlockedFormatDisguisedAsJpegIsRefused) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "pixels.jpg", "P2\n2 2\n255\n0 255\n255 0\n");
    quiltest::writeFile(dir / "drawing.jpg",
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    VipsRuntime::ensureStarted();
    for (const char* name : {"pixels.jpg", "drawing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(vips::VImage::new_from_file((dir / name).c_str()).avg(), vips::VError);
    }
}

TEST(VipsRuntime, ImageMagickOnlyForBmpAndIcoSignatures) {
    EXPECT_TRUE(VipsRuntime::isMagickLoader("magickload"));
    EXPECT_TRUE(VipsRuntime::isMagickLoader("VipsForeignLoadMagickFile"));
    EXPECT_FALSE(VipsRuntime::isMagickLoader("jpegload"));
    struct Case {
        std::string header;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{
             {"BM\x36\x00", true},
             {std::string("\0\0\1\0\1\0", 6), true},
             {std::string("\0\0\2\0\1\0", 6), true},
             // an uncompressed Targa picture without a colour map
             {std::string("\0\0\2\0\0\0\0\0", 8), false},
             {std::string("\0\0\1\0", 4), false},
             {"%!PS-Adobe-3.0", false},
             {"<svg", false},
             {"B", false},
             {"", false},
         }) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(VipsRuntime::magickSignatureAllowed(c.header), c.allowed);
    }
}

TEST(VipsRuntime, SharesTheCoresBetweenParallelJobsAndGivesThemBack) {
    const int cores = VipsRuntime::coreCount();
    const int before = VipsRuntime::threadsPerJob();
    EXPECT_EQ(before, cores);
    {
        const VipsRuntime::ParallelJobs four(4);
        EXPECT_EQ(VipsRuntime::threadsPerJob(), std::max(1, cores / 4));
        {
            // Overlapping batches add up, and the later one ending first leaves the earlier's share.
            const VipsRuntime::ParallelJobs many(cores * 2);
            EXPECT_EQ(VipsRuntime::threadsPerJob(), 1);
        }
        EXPECT_EQ(VipsRuntime::threadsPerJob(), std::max(1, cores / 4));
    }
    EXPECT_EQ(VipsRuntime::threadsPerJob(), before);

    // Registrations ending out of order still come back to the whole machine.
    auto first = std::make_unique<VipsRuntime::ParallelJobs>(2);
    auto second = std::make_unique<VipsRuntime::ParallelJobs>(3);
    first.reset();
    EXPECT_EQ(VipsRuntime::threadsPerJob(), std::max(1, cores / 3));
    second.reset();
    EXPECT_EQ(VipsRuntime::threadsPerJob(), before);
}

// liborc frees the code of pipelines ending together on different threads without a lock: the app
// died of a double free with two thumbnails shrinking at once. Each shrink below, run with the
// vector path on, compiles and frees such code.
TEST(VipsRuntime, PipelinesEndingTogetherOnManyThreadsShareNoMachineCode) {
    VipsRuntime::ensureStarted();
    EXPECT_FALSE(vips_vector_isenabled());

    std::vector<std::thread> threads;
    std::vector<double> means(4, -1);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &means] {
            for (int i = 0; i < 10; ++i) {
                const vips::VImage grey = vips::VImage::black(180 + 7 * t, 120 + i) + 100;
                const vips::VImage picture = grey.bandjoin(grey).bandjoin(grey).cast(VIPS_FORMAT_UCHAR);
                means[t] = picture.resize(0.37 + 0.02 * i).avg();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const double mean : means) {
        EXPECT_NEAR(mean, 100, 1);
    }
}
