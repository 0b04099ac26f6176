// A conversion that cannot have the memory it needs: the address-space limit that makes this
// process short of memory, and GLib ending it when an allocation fails (in a forked child).

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/AddressSpaceCap.hpp"
#include "Support/ChildProcesses.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using quilconvert::ConversionOptions;
using quilconvert::MemoryRoom;
using quilconvert::NativeAVEngine;
using quilconvert::NativeImageEngine;
using quilconvert::TargetFormat;
using quiltest::AddressSpaceCap;
using quiltest::inChild;

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

} // namespace

TEST(MemoryRoom, APictureThatCannotFitIsRefusedInWordsAndLeavesNothing) {
    quiltest::TempDir dir;
    const vips::VImage noise = vips::VImage::gaussnoise(2000, 2000).cast(VIPS_FORMAT_UCHAR).bandjoin_const({128, 64});
    noise.webpsave((dir / "noise.webp").c_str());
    noise.pngsave((dir / "noise.png").c_str(), vips::VImage::option()->set("compression", 1));
    struct Case {
        std::string source;
        TargetFormat target;
        // beside the working room, 40 MB: a WebP's decoder and a GIF's encoder each hold these
        // 4 MP several times over; PNG's decoder and JPEG's encoder stream rows
        bool fits;
    };
    for (const Case& c : std::vector<Case>{{"noise.webp", TargetFormat::gif, false},
                                           {"noise.webp", TargetFormat::png, false},
                                           {"noise.png", TargetFormat::gif, false},
                                           {"noise.png", TargetFormat::jpg, true}}) {
        SCOPED_TRACE(c.source + " to " + c.target.rawValue());
        const fs::path out = dir / "out" / ("picture." + c.target.fileExtension());
        fs::create_directories(out.parent_path());
        std::optional<ConversionError> refusal;
        {
            // the refusal comes before anything large is asked for; a picture that fits streams
            const AddressSpaceCap cap(MemoryRoom::workingRoom + (40ull << 20));
            ASSERT_TRUE(cap.applied());
            ASSERT_TRUE(MemoryRoom::left());
            EXPECT_LE(*MemoryRoom::left(), MemoryRoom::workingRoom + (40ull << 20));
            try {
                NativeImageEngine().convert(dir / c.source, out,
                                            ConversionOptions{.targetFormat = c.target,
                                                              .quality = 0.9,
                                                              .stripMetadata = true,
                                                              .audioBitrateKbps = 128,
                                                              .gifFPS = 12,
                                                              .overwriteExisting = false});
            } catch (const ConversionError& error) {
                refusal = error;
            }
        }
        if (c.fits) {
            EXPECT_FALSE(refusal) << refusal->what();
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->kind(), ConversionError::Kind::notEnoughMemory) << refusal->what();
            EXPECT_NE(std::string(refusal->what()).find(c.source + ": converting its 2000 x 2000 px picture"),
                      std::string::npos)
                << refusal->what();
        }
        EXPECT_EQ(fs::exists(out), c.fits);
        fs::remove(out);
        EXPECT_TRUE(namesIn(out.parent_path()).empty()) << "left behind: " << namesIn(out.parent_path()).front();
    }
}

