#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <dlfcn.h>
#include <memory>
#include <thread>
#include <vector>

#include <orc/orc.h>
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

// liborc 0.4.33 hands out and takes back the memory of its compiled loops without a lock: the app
// died of a double free with two thumbnails shrinking at once. With the compiled paths on, every
// 8-bit shrink below compiles a loop when its pipeline is built and frees it when it ends.
TEST(VipsRuntime, PipelinesEndingTogetherOnManyThreadsShareNoMachineCode) {
    VipsRuntime::ensureStarted();
    EXPECT_TRUE(vips_vector_isenabled());

    std::vector<std::thread> threads;
    std::vector<double> worst(8, 100);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &worst] {
            const vips::VImage grey = (vips::VImage::black(4 + t, 40) + 100).cast(VIPS_FORMAT_UCHAR).copy_memory();
            for (int i = 0; i < 150; ++i) {
                const double mean = grey.reducev(1.1 + 0.1 * ((i + t) % 30)).avg();
                if (std::abs(mean - 100) > std::abs(worst[t] - 100)) {
                    worst[t] = mean;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const double mean : worst) {
        EXPECT_NEAR(mean, 100, 1);
    }
}

// The same storm without libvips' overhead between the calls, so that it fails at once without
// the lock: liborc's compile and free reached the way libvips reaches them (by name, through the
// dynamic linker), on eight threads. Each loop adds its own constant, so a loop that was handed a
// piece of memory another thread's loop was being written into gives the wrong bytes.
TEST(VipsRuntime, LoopsCompiledAndFreedOnManyThreadsEachRunTheirOwnCode) {
    VipsRuntime::ensureStarted();
    using Compile = OrcCompileResult (*)(OrcProgram*);
    using Free = void (*)(OrcProgram*);
    const auto compile = reinterpret_cast<Compile>(dlsym(RTLD_DEFAULT, "orc_program_compile"));
    const auto free = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "orc_program_free"));
    ASSERT_NE(compile, nullptr);
    ASSERT_NE(free, nullptr);

    std::atomic<int> compiled{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([=, &compiled, &wrong] {
            std::array<std::uint8_t, 64> source{};
            std::array<std::uint8_t, 64> result{};
            for (std::size_t k = 0; k < source.size(); ++k) {
                source[k] = static_cast<std::uint8_t>(k);
            }
            for (int i = 0; i < 1500; ++i) {
                const int constant = (t * 13 + i) % 100;
                OrcProgram* program = orc_program_new();
                orc_program_add_destination(program, 1, "d1");
                orc_program_add_source(program, 1, "s1");
                orc_program_add_constant(program, 1, constant, "c1");
                orc_program_append_str(program, "addusb", "d1", "s1", "c1");
                if (ORC_COMPILE_RESULT_IS_SUCCESSFUL(compile(program))) {
                    ++compiled;
                }
                OrcExecutor* executor = orc_executor_new(program);
                orc_executor_set_n(executor, static_cast<int>(source.size()));
                orc_executor_set_array_str(executor, "s1", source.data());
                orc_executor_set_array_str(executor, "d1", result.data());
                orc_executor_run(executor);
                orc_executor_free(executor);
                for (std::size_t k = 0; k < result.size(); ++k) {
                    if (result[k] != k + constant) {
                        ++wrong;
                        break;
                    }
                }
                free(program);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(compiled.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}
