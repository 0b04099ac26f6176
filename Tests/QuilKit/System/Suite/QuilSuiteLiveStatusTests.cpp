/*
 * Checks the suite's live status records: how their make functions clamp numbers, how JSON
 * decoding enforces types and required keys while keeping stored numbers unclamped (except where a
 * record's decoder clamps too), which values are derived from the fields, and how a tile's
 * freshness depends on both its age and whether its sender process still lives. Most cases start
 * from a valid record and change one key, so each failure points at one rule.
 */
#include "QuilKit/System/Suite/QuilFocusLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilKillLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilLiveActivityTile.hpp"
#include "QuilKit/System/Suite/QuilMixerLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilMusicLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilPulseLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilRAMLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilTaskLiveStatus.hpp"
#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

using namespace quilkit;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// A whole-second UTC time: the decoding table below shows that timestamps with fractional seconds
// are refused.
const auto T0 = *QuilStrictJSON::parseDate("2026-01-31T09:15:00Z");
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Only the step count and the fraction vary; the other arguments stay fixed so the cases compare
// the clamping alone.
QuilRAMOffloadLiveProgress progressSample(std::int64_t steps, double fraction) {
    return QuilRAMOffloadLiveProgress::make(T0, true, false, 1, steps, fraction, "Freeing", "Boşaltılıyor", "", "", 10,
                                            100, {"Mail"}, "warning");
}

// unknownKey is there to show that keys the record does not know are ignored rather than refused.
Json ramJson() {
    return Json::parse(R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":412,"physicalTotalBytes":16000000000,
      "physicalUsedBytes":9000000000,"compressedBytes":1000000000,"usedPercent":56.25,"swapTotalBytes":2000000000,
      "swapUsedBytes":500000000,"swapFileCount":2,"swapEncrypted":true,"pressureLevel":"warning","healthScore":80,
      "activeDiskPoolCount":0,"diskPoolVirtualBytes":0,"diskPoolActualDiskBytes":0,"diskPoolNames":[],
      "mountedSparseDiskCount":0,"sparseDiskVirtualBytes":0,"sparseDiskActualBytes":0,"sparseDiskNames":[],
      "mountedRAMDiskCount":1,"ramDiskTotalBytes":4000000000,"ramDiskNames":["Scratch"],"frozenAppCount":1,
      "frozenPIDs":[901],"reclaimedFromFrozenBytes":300000000,"unknownKey":{"x":1}})");
}

// A tile with every key its decoder needs; the cases below remove or change one key at a time.
Json tileJson() {
    return Json::parse(R"({"app":"QuilRAM","timestamp":"2026-01-31T09:15:00Z","senderPID":412,"titleEN":"Memory",
      "titleTR":"Bellek","primaryMetric":"9 GB","symbolName":"memorychip.fill","tone":"warning","priority":5})");
}

} // namespace

