/*
 * Exercises the suite telemetry bus and the Linux kernel memory provider through their public
 * calls. The bus tests cover status files read back against a freshness window and the sender's
 * liveness, live tiles listed in display order, dock drop-target geometry, and notifications
 * delivered through a manual executor over a private session bus. The summary tests cover merging
 * a sibling's RAM status with kernel figures. The helpers stamp statuses with this process's PID
 * so liveness checks pass. FakeMachine lays out a miniature /proc, /sys and /dev tree that the
 * provider reads instead of the real root. Most tests work in their own temporary folders; the
 * pool scan writes into the environment's cache and data folders and removes what it made.
 */
#include "QuilKit/System/Suite/QuilSuiteTelemetryBus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"
#include "Support/PrivateSessionBus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace quilkit;
using quiltest::eventually;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

namespace {

// Dropping sub-second parts keeps offsets such as written + 30 s exactly on the freshness limit
// being tested.
Clock::time_point wholeNow() {
    return std::chrono::floor<std::chrono::seconds>(Clock::now());
}

// The sender is this process, so any liveness check on the PID sees a running process. Every other
// field is fixed, so two calls with the same time compare equal.
QuilPulseLiveStatus pulse(Clock::time_point when) {
    return {when, static_cast<std::int32_t>(::getpid()), 10, 5, 40, 0, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, 90, "nominal", std::nullopt};
}

// The figures are chosen against FixedKernel. The zero physical total should give way to the
// kernel's 16 GB. The 2 GB swap total is below the kernel's 3 GB, so the merge must keep the
// larger value. The 64 GB pool drives the "Pool 64.00 GB" badge.
QuilRAMLiveStatus ram(Clock::time_point when) {
    QuilRAMLiveStatus status;
    status.timestamp = when;
    status.senderPID = static_cast<std::int32_t>(::getpid());
    status.physicalTotalBytes = 0;
    status.physicalUsedBytes = 7;
    status.compressedBytes = 3;
    status.swapTotalBytes = 2'000'000'000;
    status.swapUsedBytes = 10;
    status.swapFileCount = 2;
    status.pressureLevel = "warning";
    status.activeDiskPoolCount = 1;
    status.diskPoolVirtualBytes = 64'000'000'000;
    status.diskPoolNames = {"pool"};
    return status;
}

// Only the app, time and priority vary, so ordering tests depend on nothing else.
QuilLiveActivityTile tile(QuilSuiteApp app, Clock::time_point when, std::int64_t priority) {
    return QuilLiveActivityTile::make(app, when, static_cast<std::int32_t>(::getpid()), "T", "T", "1", std::nullopt,
                                      std::nullopt, std::nullopt, QuilLiveActivityTile::Tone::neutral, priority);
}

// Stands in for the kernel with a fixed snapshot: 16 GB total, 8 GB used, 1000 compressed, 3 GB
// swap total, 5 swap used, unencrypted swap and "normal" pressure.
class FixedKernel final : public QuilKernelMemoryProvider {
public:
    QuilKernelMemory read() const override { return memory; }
    QuilKernelMemory memory{16'000'000'000, 8'000'000'000, 1'000, 3'000'000'000, 5, false, "normal"};
};


} // namespace

