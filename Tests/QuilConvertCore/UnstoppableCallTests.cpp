// Stops that reach a library call which cannot be interrupted: the call is left to end on its own
// thread while the stop is answered at once, holding what it uses (the memory reserved for its
// picture among it) until it really ends.

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/AddressSpaceCap.hpp"
#include "Support/ChildProcesses.hpp"
#include "Support/MediaConversion.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/StderrCapture.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vips/vips8>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quilconvert::ConversionOptions;
using quilconvert::MemoryRoom;
using quilconvert::TargetFormat;
using quilconvert::UnstoppableCall;
using Clock = std::chrono::steady_clock;

namespace {

long long milliseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// A conversion as asked for with metadata stripped: only the target and the largest side vary here.
ConversionOptions strippedOptions(TargetFormat target, std::optional<int> maxDimension = std::nullopt) {
    return ConversionOptions{.targetFormat = target,
                             .quality = 0.9,
                             .maxDimension = maxDimension,
                             .stripMetadata = true,
                             .audioBitrateKbps = 128,
                             .gifFPS = 12,
                             .overwriteExisting = false};
}

// A call let go that has run this long is the long one; a conversion's short calls (a header's
// reading, a thumbnail's opening) end in milliseconds.
constexpr auto underWay = 200ms;

// Requests `stop` once a call let go has been running for `underWay` without a break, and notes
// the moment; gives up when `returned` is set first. The stop then lands inside the one long call,
// never before it or inside a short one: what is checked after it is what that call holds.
struct StopDuringALongCall {
    std::stop_source& stop;
    std::atomic<bool> returned = false;
    std::atomic<bool> stoppedDuringACall = false;
    std::atomic<Clock::rep> stoppedAt = 0;