TEST(QuilLiveStatusRecords, InitialisersNormaliseAndDecodingKeepsValuesAsStored) {
    struct Case {
        std::int64_t steps;
        double fraction;
        std::int64_t storedSteps;
        double storedFraction;
    };
    // Traced: 0 steps becomes 1 and 1.7 becomes 1; −3 becomes 1 and −0.2 becomes 0; NaN becomes 0
    // while 4 steps stays; 2 and 0.5 pass through unchanged.
    for (const Case c : {Case{0, 1.7, 1, 1}, Case{-3, -0.2, 1, 0}, Case{4, notANumber, 4, 0}, Case{2, 0.5, 2, 0.5}}) {
        const auto progress = progressSample(c.steps, c.fraction);
        EXPECT_EQ(progress.totalSteps, c.storedSteps);
        EXPECT_EQ(progress.fractionCompleted, c.storedFraction);
    }
    // Decoding does not go through make: a stored 1.5 and 0 come back exactly as written.
    Json stored = progressSample(2, 0.5);
    stored["fractionCompleted"] = 1.5;
    stored["totalSteps"] = 0;
    const auto read = stored.get<QuilRAMOffloadLiveProgress>();
    EXPECT_EQ(read.fractionCompleted, 1.5);
    EXPECT_EQ(read.totalSteps, 0);

    // Mixer, music and tile clamps (NaN rules differ on purpose: upper bound first or lower first).
    EXPECT_EQ(QuilMixerAudioAppItem::make("a", "b", "c", true, false, 3.5, -1).volume, 2);
    // A NaN volume ends at the upper bound 2, while a NaN level (next line) ends at the lower
    // bound 0.
    EXPECT_EQ(QuilMixerAudioAppItem::make("a", "b", "c", true, false, notANumber, notANumber).volume, 2);
    EXPECT_EQ(QuilMixerAudioAppItem::make("a", "b", "c", true, false, notANumber, std::nanf("")).rmsLevel, 0);
    // A NaN master volume becomes 1.
    EXPECT_EQ(QuilMixerLiveStatus::make(T0, 1, notANumber, "out", {}).masterVolume, 1);
    // Here a NaN last argument gives volume 0, and the −4 passed in is the elapsed time, which the
    // next line shows clamped to 0.
    EXPECT_EQ(QuilMusicLiveStatus::make(T0, 1, "", "", "", "", true, -4, notANumber, notANumber).volume, 0);
    EXPECT_EQ(QuilMusicLiveStatus::make(T0, 1, "", "", "", "", true, -4, notANumber, 0.5).elapsedSeconds, 0);
    // Passing no symbol makes the tile use the app's own default symbol name.
    const auto tile = QuilLiveActivityTile::make(QuilSuiteApp::quilRAM, T0, 1, "M", "B", "9", std::nullopt,
                                                 std::nullopt, std::nullopt, QuilLiveActivityTile::Tone::active, 1);
    EXPECT_EQ(tile.symbolName, "memorychip.fill");
    // A tile without progress writes no progress key at all, and reading that JSON back leaves
    // progress empty.
    EXPECT_FALSE(Json(tile).contains("progress"));
    EXPECT_FALSE(Json(tile).get<QuilLiveActivityTile>().progress);
    // A NaN progress is stored as 0.0, not left empty.
    EXPECT_EQ(QuilLiveActivityTile::make(QuilSuiteApp::quilRAM, T0, 1, "", "", "", {}, notANumber, "x",
                                         QuilLiveActivityTile::Tone::active, 1)
                  .progress,
              0.0);
    // A tile's id is its app's raw name, so there is one tile per app.
    EXPECT_EQ(tile.id(), "QuilRAM");

    Json channel = Json(QuilMixerAudioAppItem::make("a", "b", "c", true, false, 1, 0.5));
    // As with offload progress, decoding keeps an out-of-range volume that make would have
    // clamped.
    channel["volume"] = 3.5;
    EXPECT_EQ(channel.get<QuilMixerAudioAppItem>().volume, 3.5);
}