TEST(QuilSuiteTelemetryBus, StatusFilesAreFreshUpToTheLimitAndPrivate) {
    quiltest::TempDir root;
    QuilSuiteTelemetryBus bus(root / "SuiteTelemetry");
    const auto written = wholeNow();
    bus.publishPulseStatus(pulse(written));
    // Masking with perms::all ignores setuid, setgid and sticky bits. The folder must be 0700 and
    // the status file 0600.
    EXPECT_EQ(fs::status(root / "SuiteTelemetry").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(bus.baseDirectory() / "quilpulse-live.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The 30 s window is inclusive and works both ways: a reader 30 s before or after the
    // timestamp accepts the status, while 31 s after is refused.
    EXPECT_EQ(bus.readPulseStatus(written + std::chrono::seconds(30), 30), pulse(written));
    EXPECT_EQ(bus.readPulseStatus(written - std::chrono::seconds(30), 30), pulse(written));
    EXPECT_FALSE(bus.readPulseStatus(written + std::chrono::seconds(31), 30));
    // A status only answers for its own app: no music file exists, so the music read is empty.
    EXPECT_FALSE(bus.readMusicStatus(written, 30));

    // Sender PID 0 is refused on read, yet the file stays on disk, so the check filters reads
    // rather than deleting files.
    auto orphan = pulse(written);
    orphan.senderPID = 0;
    bus.publishPulseStatus(orphan);
    EXPECT_FALSE(bus.readPulseStatus(written, 30));
    EXPECT_TRUE(fs::exists(bus.baseDirectory() / "quilpulse-live.json"));

    // Another user's living process (EPERM) counts as alive.
    QuilSuiteTelemetryBus other(root / "SuiteTelemetry", {nullptr, std::nullopt, [](std::int32_t) { return EPERM; }, nullptr});
    // Both buses share one folder. "other" has a probe that reports EPERM for every PID, so it
    // accepts PID 999999, while the default bus is expected to treat that PID as gone.
    auto foreign = pulse(written);
    foreign.senderPID = 999999;
    bus.publishPulseStatus(foreign);
    EXPECT_TRUE(other.readPulseStatus(written, 30));
    EXPECT_FALSE(bus.readPulseStatus(written, 30));

    // Clearing an app that has no file leaves other apps' files in place. Only clearing the pulse
    // app removes quilpulse-live.json.
    bus.clearStatus(QuilSuiteApp::quilNet);
    EXPECT_TRUE(fs::exists(bus.baseDirectory() / "quilpulse-live.json"));
    bus.clearStatus(QuilSuiteApp::quilPulse);
    EXPECT_FALSE(fs::exists(bus.baseDirectory() / "quilpulse-live.json"));
}

TEST(QuilSuiteTelemetryBus, TilesComeBackFreshAndInDisplayOrder) {
    quiltest::TempDir root;
    QuilSuiteTelemetryBus bus(root.path());
    const auto t = wholeNow();
    bus.publishLiveTile(tile(QuilSuiteApp::quilNet, t, 1), false);
    bus.publishLiveTile(tile(QuilSuiteApp::quilRAM, t - std::chrono::seconds(5), 5), false);
    bus.publishLiveTile(tile(QuilSuiteApp::quilKill, t, 5), false);
    // Tiles live in a LiveTiles subfolder of the base directory. Files written straight into it
    // test the reader's filters.
    const auto folder = root / "LiveTiles";
    // Hidden entries, other extensions and unknown applications are passed over; ".JSON" is read.
    quiltest::writeFile(folder / ".hidden.json", Json(tile(QuilSuiteApp::quilTor, t, 9)).dump());
    quiltest::writeFile(folder / "notes.txt", Json(tile(QuilSuiteApp::quilTor, t, 9)).dump());
    Json unknown = tile(QuilSuiteApp::quilTor, t, 9);
    unknown["app"] = "QuilNope";
    quiltest::writeFile(folder / "nope.json", unknown.dump());
    quiltest::writeFile(folder / "SHOUT.JSON", Json(tile(QuilSuiteApp::quilVPN, t, 0)).dump());
    // At 100 s old, this tile falls outside the 30 s window and is skipped.
    auto stale = tile(QuilSuiteApp::quilDB, t - std::chrono::seconds(100), 9);
    bus.publishLiveTile(stale, false);

    std::vector<std::string> order;
    for (const auto& entry : bus.readLiveTiles(t, 30)) {
        order.push_back(entry.id());
    }
    // Higher priority comes first, and the newer tile wins a tie: Kill and RAM both have priority
    // 5, but RAM is 5 s older, then come Net (1) and VPN (0). The hidden, .txt, unknown-app and
    // stale files are absent.
    EXPECT_EQ(order, (std::vector<std::string>{"QuilKill", "QuilRAM", "QuilNet", "QuilVPN"}));
    bus.clearLiveTile(QuilSuiteApp::quilKill);
    EXPECT_EQ(bus.readLiveTiles(t, 30).size(), 3u);
    // A base folder that does not exist yields an empty list, not an error.
    EXPECT_TRUE(QuilSuiteTelemetryBus(root / "missing").readLiveTiles(t, 30).empty());
}

TEST(QuilSuiteTelemetryBus, DockDropTargets) {
    const QuilRect mini{0, 0, 100, 100};
    const QuilRect studio{200, 0, 400, 400};
    using R = std::optional<std::string>;
    struct Case {
        QuilRect dragged;
        std::optional<QuilRect> mini, studio;
        R expected;
    };
    // The dragged rectangle is standardised first, and a target matches on its share of the
    // dragged area. For example, {120,120,-40,-40} becomes {80,80,40,40}; its overlap with mini is
    // 20 × 20 = 400 of 1600, which is 25 %, so mini matches. A share of 20 % is refused and 24 %
    // accepted. In the fourth case studio covers the whole drag (100 %) and beats mini's 20 %.
    for (const Case& c : std::vector<Case>{
             {{-70, 10, 100, 100}, mini, studio, "mini"},      // 30 x 90 overlap, centre outside: 27 %
             {{-70, 20, 100, 100}, mini, studio, "mini"},      // 30 x 80: 24 %
             {{-80, 0, 100, 100}, mini, std::nullopt, R()},    // 20 x 100: 20 %
             {{-80, 0, 100, 100}, mini, QuilRect{-80, 0, 100, 100}, "studio"},
             {{50, 50, 1, 40}, mini, studio, R()},             // one point wide never matches
             {{100, 0, 50, 50}, mini, std::nullopt, R()},      // touching edges do not overlap
             {{300, 100, 20, 20}, std::nullopt, studio, "studio"},
             {{120, 120, -40, -40}, mini, studio, "mini"},     // standardised first
         }) {
        SCOPED_TRACE(c.dragged.x);
        EXPECT_EQ(QuilSuiteTelemetryBus::detectDockDropTarget(c.dragged, c.mini, c.studio), c.expected);
    }
}

TEST(QuilSuiteTelemetryBus, PublishersNotifyExactlyWhenAskedAcrossProcesses) {
    // Runs a private session bus so signals stay inside the test; the returned text is empty on
    // success.
    const std::string failure = quiltest::PrivateSessionBus::start();
    ASSERT_TRUE(failure.empty()) << failure;
    quiltest::TempDir root;
    // The manual executor queues callbacks until drain() runs them on the draining thread, which
    // is why the observer can assert isCurrent().
    auto executor = std::make_shared<QuilManualExecutor>();
    // A regular file where the base folder should be: every write fails, as it would for root too.
    quiltest::writeFile(root / "blocked", "");
    QuilSuiteTelemetryBus bus(root.path(), {nullptr, std::nullopt, nullptr, executor});
    QuilSuiteTelemetryBus blocked(root / "blocked", {nullptr, std::nullopt, nullptr, executor});
    std::atomic<int> updates = 0;
    auto observing = bus.observeTelemetryUpdates([&] {
        EXPECT_TRUE(executor->isCurrent());
        ++updates;
    });
    // Sleeps first so in-flight signals arrive, waits until the count is reached, then waits and
    // drains again. Requiring equality catches both lost and duplicate notifications.
    auto expectUpdates = [&](int count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_TRUE(eventually([&] {
            executor->drain();
            return updates.load() >= count;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        executor->drain();
        EXPECT_EQ(updates.load(), count);
    };

    const auto t = wholeNow();
    // Pulse and kill publishes take no notify flag, and RAM and music pass false, so these four
    // publishes must raise no update.
    bus.publishPulseStatus(pulse(t));
    bus.publishKillStatus(QuilKillLiveStatus{t, 1, 0, 0, 0, {}, 0, {}, std::nullopt, 0, 0});
    bus.publishRAMStatus(ram(t), false);
    bus.publishMusicStatus(QuilMusicLiveStatus::make(t, 1, "", "", "", "", true, 0, 0, 0), false);
    expectUpdates(0);
    // Passing true raises exactly one update.
    bus.publishRAMStatus(ram(t), true);
    expectUpdates(1);
    // The write fails because the base path is a file, yet the notification still goes out,
    // bringing the count to 2.
    blocked.publishMixerStatus(QuilMixerLiveStatus::make(t, 1, 0.5, "", {}), true);
    expectUpdates(2);
    // A task frame with a NaN x cannot be written, but peers still hear about it.
    auto task = QuilTaskLiveStatus::make(t, 1, 0, 0, 0, 0, 0, 360, std::nullopt, std::nullopt, 25,
                                         QuilScreenRect::make(std::nan(""), 0, 10, 10), std::nullopt, false);
    // The NaN frame keeps the file from being written, but the update still counts, bringing the
    // total to 3.
    bus.publishTaskStatus(task, true);
    EXPECT_FALSE(fs::exists(root / "quiltask-live.json"));
    expectUpdates(3);
    auto badTile = tile(QuilSuiteApp::quilRAM, t, 1);
    badTile.progress = std::numeric_limits<double>::infinity();
    // Unlike the task status, a tile with infinite progress raises no notification, so the count
    // stays at 3.
    bus.publishLiveTile(badTile, true);
    expectUpdates(3);

    // Dock hover from another process, as a sibling sends it.
    std::vector<std::optional<std::string>> hovers;
    auto hovering = bus.observeFocusDockHover([&](std::optional<std::string> target) { hovers.push_back(target); });
    // The bus's own post is observed too and arrives first as no target.
    bus.postFocusDockHoverTarget(std::nullopt);
    // Each signal is sent with dbus-send on the session bus, with the notification name and the
    // target as string arguments. "elsewhere" is expected to arrive as no target.
    for (const char* target : {"studio", "mini", "elsewhere"}) {
        const std::string command = std::string("dbus-send --session --type=signal /com/lumigrove/Suite "
                                                "com.lumigrove.Suite.Notification string:") +
                                    QuilSuiteTelemetryBus::focusDockHoverNotification + " string:" + target;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Four hovers arrive: the local post plus the three signals.
    ASSERT_TRUE(eventually([&] {
        executor->drain();
        return hovers.size() == 4;
    }));
    EXPECT_EQ(hovers, (std::vector<std::optional<std::string>>{std::nullopt, "studio", "mini", std::nullopt}));
}

TEST(QuilSuiteTelemetryBus, SummaryMergesAFreshMemorySiblingStatus) {
    quiltest::TempDir root;
    auto kernel = std::make_shared<FixedKernel>();
    // The options hold the fixed kernel, an empty list of mount folders, the default PID probe and
    // the default executor.
    QuilSuiteTelemetryBus bus(root.path(), {kernel, std::vector<fs::path>{}, nullptr, nullptr});
    const auto t = wholeNow();
    bus.publishRAMStatus(ram(t), false);

    // At 18 s the sibling's RAM status still merges; at 19 s only kernel figures remain, so the
    // summary window ends between the two.
    const auto merged = bus.readVirtualMemorySummary(t + std::chrono::seconds(18));
    EXPECT_TRUE(merged.isQuilRAMRunning);
    // Of the two swap-used values, the sibling's 10 is kept over the kernel's 5, and its "warning"
    // pressure replaces the kernel's "normal".
    EXPECT_EQ(merged.physicalTotalBytes, 16'000'000'000);  // the sibling's 0 gives way
    EXPECT_EQ(merged.physicalUsedBytes, 7);
    EXPECT_EQ(merged.swapTotalBytes, 3'000'000'000);       // the larger of the two
    EXPECT_EQ(merged.swapUsedBytes, 10);
    EXPECT_EQ(merged.swapFileCount, 2);
    EXPECT_EQ(merged.pressureLevel, "warning");
    // Pool bytes are shown in decimal gigabytes with two places, and small swap in bytes.
    EXPECT_EQ(merged.compactBadgeText(), "Pool 64.00 GB + Swap 10 B");

    const auto kernelOnly = bus.readVirtualMemorySummary(t + std::chrono::seconds(19));
    EXPECT_FALSE(kernelOnly.isQuilRAMRunning);
    // Counts that only the sibling supplies fall to zero, and kernel values such as 8 GB used and
    // unencrypted swap show through.
    EXPECT_EQ(kernelOnly.swapFileCount, 0);
    EXPECT_EQ(kernelOnly.activeDiskPoolCount, 0);
    EXPECT_EQ(kernelOnly.physicalUsedBytes, 8'000'000'000);
    EXPECT_EQ(kernelOnly.swapEncrypted, false);
}

TEST(QuilSuiteTelemetryBus, PoolScanCountsMountedPoolsOnce) {
    quiltest::TempDir mounts;
    quiltest::TempDir custom;
    // XDG_CACHE_HOME and XDG_DATA_HOME must be set in the environment before this test runs.
    const fs::path cachePools = fs::path(std::getenv("XDG_CACHE_HOME")) / "QuilRAM/Pools";
    const fs::path config = fs::path(std::getenv("XDG_DATA_HOME")) / "QuilRAM/config.json";
    // "a" appears in both pool folders and has a mount, so it must count once. "unmounted" has no
    // mount folder, and "other.dmg" lacks the sparsebundle extension. "B.SPARSEBUNDLE" shows that
    // the extension match ignores case.
    fs::create_directories(cachePools / "a.sparsebundle");
    fs::create_directories(cachePools / "unmounted.sparsebundle");
    fs::create_directories(cachePools / "other.dmg");
    fs::create_directories(custom / "a.sparsebundle");
    fs::create_directories(custom / "B.SPARSEBUNDLE");
    fs::create_directories(mounts / "a");
    fs::create_directories(mounts / "B");
    // Spaces and a newline pad the custom folder; the reader is expected to trim them.
    quiltest::writeFile(config, Json{{"customPoolDirectory", "  " + custom.path().string() + "\n"}}.dump());
    auto kernel = std::make_shared<FixedKernel>();
    QuilSuiteTelemetryBus bus(custom / "telemetry", {kernel, std::vector<fs::path>{mounts.path()}, nullptr, nullptr});
    const auto summary = bus.readVirtualMemorySummary(Clock::now());
    // Names keep their case and their order: "a" before "B".
    EXPECT_EQ(summary.mountedSparseDiskCount, 2);
    EXPECT_EQ(summary.sparseDiskNames, (std::vector<std::string>{"a", "B"}));
    EXPECT_GT(summary.sparseDiskVirtualBytes, 0);

    // A path that is blank after trimming leaves only the cache pool folder, so "a" alone remains.
    quiltest::writeFile(config, R"({"customPoolDirectory": "   "})");
    EXPECT_EQ(bus.readVirtualMemorySummary(Clock::now()).sparseDiskNames, std::vector<std::string>{"a"});
    // These folders outlive the TempDirs, so they are removed by hand.
    fs::remove_all(fs::path(std::getenv("XDG_CACHE_HOME")) / "QuilRAM");
    fs::remove(config);
}

TEST(QuilVirtualMemorySummary, CompactTextsAndSaturatedSums) {
    QuilVirtualMemorySummary s;
    // An empty summary yields an empty badge, a "0G" token and "0 B" usage.
    EXPECT_EQ(s.compactBadgeText(), "");
    EXPECT_EQ(s.compactVirtualUsedToken(), "0G");
    EXPECT_EQ(s.virtualSpaceUsageText(), "0 B");
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 64'000'000'000;
    s.swapUsedBytes = 1'500'000'000;
    EXPECT_EQ(s.compactBadgeText(), "Pool 64.00 GB + Swap 1.50 GB");
    // With a pool present, zero swap used drops the swap part. With swap alone, the badge shows
    // used over total.
    s.swapUsedBytes = 0;
    s.swapTotalBytes = 2'000'000'000;
    EXPECT_EQ(s.compactBadgeText(), "Pool 64.00 GB");
    QuilVirtualMemorySummary swapOnly;
    swapOnly.swapTotalBytes = 2'000'000'000;
    EXPECT_EQ(swapOnly.compactBadgeText(), "Swap 0 B / 2.00 GB");

    struct Case {
        std::int64_t used, allocated;
        const char* token;
    };
    // The token uses used bytes, or allocated bytes when used is zero. Below 10 GB it has one
    // decimal (2.5G, 8.0G), from 10 GB up none (16G, 250G), and below 1 GB it is in megabytes
    // (40M).
    for (const Case c : {Case{250'000'000'000, 0, "250G"}, Case{2'500'000'000, 0, "2.5G"}, Case{40'000'000, 0, "40M"},
                         Case{0, 8'000'000'000, "8.0G"}, Case{0, 16'000'000'000, "16G"}, Case{0, 0, "0G"}}) {
        QuilVirtualMemorySummary t;
        t.swapUsedBytes = c.used;
        t.swapTotalBytes = c.allocated;
        EXPECT_EQ(t.compactVirtualUsedToken(), c.token);
    }
    QuilVirtualMemorySummary p;
    // A zero total gives 0 % rather than dividing by zero, and used above total is capped at 100.
    EXPECT_EQ(p.physicalUsedPercent(), 0);
    p.physicalTotalBytes = 10;
    p.physicalUsedBytes = 20;
    EXPECT_EQ(p.physicalUsedPercent(), 100);
    p.swapTotalBytes = 1'000'000'000;
    p.swapUsedBytes = 1'500'000'000;
    // When more swap is used than allocated, the used 1.5 GB is what counts.
    EXPECT_EQ(p.totalVirtualAllocatedBytes(), 1'500'000'000);

    QuilVirtualMemorySummary huge;
    // Sums saturate at the int64 maximum instead of wrapping.
    huge.diskPoolVirtualBytes = std::numeric_limits<std::int64_t>::max();
    huge.ramDiskTotalBytes = std::numeric_limits<std::int64_t>::max();
    huge.swapTotalBytes = 1;
    EXPECT_EQ(huge.totalVirtualAllocatedBytes(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(huge.totalEffectiveUsedBytes(), std::numeric_limits<std::int64_t>::max());
}

TEST(QuilLinuxKernelMemoryProvider, ReadsTheKernelsCounters) {
    using P = QuilLinuxKernelMemoryProvider;
    // Values are kilobytes times 1024, so 16,000,000 kB becomes 16,384,000,000 bytes.
    const auto info = P::parseMeminfo("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n"
                                      "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\nZswap:  2048 kB\n");
    EXPECT_EQ(info.memTotal, 16'384'000'000);
    EXPECT_EQ(info.memAvailable, 4'096'000'000);
    EXPECT_EQ(info.zswap, 2048 * 1024);
    // A missing Zswap line leaves that field empty rather than zero.
    EXPECT_FALSE(P::parseMeminfo("MemTotal: 10 kB\n").zswap);

    struct Psi {
        const char* text;
        std::optional<std::string> level;
    };
    // Pressure comes from the avg10 figures: "some" at 12.5 gives warning, "some" at 41 gives
    // critical, and "full" at 10 gives critical on its own. Unparseable text gives no level.
    for (const Psi& c : std::vector<Psi>{
             {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", "normal"},
             {"some avg10=12.50 avg60=1 avg300=0 total=9\nfull avg10=2.00 avg60=0 avg300=0 total=1\n", "warning"},
             {"some avg10=41.00 avg60=1 avg300=0 total=9\nfull avg10=2.00 avg60=0 avg300=0 total=1\n", "critical"},
             {"some avg10=15.00 avg60=1 avg300=0 total=9\nfull avg10=10.00 avg60=0 avg300=0 total=1\n", "critical"},
             {"garbage\n", std::nullopt}}) {
        EXPECT_EQ(P::pressureFromPSI(c.text), c.level) << c.text;
    }
    // The fallback uses the share of memory available: 4 of 100 is critical, 10 is warning and 50
    // is normal.
    EXPECT_EQ(P::pressureFromAvailable(100, 4), "critical");
    EXPECT_EQ(P::pressureFromAvailable(100, 10), "warning");
    EXPECT_EQ(P::pressureFromAvailable(100, 50), "normal");

    // A whole machine in a folder: one dm-crypt swap and one plain swap file.
    quiltest::TempDir root;
    // A total of 1000 kB gives 1,024,000 bytes. Used is total minus available: 900 kB, or 921,600
    // bytes.
    quiltest::writeFile(root / "proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 100 kB\nSwapTotal: 400 kB\nSwapFree: 100 kB\n");
    quiltest::writeFile(root / "sys/block/zram0/mm_stat", "4096 1024 2048 0 2048 0 0 0\n");
    // dm-0 carries a CRYPT uuid, and the mapper name links to it, so /dev/mapper/cryptswap
    // resolves to an encrypted device.
    quiltest::writeFile(root / "sys/block/dm-0/dm/uuid", "CRYPT-LUKS2-abc-cryptswap\n");
    quiltest::writeFile(root / "dev/dm-0", "");
    fs::create_directories(root / "dev/mapper");
    fs::create_symlink("../dm-0", root / "dev/mapper/cryptswap");
    // Swap totals come from meminfo: 400 kB is 409,600 bytes, and 400 − 100 kB used is 307,200
    // bytes.
    quiltest::writeFile(root / "proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n/dev/mapper/cryptswap  partition\t400\t300\t-2\n");
    P provider(root.path());
    auto memory = provider.read();
    EXPECT_EQ(memory.physicalTotal, 1'024'000);
    EXPECT_EQ(memory.physicalUsed, 921'600);
    EXPECT_EQ(memory.compressed, 2048);
    EXPECT_EQ(memory.swapTotal, 409'600);
    EXPECT_EQ(memory.swapUsed, 307'200);
    EXPECT_TRUE(memory.swapEncrypted);
    EXPECT_EQ(memory.pressureLevel, "warning");  // 10 % available, no pressure-stall file
    // Adding one plain swap file turns the flag false, so every active area has to be encrypted.
    quiltest::writeFile(root / "proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n/dev/mapper/cryptswap  partition\t400\t300\t-2\n"
                                             "/swap\\040file file 100 0 -3\n");
    EXPECT_FALSE(provider.read().swapEncrypted);
    // \040 decodes to a space and the header line is skipped. The flag is true for the file-type
    // line and false for the partition.
    EXPECT_EQ(P::activeSwapAreas("Filename Type\n/swap\\040file file 1 0 -3\n/dev/dm-2 partition 1 0 -2\n"),
              (std::vector<P::SwapArea>{{"/swap file", true}, {"/dev/dm-2", false}}));

    // Nothing to read: the fallbacks.
    quiltest::TempDir empty;
    // With nothing to read, every figure is zero, swap is reported encrypted and pressure is
    // "normal".
    EXPECT_EQ(P(empty.path()).read(), (QuilKernelMemory{0, 0, 0, 0, 0, true, "normal"}));
}

namespace {

// A machine's /proc and /sys as far as swap encryption goes, in a folder: device-mapper devices
// with their uuid and slaves, block device numbers and the mounts of the file systems.
struct FakeMachine {
    quiltest::TempDir root;

    // 500 of 1000 kB is available, so pressure stays normal. The swaps argument follows the header
    // line.
    explicit FakeMachine(const std::string& swaps) {
        quiltest::writeFile(root / "proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\nSwapTotal: 400 kB\nSwapFree: 100 kB\n");
        quiltest::writeFile(root / "proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + swaps);
    }
    // /sys/block/<name> links into /sys/devices/virtual/block, as on a real machine.
    void device(const std::string& name, const std::string& uuid, const std::vector<std::string>& slaves = {},
                const std::string& number = "") {
        // The real directory holds dm/uuid and one slaves entry per lower device, which the
        // provider follows downwards.
        const fs::path real = root / "sys/devices/virtual/block" / name;
        quiltest::writeFile(real / "dm/uuid", uuid + "\n");
        fs::create_directories(real / "slaves");
        for (const auto& slave : slaves) {
            fs::create_directories(real / "slaves" / slave);
        }
        fs::create_directories(root / "sys/block");
        fs::create_symlink("../devices/virtual/block/" + name, root / "sys/block" / name);
        quiltest::writeFile(root / "dev" / name, "");
        // A major:minor number such as "253:1" also adds a sys/dev/block link, letting a mount's
        // device number resolve to this device.
        if (!number.empty()) {
            blockNumber(number, "../../devices/virtual/block/" + name);
        }
    }
    // A partition has no dm/uuid, so it ends a chain as unencrypted.
    void partition(const std::string& name, const std::string& number) {
        fs::create_directories(root / "sys/devices/pci0000:00/block/sda" / name);
        quiltest::writeFile(root / "dev" / name, "");
        blockNumber(number, "../../devices/pci0000:00/block/sda/" + name);
    }
    void blockNumber(const std::string& number, const std::string& target) {
        fs::create_directories(root / "sys/dev/block");
        fs::create_symlink(target, root / "sys/dev/block" / number);
    }
    // Mapper names are relative links into /dev, as real ones are.
    void mappedName(const std::string& name, const std::string& device) {
        fs::create_directories(root / "dev/mapper");
        fs::create_symlink("../" + device, root / "dev/mapper" / name);
    }
    // mountinfo tells the provider which file system holds a swap file.
    void mounts(const std::string& lines) { quiltest::writeFile(root / "proc/self/mountinfo", lines); }
    // Each read builds a fresh provider over the folder, so the setup is picked up however it
    // changed.
    QuilKernelMemory read() const { return QuilLinuxKernelMemoryProvider(root.path()).read(); }
};

} // namespace

TEST(QuilLinuxKernelMemoryProvider, SwapOnTheCommonEncryptedLayoutsReadsEncrypted) {
    struct Case {
        const char* layout;
        std::function<void(FakeMachine&)> build;
        const char* swaps;
        bool encrypted;
    };
    // Mounts device 253:1 from /dev/mapper/root on /. In the encrypted-root case it follows a
    // plain mount of / and is expected to take precedence.
    const std::string rootOnCrypt = "21 1 253:1 / / rw,relatime shared:1 - ext4 /dev/mapper/root rw\n";
    // Partitions count as encrypted only when every path down the slaves reaches a CRYPT device. A
    // mixed LVM set is therefore false, and the slave loop must end as false. A swap file goes by
    // the mount holding it: /home/swapfile follows the plain /home, not the encrypted root. The
    // btrfs case resolves through the mount source, since 0:31 has no sys/dev/block link.
    for (const Case& c : std::vector<Case>{
             {"LVM on LUKS",
              [](FakeMachine& m) {
                  m.device("dm-0", "CRYPT-LUKS2-0123-luks");
                  m.device("dm-1", "LVM-abcdefSWAP", {"dm-0"});
                  m.mappedName("vg-swap", "dm-1");
              },
              "/dev/mapper/vg-swap partition 400 300 -2\n", true},
             {"LVM on a plain partition",
              [](FakeMachine& m) {
                  m.partition("sda2", "8:2");
                  m.device("dm-1", "LVM-abcdefSWAP", {"sda2"});
              },
              "/dev/dm-1 partition 400 300 -2\n", false},
             {"LVM spanning one encrypted and one plain volume",
              [](FakeMachine& m) {
                  m.device("dm-0", "CRYPT-LUKS2-0123-luks");
                  m.partition("sda3", "8:3");
                  m.device("dm-1", "LVM-abcdefSWAP", {"dm-0", "sda3"});
              },
              "/dev/dm-1 partition 400 300 -2\n", false},
             {"swap file on an encrypted root",
              [&](FakeMachine& m) {
                  m.device("dm-1", "CRYPT-LUKS2-4567-root", {}, "253:1");
                  m.mounts("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n" + rootOnCrypt);
              },
              "/swapfile file 400 300 -2\n", true},
             {"swap file on btrfs on LUKS (an anonymous device number)",
              [](FakeMachine& m) {
                  m.device("dm-0", "CRYPT-LUKS2-89ab-root");
                  m.mappedName("root", "dm-0");
                  m.mounts("21 1 0:31 /@ / rw shared:1 - btrfs /dev/mapper/root rw\n");
              },
              "/swap/swap\\040file file 400 300 -2\n", true},
             {"swap file on a plain /home under an encrypted root",
              [&](FakeMachine& m) {
                  m.device("dm-1", "CRYPT-LUKS2-4567-root", {}, "253:1");
                  m.partition("sda3", "8:3");
                  m.mounts(rootOnCrypt + "30 21 8:3 / /home rw shared:2 - ext4 /dev/sda3 rw\n");
              },
              "/home/swapfile file 400 300 -2\n", false},
             {"swap file on a plain root",
              [](FakeMachine& m) {
                  m.partition("sda1", "8:1");
                  m.mounts("21 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n");
              },
              "/swapfile file 400 300 -2\n", false},
             {"a device-mapper loop in a made-up tree",
              [](FakeMachine& m) {
                  m.device("dm-1", "LVM-a", {"dm-2"});
                  m.device("dm-2", "LVM-b", {"dm-1"});
              },
              "/dev/dm-1 partition 400 300 -2\n", false},
         }) {
        SCOPED_TRACE(c.layout);
        // Each case starts from a fresh machine, so links never collide.
        FakeMachine machine(c.swaps);
        c.build(machine);
        EXPECT_EQ(machine.read().swapEncrypted, c.encrypted);
    }
}

TEST(QuilLinuxKernelMemoryProvider, NoSwapIsNotEncryptedSwapAndNegativeCountsAreRefused) {
    {
        // Unlike the empty folder above, a swaps table with no areas and a zero swap total reads
        // as not encrypted.
        FakeMachine machine("");
        quiltest::writeFile(machine.root / "proc/meminfo",
                            "MemTotal: 1000 kB\nMemAvailable: 500 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
        const auto memory = machine.read();
        EXPECT_EQ(memory.swapTotal, 0);
        EXPECT_FALSE(memory.swapEncrypted);
    }
    using P = QuilLinuxKernelMemoryProvider;
    // Negative values are refused and treated like absent lines, while valid lines beside them
    // still parse.
    const auto info = P::parseMeminfo("MemTotal: -5 kB\nMemAvailable: 10 kB\nSwapFree: -1 kB\nZswap: -7 kB\n");
    EXPECT_FALSE(info.memTotal);
    EXPECT_EQ(info.memAvailable, 10 * 1024);
    EXPECT_FALSE(info.swapFree);
    EXPECT_FALSE(info.zswap);

    // Fabricated figures that would overflow a subtraction are taken as missing lines.
    FakeMachine machine("");
    quiltest::writeFile(machine.root / "proc/meminfo", "MemTotal: 9223372036854775807 kB\nMemAvailable: -5 kB\n"
                                                       "SwapTotal: 9223372036854775807 kB\nSwapFree: -5 kB\n");
    quiltest::writeFile(machine.root / "sys/block/zram0/mm_stat", "4096 1024 -2048 0 2048 0 0 0\n");
    // The expected results: the total saturates at the int64 maximum, used stays 0 because
    // MemAvailable is refused, the negative zram field gives compressed 0, and both swap figures
    // are 0.
    const auto memory = machine.read();
    EXPECT_EQ(memory.physicalTotal, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(memory.physicalUsed, 0);
    EXPECT_EQ(memory.compressed, 0);
    EXPECT_EQ(memory.swapTotal, 0);
    EXPECT_EQ(memory.swapUsed, 0);
}