// Two conversions at once, each of which fits alone and both of which together do not: the
// second waits until the first gives its share back, whether it ended, failed or was cancelled,
// instead of both going ahead and GLib ending the process.
TEST(MemoryRoom, ConversionsAtOnceShareOneBudget) {
    constexpr std::uint64_t share = 200ull << 20;
    std::optional<MemoryRoom::Reservation> first;
    std::optional<std::jthread> second;
    std::atomic<bool> secondHolds = false;
    std::optional<ConversionError> tooLarge;
    bool cancelled = false;
    {
        const AddressSpaceCap cap(MemoryRoom::workingRoom + (300ull << 20));
        ASSERT_TRUE(cap.applied());
        first.emplace(MemoryRoom::reserve(share, "first.webp", "converting it"));
        EXPECT_EQ(first->bytes(), share);
        EXPECT_EQ(MemoryRoom::reserved(), share);
        // More than the room with nothing else held is refused at once: nothing will free room.
        first.reset();
        try {
            (void)MemoryRoom::reserve(400ull << 20, "huge.webp", "converting it");
        } catch (const ConversionError& error) {
            tooLarge = error;
        }
        ASSERT_TRUE(tooLarge);
        EXPECT_EQ(tooLarge->kind(), ConversionError::Kind::notEnoughMemory);
        EXPECT_EQ(std::string(tooLarge->what()).rfind("Not enough memory: huge.webp: converting it needs about 400 MB", 0),
                  0u)
            << tooLarge->what();
        first.emplace(MemoryRoom::reserve(share, "first.webp", "converting it"));

        // A conversion cancelled while it waits stops waiting.
        std::stop_source stop;
        std::jthread waiting([&] {
            try {
                (void)MemoryRoom::reserve(share, "cancelled.webp", "converting it", stop.get_token());
            } catch (const quilkit::CancellationError&) {
                cancelled = true;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
        waiting.join();
        EXPECT_TRUE(cancelled);

        second.emplace([&] {
            const MemoryRoom::Reservation held = MemoryRoom::reserve(share, "second.webp", "converting it");
            secondHolds = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(secondHolds) << "both shares were handed out at once";
        first.reset();
        second.reset(); // joins: the second goes ahead once the first's share is back
    }
    EXPECT_TRUE(secondHolds);
    EXPECT_EQ(MemoryRoom::reserved(), 0u);
    // Without a bound nothing is held back, however large.
    const int status = inChild([] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &limit) != 0 || MemoryRoom::left()) return 9; // a system that commits strictly
        const MemoryRoom::Reservation huge = MemoryRoom::reserve(1ull << 50, "huge.webp", "converting it");
        return huge.bytes() == 0 && MemoryRoom::reserved() == 0 ? 0 : 1;
    });
    EXPECT_TRUE(status == 0 || status == 9) << status;
}

TEST(MemoryRoom, NothingBoundsAProcessWithoutALimit) {
    const int status = inChild([] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 9;
        std::ifstream mode("/proc/sys/vm/overcommit_memory");
        int overcommit = 0;
        mode >> overcommit;
        // a system that commits strictly bounds every process
        return MemoryRoom::left().has_value() == (overcommit == 2) ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(MemoryRoom, AnAllocationGLibCannotHaveRemovesTheOutputsBeingWrittenBeforeTheEnd) {
    quiltest::TempDir dir;
    const fs::path words = dir / "words.txt";
    fs::create_directories(dir / "out");
    const int status = inChild([&] {
        quilconvert::VipsRuntime::ensureStarted();
        static fs::path wordsFile;
        wordsFile = words;
        MemoryRoom::cleanUpOnFailedAllocation([](std::string_view description) {
            std::ofstream(wordsFile) << description;
            _exit(7);
        });
        quilconvert::TemporaryOutputFile output(dir / "out" / "picture.gif");
        // more than any allocator hands out: GLib ends the process
        volatile gsize huge = G_MAXSSIZE;
        g_free(g_malloc(huge));
        return 0;
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(quiltest::readFile(words).rfind("Not enough memory: ", 0), 0u) << quiltest::readFile(words);
    EXPECT_TRUE(namesIn(dir / "out").empty()) << "left behind: " << namesIn(dir / "out").front();
}

// A video converted under an address-space limit anywhere from far too small to ample: each run
// (in a child of its own) converts, or is refused as not enough memory and leaves nothing. x264
// that cannot allocate, and the GIF writer's threads whose stacks cannot be mapped, said other
// things ("Cannot attach video writer input.", "Resource temporarily unavailable").
TEST(MemoryRoom, AVideoUnderAnyMemoryBoundConvertsOrIsRefusedAsNotEnoughMemory) {
    quiltest::TempDir dir;
    const fs::path clip = quiltest::makeClip(dir / "clip.mp4", {.seconds = 0.4, .width = 640, .height = 360});
    for (const TargetFormat target : {TargetFormat::mp4H264, TargetFormat::gif}) {
        SCOPED_TRACE(target.rawValue());
        const fs::path out = dir / "out" / ("clip." + target.fileExtension());
        fs::create_directories(out.parent_path());
        const fs::path words = dir / "words.txt";
        int converted = 0, refused = 0;
        // Tight limits closely, then one with room for what the conversion sets aside.
        std::vector<std::uint64_t> extras;
        for (std::uint64_t extra = 16 << 20; extra <= (512ull << 20); extra += 32 << 20) extras.push_back(extra);
        extras.push_back(MemoryRoom::workingRoom + (1ull << 30) +
                         NativeAVEngine::memoryNeeded(target, nullptr, 640 * 360, std::thread::hardware_concurrency()));
        for (const std::uint64_t extra : extras) {
            const int status = inChild([&] {
                const AddressSpaceCap cap(extra);
                if (!cap.applied()) return 9;
                try {
                    NativeAVEngine().convert(clip, out,
                                             ConversionOptions{.targetFormat = target,
                                                               .quality = 0.5,
                                                               .stripMetadata = true,
                                                               .audioBitrateKbps = 128,
                                                               .gifFPS = 10,
                                                               .overwriteExisting = true});
                } catch (const ConversionError& error) {
                    std::ofstream(words) << error.what();
                    return error.kind() == ConversionError::Kind::notEnoughMemory ? 1 : 2;
                } catch (const std::exception& error) {
                    std::ofstream(words) << error.what();
                    return 3;
                }
                return 0;
            });
            SCOPED_TRACE(std::to_string(extra >> 20) + " MB beside what the test maps");
            ASSERT_NE(status, 9);
            EXPECT_TRUE(status == 0 || status == 1) << status << ": " << quiltest::readFile(words);
            converted += status == 0;
            refused += status == 1;
            if (status != 0) {
                EXPECT_TRUE(namesIn(out.parent_path()).empty())
                    << "left behind: " << namesIn(out.parent_path()).front();
            }
            fs::remove(out);
        }
        // the limits tried reach both sides
        EXPECT_GT(converted, 0);
        EXPECT_GT(refused, 0);
    }
}

// A video's share was measured as all that its conversion maps: under a bound that holds the
// share and a little more it converts. libvips' working room for pictures, kept beside the share
// too, refused a 1080p clip under 2 GB that needed 1.6 GB and converted in 1.9 GB.
TEST(MemoryRoom, AVideoConvertsUnderABoundThatHoldsItsShare) {
    quiltest::TempDir dir;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 720}, {1920, 1080}}) {
        const std::string name = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(name);
        const fs::path clip =
            quiltest::makeClip(dir / (name + ".mp4"), {.seconds = 0.2, .width = width, .height = height, .fps = 30});
        const fs::path out = dir / "out" / (name + ".mp4");
        fs::create_directories(out.parent_path());
        const fs::path words = dir / "words.txt";
        // the share less the decoder's (which needs the stream), then room for that and for what
        // opening the clip maps
        const std::uint64_t bound =
            NativeAVEngine::memoryNeeded(TargetFormat::mp4H264, nullptr, std::uint64_t(width) * std::uint64_t(height),
                                         std::thread::hardware_concurrency()) +
            (384ull << 20);
        const int status = inChild([&] {
            const AddressSpaceCap cap(bound);
            if (!cap.applied()) return 9;
            try {
                NativeAVEngine().convert(clip, out,
                                         ConversionOptions{.targetFormat = TargetFormat::mp4H264,
                                                           .quality = 0.5,
                                                           .stripMetadata = true,
                                                           .audioBitrateKbps = 128,
                                                           .gifFPS = 10,
                                                           .overwriteExisting = true});
            } catch (const std::exception& error) {
                std::ofstream(words) << error.what();
                return 1;
            }
            return 0;
        });
        ASSERT_NE(status, 9);
        EXPECT_EQ(status, 0) << quiltest::readFile(words);
        EXPECT_GT(quiltest::probeMedia(out).durationSeconds, 0.1);
    }
}

// A video or sound conversion holds its share of the memory left while it runs, under a bound a
// healthy clip fits in, and gives it back however it ends; without a bound it holds nothing.
TEST(MemoryRoom, AVideoOrSoundConversionHoldsItsShareWhileItRunsAndGivesItBack) {
    quiltest::TempDir dir;
    const fs::path clip = quiltest::makeClip(dir / "clip.mp4", {.seconds = 0.6, .width = 320, .height = 240});
    struct Case {
        TargetFormat target;
        bool bounded;
        bool cancelled;
    };
    for (const Case& c : std::vector<Case>{{TargetFormat::mp4H264, true, false},
                                           {TargetFormat::gif, true, false},
                                           {TargetFormat::m4aAAC, true, false},
                                           {TargetFormat::mp4H264, true, true},
                                           {TargetFormat::mp4H264, false, false}}) {
        SCOPED_TRACE(c.target.rawValue() + (c.bounded ? ", bounded" : ", unbounded") +
                     (c.cancelled ? ", cancelled" : ""));
        const fs::path out = dir / "out" / ("clip." + c.target.fileExtension());
        fs::create_directories(out.parent_path());
        // all but the decoder's share
        const std::uint64_t need = NativeAVEngine::memoryNeeded(
            c.target, nullptr, c.target == TargetFormat::m4aAAC ? 0 : 320 * 240, std::thread::hardware_concurrency());
        const int status = inChild([&] {
            // a bound well above what the conversion sets aside, as a user's limit would be
            std::optional<AddressSpaceCap> cap;
            if (c.bounded) {
                cap.emplace(MemoryRoom::workingRoom + need + (1ull << 30));
                if (!cap->applied()) return 9;
            } else {
                rlimit limit{};
                getrlimit(RLIMIT_AS, &limit);
                limit.rlim_cur = RLIM_INFINITY;
                if (setrlimit(RLIMIT_AS, &limit) != 0 || MemoryRoom::left()) return 9; // a system that commits strictly
            }
            std::stop_source stop;
            std::uint64_t heldWhileRunning = 0;
            try {
                NativeAVEngine().convert(clip, out,
                                         ConversionOptions{.targetFormat = c.target,
                                                           .quality = 0.5,
                                                           .stripMetadata = true,
                                                           .audioBitrateKbps = 128,
                                                           .gifFPS = 10,
                                                           .overwriteExisting = true},
                                         [&](double) {
                                             heldWhileRunning = std::max(heldWhileRunning, MemoryRoom::reserved());
                                             if (c.cancelled) stop.request_stop();
                                         },
                                         stop.get_token());
                if (c.cancelled) return 3;
            } catch (const ConversionError& error) {
                if (!c.cancelled || error.kind() != ConversionError::Kind::cancelled) return 4;
            } catch (const quilkit::CancellationError&) {
                if (!c.cancelled) return 4;
            }
            if (MemoryRoom::reserved() != 0) return 5;
            // the decoder's share, which needs the stream, comes on top of the rest
            if (c.bounded ? heldWhileRunning < need : heldWhileRunning != 0) return 6;
            return 0;
        });
        if (status == 9 && !c.bounded) continue;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fs::exists(out), !c.cancelled);
        fs::remove(out);
    }
}