TEST(QuilLiveStatusRecords, DecodingTable) {
    // Runs decoding into the type of the dummy argument and expects the JSON library to throw.
    auto fails = [](const Json& json, auto type) {
        using T = decltype(type);
        EXPECT_THROW(json.get<T>(), nlohmann::json::exception) << json.dump();
    };
    const auto ram = ramJson().get<QuilRAMLiveStatus>();
    EXPECT_FALSE(ram.offloadProgress);
    EXPECT_TRUE(ram.hasVirtualDiskExpansion());
    // With both pool byte counts at 0 the total is 0, yet hasVirtualDiskExpansion is still true
    // for this sample, which has one mounted RAM disk.
    EXPECT_EQ(ram.totalVirtualPoolCapacityBytes(), 0);
    EXPECT_EQ(ram.frozenPIDs, std::vector<std::int32_t>{901});
    Json withNull = ramJson();
    withNull["offloadProgress"] = nullptr;
    // A null nested progress reads the same as a missing one.
    EXPECT_FALSE(withNull.get<QuilRAMLiveStatus>().offloadProgress);
    Json nested = ramJson();
    nested["offloadProgress"] = Json(progressSample(2, 0.5));
    EXPECT_TRUE(nested.get<QuilRAMLiveStatus>().offloadProgress);
    // A nested progress that lacks a required key fails the whole outer record, not just the
    // nested value.
    nested["offloadProgress"].erase("livePressure");
    fails(nested, QuilRAMLiveStatus{});

    struct Change {
        const char* key;
        Json value;
        bool readable;
    };
    // A whole double (3.0) is accepted as an integer but 3.5 is not; 2147483648 is one past the
    // int32 range; strings, booleans and null are never taken for numbers or text; an integer is
    // accepted where a double is stored; array elements follow the same rules; fractional seconds
    // make a timestamp unreadable.
    for (const Change& c : std::vector<Change>{{"swapFileCount", 3.0, true},
                                               {"swapFileCount", 3.5, false},
                                               {"senderPID", 2147483648LL, false},
                                               {"senderPID", "412", false},
                                               {"healthScore", true, false},
                                               {"usedPercent", 56, true},
                                               {"swapEncrypted", 1, false},
                                               {"pressureLevel", nullptr, false},
                                               {"frozenPIDs", Json::array({1.5}), false},
                                               {"timestamp", "2026-01-31T09:15:00.5Z", false}}) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json json = ramJson();
        json[c.key] = c.value;
        if (c.readable) {
            EXPECT_NO_THROW(json.get<QuilRAMLiveStatus>());
        } else {
            fails(json, QuilRAMLiveStatus{});
        }
    }

    const auto readTile = tileJson().get<QuilLiveActivityTile>();
    EXPECT_EQ(readTile.tone, QuilLiveActivityTile::Tone::warning);
    Json critical = tileJson();
    // Only the listed tones decode, so an unlisted one such as "critical" fails.
    critical["tone"] = "critical";
    fails(critical, QuilLiveActivityTile{});
    Json noSymbol = tileJson();
    // Decoding requires symbolName even though make supplies a default when none is given.
    noSymbol.erase("symbolName");
    fails(noSymbol, QuilLiveActivityTile{});
    Json unknownApp = tileJson();
    unknownApp["app"] = "QuilNope";
    fails(unknownApp, QuilLiveActivityTile{});

    const Json kill = Json::parse(R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":3,"totalProcessCount":200,
      "unresponsiveCount":1,"problematicCount":2,"unresponsiveAppNames":["Mail"],"memoryLeakCount":0,
      "autoFrozenPIDs":[],"activeFocusProfileName":null,"reclaimedFocusBytes":0,"listeningPortCount":4})");
    // A null optional name reads as empty.
    EXPECT_FALSE(kill.get<QuilKillLiveStatus>().activeFocusProfileName);
    Json noPorts = kill;
    noPorts.erase("listeningPortCount");
    fails(noPorts, QuilKillLiveStatus{});

    // Focus and task records need only the two required keys.
    const Json minimal = Json::parse(R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":7})");
    const auto focus = minimal.get<QuilFocusLiveStatus>();
    EXPECT_EQ(focus, QuilFocusLiveStatus::make(T0, 7, false, false, "pomodoro25", 1500, 1500, "", std::nullopt,
                                               std::nullopt, std::nullopt, false, 0, 0, false, false, 0, 0, 0, 0,
                                               false));
    // With 1500 seconds total and 1500 remaining, progress is 0.
    EXPECT_EQ(focus.progress(), 0);
    Json adjusted = minimal;
    // Unlike offload progress, the focus decoder clamps: total 0 becomes 1, remaining −5 becomes
    // 0, a score of 140 becomes 100, and a null task id reads as none.
    adjusted["totalSeconds"] = 0;
    adjusted["remainingSeconds"] = -5;
    adjusted["focusScorePercent"] = 140;
    adjusted["activeTaskID"] = nullptr;
    const auto adjustedFocus = adjusted.get<QuilFocusLiveStatus>();
    EXPECT_EQ(adjustedFocus.totalSeconds, 1);
    EXPECT_EQ(adjustedFocus.remainingSeconds, 0);
    EXPECT_EQ(adjustedFocus.focusScorePercent, 100);
    EXPECT_FALSE(adjustedFocus.activeTaskID);
    Json wrongType = minimal;
    wrongType["isRunning"] = "yes";
    fails(wrongType, QuilFocusLiveStatus{});

    const auto task = minimal.get<QuilTaskLiveStatus>();
    // Task defaults are 360 minutes of daily capacity and 25 minutes for the next best task.
    EXPECT_EQ(task.dailyCapacityMinutes, 360);
    EXPECT_EQ(task.nextBestTaskMinutes, 25);
    EXPECT_FALSE(task.miniPanelFrame);
    const Json written = task;
    // An empty optional is left out when writing, while plain fields with defaults are always
    // written.
    EXPECT_FALSE(written.contains("nextBestTaskID"));
    EXPECT_TRUE(written.contains("nextBestTaskMinutes"));
    Json lowTask = minimal;
    lowTask["dailyCapacityMinutes"] = 10;
    lowTask["nextBestTaskMinutes"] = 2;
    // The task decoder raises low values to minimums: 10 becomes 30 and 2 becomes 5.
    EXPECT_EQ(lowTask.get<QuilTaskLiveStatus>().dailyCapacityMinutes, 30);
    EXPECT_EQ(lowTask.get<QuilTaskLiveStatus>().nextBestTaskMinutes, 5);
    // A present frame must be complete; one without a height fails the whole record.
    lowTask["miniPanelFrame"] = Json::parse(R"({"x":1,"y":2,"width":3})");
    fails(lowTask, QuilTaskLiveStatus{});

    // A number that is not finite has no JSON form.
    auto pulse = Json::parse(R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":3,"cpuTotalPercent":1,
      "gpuTotalPercent":2,"memoryUsedPercent":3,"swapUsedBytes":0,"gpuTempCelsius":60,"socTempCelsius":55,
      "healthScore":90,"thermalState":"nominal"})").get<QuilPulseLiveStatus>();
    // With a GPU temperature of 60 and a SoC temperature of 55, the headline temperature is 55.
    EXPECT_EQ(pulse.headlineTempCelsius(), 55);
    pulse.cpuTotalPercent = notANumber;
    // Encoding throws rather than write a record that holds a NaN.
    EXPECT_THROW(Json{pulse}, nlohmann::json::exception);
}