    void watch() {
        std::optional<Clock::time_point> since;
        while (!returned.load()) {
            if (UnstoppableCall::running() == 0) {
                since.reset();
            } else if (!since) {
                since = Clock::now();
            } else if (Clock::now() - *since >= underWay) {
                stoppedAt = Clock::now().time_since_epoch().count();
                stoppedDuringACall = true;
                stop.request_stop();
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    Clock::duration answeredIn(Clock::time_point answeredAt) const {
        return answeredAt - Clock::time_point(Clock::duration(stoppedAt.load()));
    }
};

} // namespace

TEST(UnstoppableCall, GivesTheCallsResultOrItsFailure) {
    std::stop_source stop;
    for (const bool stoppable : {false, true}) {
        SCOPED_TRACE(stoppable ? "with a stop that can come" : "without");
        const std::stop_token token = stoppable ? stop.get_token() : std::stop_token();
        EXPECT_EQ(UnstoppableCall::run([] { return std::string("decoded"); }, token), "decoded");
        EXPECT_THROW(UnstoppableCall::run([]() -> int { throw std::runtime_error("damaged"); }, token),
                     std::runtime_error);
        int calls = 0;
        UnstoppableCall::run([&calls] { ++calls; }, token);
        EXPECT_EQ(calls, 1);
    }
    stop.request_stop();
    bool ran = false;
    EXPECT_THROW(UnstoppableCall::run([&ran] { ran = true; }, stop.get_token()), quilkit::CancellationError);
    EXPECT_FALSE(ran) << "a call stopped before it began was made";
    EXPECT_TRUE(UnstoppableCall::waitUntilNoneRuns(10s));
}

// The call waits for the test's word, which comes only after the stop was answered.
TEST(UnstoppableCall, AStopEndsTheWaitWhileTheCallRunsOnHoldingWhatItOwns) {
    std::stop_source stop;
    std::promise<void> word;
    std::atomic<bool> said = false;
    const auto say = [&] {
        if (!said.exchange(true)) {
            word.set_value();
        }
    };
    const std::shared_future<void> heard = word.get_future().share();
    std::weak_ptr<int> held;
    std::atomic<bool> returned = false;
    {
        const auto owned = std::make_shared<int>(7);
        held = owned;
        const std::jthread stopper([&] {
            std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        // A stop that waited for the call would wait for ever without this.
        const std::jthread fallback([&] {
            for (const auto until = Clock::now() + 20s; !returned && Clock::now() < until;) {
                std::this_thread::sleep_for(10ms);
            }
            if (!returned) {
                say();
            }
        });
        EXPECT_THROW(UnstoppableCall::run(
                         [heard, owned] {
                             heard.wait();
                             return *owned;
                         },
                         stop.get_token()),
                     quilkit::CancellationError);
        returned = true;
        EXPECT_FALSE(said.load()) << "the stop waited for the call";
    }
    EXPECT_FALSE(held.expired()) << "what the call owns went before the call ended";
    EXPECT_GE(UnstoppableCall::running(), 1);
    say();
    ASSERT_TRUE(UnstoppableCall::waitUntilNoneRuns(20s));
    EXPECT_TRUE(held.expired()) << "the call ended and kept what it owned";
}

// A program that ends while a call let go still runs, or gives up on a command, leaves its threads
// as they are; among them, a thread of a library's pool that ended before the thread closing the
// pool came to join it. The process ends quietly with the status asked for: the thread sanitizer
// had called that thread leaked (a stopped GIF export whose decoder was being closed).
TEST(UnstoppableCall, EndingTheProcessAtOnceLeavesItsThreadsWithoutAWord) {
    quiltest::StderrCapture captured;
    const int status = quiltest::inChild([]() -> int {
        std::atomic<bool> done = false;
        std::thread ended([&done] { done = true; });
        std::thread running([] { std::this_thread::sleep_for(1h); });
        while (!done) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(100ms); // past the end of the thread's function
        UnstoppableCall::endProcessNow(5);
    });
    EXPECT_EQ(status, 5);
    EXPECT_EQ(captured.finish(), "");
}

// libheif decodes a picture coded in one piece, and x265 encodes one, in a single call that hears
// no stop. The stop comes once such a call has been under way for a while (a short call, such as
// a header's reading, is over long before), and is timed from its own moment: the conversion must
// return while the call still runs, in less time than the call then runs on, where before it
// waited for the rest of the call. Each input keeps its call busy for seconds, long beside the
// moment a stop takes, on an idle machine and a loaded one alike. Under an address-space bound
// the conversion holds a share of the memory budget, which must stay held while the abandoned
// call still has the picture.
TEST(NativeImageEngineStops, AStopDuringOneLibheifCallIsAnsweredAtOnce) {
    quiltest::TempDir dir;
    struct Case {
        std::string name;
        std::function<fs::path()> source;
        TargetFormat target;
        std::optional<int> maxDimension;
    };
    const auto grain = [&](const fs::path& path, int width, int height) {
        quiltest::colourGrain(width, height).webpsave(path.c_str(), vips::VImage::option()->set("Q", 90));
        return path;
    };
    const std::vector<Case> cases{
        // The decode is nearly all of it: a small GIF costs nothing beside it.
        {"decoding a HEIC", [&] { return quiltest::makeSlowToDecodeHeic(dir / "grain.heic", 3000, 2250); },
         TargetFormat::gif, 64},
        // libwebp hands over its pixels at once; x265 then works alone.
        {"encoding a HEIC", [&] { return grain(dir / "grain.webp", 800, 600); }, TargetFormat::heic, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = c.source();
        const fs::path output = dir / "out" / ("converted." + c.target.fileExtension());
        const ConversionOptions options = strippedOptions(c.target, c.maxDimension);
        const quiltest::AddressSpaceCap cap(MemoryRoom::workingRoom + (4ull << 30));
        ASSERT_TRUE(cap.applied());
        ASSERT_EQ(UnstoppableCall::running(), 0);

        std::stop_source stop;
        StopDuringALongCall stopping{.stop = stop};
        std::jthread stopper;
        std::optional<Clock::time_point> answeredAt;
        try {
            quiltest::convertTimingTheWrite(source, output, options, stop.get_token(), [&] {
                stopper = std::jthread([&stopping] { stopping.watch(); });
            });
            stopping.returned = true;
            ADD_FAILURE() << "not stopped";
        } catch (const quilkit::CancellationError&) {
            stopping.returned = true;
            answeredAt = Clock::now();
        }
        // The long call holds the picture, and with it its share, until it ends, seconds after the
        // stop: the share is read on its own, not against the count of calls, which a call leaves
        // only after letting go of what it held.
        const std::uint64_t held = MemoryRoom::reserved();
        const bool stillRunning = UnstoppableCall::running() > 0;
        stopper = {};
        ASSERT_TRUE(stopping.stoppedDuringACall.load()) << "the conversion ended before a long call was seen";
        ASSERT_TRUE(answeredAt);
        const Clock::duration answered = stopping.answeredIn(*answeredAt);
        EXPECT_TRUE(stillRunning) << "the stop waited for the call's end: " << milliseconds(answered) << " ms";
        EXPECT_GT(held, 0u) << "the memory went back while the abandoned call still had the picture";
        // A stop before the write leaves not even the folder.
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
        ASSERT_TRUE(UnstoppableCall::waitUntilNoneRuns(120s));
        const Clock::duration ranOn = Clock::now() - *answeredAt;
        // Both stretch alike on a loaded machine; before, the answer held all of the call.
        EXPECT_LT(answered, ranOn) << "the stop took " << milliseconds(answered)
                                   << " ms; the call left behind ended " << milliseconds(ranOn) << " ms after it";
        EXPECT_EQ(MemoryRoom::reserved(), 0u);
        fs::remove_all(dir / "out");
    }
}

// libvips' GIF saver gathers the whole picture, then chooses its colours and dithers it in one
// libimagequant call: seconds for a small picture of colour grain (a hundred thousand colours),
// read at once from an uncompressed TIFF. The stop comes once that call is under way (never
// before it, nor inside the short call that opens the picture, which holds none of its memory);
// what it then took to return is set against what the abandoned call took on its own afterwards
// (both stretch alike on a loaded machine; before, all of the call was in the answer), and the
// memory reserved for the picture stays held until that call ends.
TEST(NativeImageEngineStops, AStopWhileAGIFsColoursAreChosenIsAnsweredAtOnce) {
    quiltest::TempDir dir;
    const fs::path source = dir / "grain.tif";
    quiltest::colourGrain(600, 400).tiffsave(source.c_str());
    const fs::path output = dir / "out" / "grain.gif";
    const quiltest::AddressSpaceCap cap(MemoryRoom::workingRoom + (4ull << 30));
    ASSERT_TRUE(cap.applied());
    ASSERT_EQ(UnstoppableCall::running(), 0);
    std::stop_source stop;
    StopDuringALongCall stopping{.stop = stop};
    std::jthread stopper;
    std::optional<Clock::time_point> answeredAt;
    try {
        quiltest::convertTimingTheWrite(source, output, strippedOptions(TargetFormat::gif), stop.get_token(),
                                        [&] { stopper = std::jthread([&stopping] { stopping.watch(); }); });
        stopping.returned = true;
    } catch (const quilkit::CancellationError&) {
        stopping.returned = true;
        answeredAt = Clock::now();
    }
    // The call holds the picture, and with it its share, until it ends, long after the stop: the
    // share is read on its own, not against the count of calls, which a call leaves only after
    // letting go of what it held.
    const std::uint64_t held = MemoryRoom::reserved();
    stopper = {};
    ASSERT_TRUE(stopping.stoppedDuringACall.load()) << "the GIF was written before its colours' call was seen";
    ASSERT_TRUE(answeredAt) << "the GIF was written before the stop";
    EXPECT_GT(held, 0u) << "the memory went back while the abandoned call still had the picture";
    ASSERT_TRUE(UnstoppableCall::waitUntilNoneRuns(120s));
    const Clock::duration answered = stopping.answeredIn(*answeredAt);
    const Clock::duration ranOn = Clock::now() - *answeredAt;
    EXPECT_LT(answered, ranOn) << "the stop took " << milliseconds(answered) << " ms; the call left behind ended "
                               << milliseconds(ranOn) << " ms after it";
    EXPECT_EQ(MemoryRoom::reserved(), 0u);
    EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
}

// x265 closes only once the frames it has in flight are encoded, and the GIF writer's threads
// finish the frame in their hands before they end: after a stop, work nobody wants. The stop comes
// from the progress report, so the conversion ends at its next look at it; what it then took to
// return is set against what the closing took on its own afterwards, which the stop used to wait
// for.
TEST(ClipStops, AStopDoesNotWaitForTheFramesInFlight) {
    quiltest::TempDir dir;
    const fs::path clip = quiltest::makeClip(
        dir / "clip.mp4", {.seconds = 3, .width = 1920, .height = 1080, .fps = 30, .audioChannels = 0});
    struct Case {
        TargetFormat target;
        double stopAt; // the progress reported at which the stop comes
    };
    for (const Case& c : {Case{TargetFormat::mp4HEVC, 0.3}, Case{TargetFormat::gif, 0.3}}) {
        SCOPED_TRACE(c.target.rawValue());
        const fs::path output = dir / "out" / ("clip." + c.target.fileExtension());
        std::stop_source stop;
        Clock::time_point stopped;
        bool cancelled = false;
        try {
            quilconvert::NativeAVEngine().convert(clip, output, strippedOptions(c.target),
                                                  [&](double fraction) {
                                                      if (fraction >= c.stopAt && !stop.stop_requested()) {
                                                          stopped = Clock::now();
                                                          stop.request_stop();
                                                      }
                                                  },
                                                  stop.get_token());
        } catch (const quilkit::CancellationError&) {
            cancelled = true;
        } catch (const quilconvert::ConversionError& error) {
            cancelled = error.kind() == quilconvert::ConversionError::Kind::cancelled;
        }
        const Clock::time_point returned = Clock::now();
        ASSERT_TRUE(cancelled);
        ASSERT_TRUE(UnstoppableCall::waitUntilNoneRuns(60s));
        const Clock::duration answered = returned - stopped;
        const Clock::duration closing = Clock::now() - returned;
        // Both stretch alike on a loaded machine; before, all of the closing was in the answer.
        EXPECT_LT(answered, closing) << "the stop took " << milliseconds(answered)
                                         << " ms; what was left behind ended " << milliseconds(closing)
                                         << " ms after it";
        EXPECT_TRUE(!fs::exists(dir / "out") || quiltest::folderEntries(dir / "out").empty());
        fs::remove_all(dir / "out");
    }
}