TEST(QuilLiveStatusRecords, DerivedValues) {
    const QuilMixerLiveStatus mixer{T0, 1, 0.5, "Speakers",
                                    {QuilMixerAudioAppItem::make("1", "", "", true, false, 1, 0),
                                     QuilMixerAudioAppItem::make("2", "", "", true, true, 1, 0),
                                     QuilMixerAudioAppItem::make("3", "", "", false, true, 1, 0)}};
    // Only the first channel has the fourth argument true and the fifth false, so one counts as
    // playing; two have the fifth true, so two count as muted.
    EXPECT_EQ(mixer.activePlayingCount(), 1);
    EXPECT_EQ(mixer.mutedCount(), 2);
    // With 30 elapsed, a zero third number gives progress 0 instead of dividing by zero, and 20
    // gives progress capped at 1.
    EXPECT_EQ(QuilMusicLiveStatus::make(T0, 1, "", "", "", "", true, 30, 0, 1).progress(), 0);
    EXPECT_EQ(QuilMusicLiveStatus::make(T0, 1, "", "", "", "", true, 30, 20, 1).progress(), 1);

    auto ram = ramJson().get<QuilRAMLiveStatus>();
    ram.diskPoolVirtualBytes = std::numeric_limits<std::int64_t>::max();
    ram.sparseDiskVirtualBytes = 5;
    // Adding 5 to the largest int64 saturates at the maximum instead of overflowing.
    EXPECT_EQ(ram.totalVirtualPoolCapacityBytes(), std::numeric_limits<std::int64_t>::max());
}

TEST(QuilLiveStatusRecords, FreshnessNeedsARecentTimestampAndALivingSender) {
    auto tile = tileJson().get<QuilLiveActivityTile>();
    tile.senderPID = 4242;
    // A fake process probe that always gives the same answer, so liveness is set by each case.
    auto probe = [](int answer) { return [answer](std::int32_t) { return answer; }; };
    struct Case {
        double age;
        std::int32_t pid;
        int probeAnswer;
        bool fresh;
    };
    // The age limit is 10 seconds and inclusive (10 is fresh, 10.5 is not), and a timestamp in the
    // future still counts as fresh; PIDs 0 and −1 are never fresh whatever the probe says; a probe
    // answer of 0 or EPERM counts as a living sender, ESRCH as gone.
    for (const Case c : {Case{10, 4242, 0, true}, Case{10.5, 4242, 0, false}, Case{-5, 4242, 0, true},
                         Case{0, 0, 0, false}, Case{0, -1, 0, false}, Case{0, 4242, EPERM, true},
                         Case{0, 4242, ESRCH, false}}) {
        SCOPED_TRACE(c.age);
        tile.senderPID = c.pid;
        // The age in seconds, which may be fractional or negative, is added to the tile's
        // timestamp to give "now".
        const auto now = tile.timestamp + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.age));
        EXPECT_EQ(tile.isFresh(now, 10, probe(c.probeAnswer)), c.fresh);
    }
    // A NaN age limit makes every tile stale.
    EXPECT_FALSE(tile.isFresh(tile.timestamp, notANumber, probe(0)));

    // A real child that has ended is not fresh; this process is.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    tile.senderPID = child;
    EXPECT_FALSE(tile.isFresh(tile.timestamp, 10));
    tile.senderPID = ::getpid();
    // The default probe must see the test process itself as alive.
    EXPECT_TRUE(tile.isFresh(tile.timestamp, 10));
}
