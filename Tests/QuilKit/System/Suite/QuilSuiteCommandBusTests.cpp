/*
 * Exercises the suite command bus end to end: strict date parsing, the JSON envelope format, the
 * one-file-per-target queue with its target and age checks, file permissions, concurrent enqueue
 * and consume, the routing done by execute and send with English and Turkish summaries, and
 * notification-driven listeners. Most tests build a bus over a temporary base directory, enqueue
 * envelopes made by sample, then peek or consume with an explicit "now" and a 25-second window, so
 * acceptance rests only on the stamps they chose. Routing tests install a FakeSuiteHost through
 * ScopedSuiteHost to decide which siblings look running and to record activations and launches.
 * Listener tests pass a QuilManualExecutor, so callbacks run only when the test drains it.
 */
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"

#include "QuilKit/System/Suite/QuilSuiteCLIBridge.hpp"
#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"
#include "QuilKit/Utilities/QuilStrictJSON.hpp"
#include "Support/FakeSuiteHost.hpp"
#include "Support/PrivateSessionBus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace quilkit;
using quiltest::eventually;
using quiltest::FakeSuiteHost;
using quiltest::ScopedSuiteHost;
using K = QuilSuiteCommandKind;
using A = QuilSuiteApp;
using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

namespace {

// The default time is evaluated on each call, and each call gets a fresh random id. The stamp is
// floored to whole seconds because the wire format keeps no fraction; unfloored, an envelope read
// back from disk would not compare equal to the one enqueued.
QuilSuiteCommandEnvelope sample(A target = A::quilRAM, Clock::time_point when = Clock::now()) {
    return {Uuid::random(), std::chrono::floor<std::chrono::seconds>(when), A::quilPulse, target, K::ramSmartOffload,
            std::nullopt, std::nullopt, std::nullopt};
}

// The 07777 mask drops the file-type bits and keeps permission, setuid, setgid and sticky bits.
// The stat result is ignored; on failure the zeroed struct yields 0, which fails the mode
// comparisons instead of crashing.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}


} // namespace

// An offset is folded into UTC before comparing, so 12:30+02:30 and 07:00-03:00 both land on
// 10:00Z. Formatting always writes Z and truncates, so 900 ms past the second still prints :00.
TEST(QuilStrictJSON, DatesHaveWholeSecondsAndAZone) {
    const auto base = QuilStrictJSON::parseDate("2026-01-05T10:00:00Z");
    ASSERT_TRUE(base);
    EXPECT_EQ(QuilStrictJSON::formatDate(*base), "2026-01-05T10:00:00Z");
    EXPECT_EQ(QuilStrictJSON::parseDate("2026-01-05T12:30:00+02:30"), base);
    EXPECT_EQ(QuilStrictJSON::parseDate("2026-01-05T07:00:00-03:00"), base);
    EXPECT_EQ(QuilStrictJSON::formatDate(*base + std::chrono::milliseconds(900)), "2026-01-05T10:00:00Z");
    // Refused in turn: a fractional second, no zone, a space separator, February 30, hour 24, an
    // offset without its colon, and the empty string.
    for (const char* wrong : {"2026-01-05T10:00:00.5Z", "2026-01-05T10:00:00", "2026-01-05 10:00:00Z",
                              "2026-02-30T10:00:00Z", "2026-01-05T24:00:00Z", "2026-01-05T10:00:00+0200", ""}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(QuilStrictJSON::parseDate(wrong));
    }
}

TEST(QuilStrictJSON, DatesOutsideTheClocksRangeAreRefusedNotWrapped) {
    // The clock holds 64-bit nanoseconds: its first and last whole seconds read and write back.
    for (const char* edge : {"1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z"}) {
        SCOPED_TRACE(edge);
        const auto date = QuilStrictJSON::parseDate(edge);
        ASSERT_TRUE(date);
        EXPECT_EQ(QuilStrictJSON::formatDate(*date), edge);
    }
    // 01:47:16+02:00 is 23:47:16Z, the last whole second held, so the offset is applied before the
    // range check.
    EXPECT_TRUE(QuilStrictJSON::parseDate("2262-04-12T01:47:16+02:00"));
    // The -00:01 case is one minute past the last second once moved to UTC, so it is refused
    // although its written fields match the accepted edge.
    for (const char* far : {"1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z", "2262-04-11T23:47:16-00:01",
                            "2611-06-01T00:00:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
        SCOPED_TRACE(far);
        EXPECT_FALSE(QuilStrictJSON::parseDate(far));
    }

    // A command dated 2^64 ns (about 585 years) from now would wrap around to a fresh one.
    const std::time_t wrapped =
        std::chrono::floor<std::chrono::seconds>(Clock::now()).time_since_epoch().count() + 18446744074;
    std::tm utc{};
    ::gmtime_r(&wrapped, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Guards the test's own premise: the wrapped date must fall in the 2600s, outside the clock,
    // or the later rejection would prove nothing.
    ASSERT_EQ(std::string(text).substr(0, 2), "26");
    quiltest::TempDir base;
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path());
    ASSERT_TRUE(bus->enqueue(sample()));
    nlohmann::json record = nlohmann::json::parse(quiltest::readFile(bus->commandFile(A::quilRAM)));
    // Rewriting the timestamp field in the file the bus wrote mimics another process stamping that
    // far date; consume must refuse it instead of reading it as a date near now.
    record["timestamp"] = text;
    quiltest::writeFile(bus->commandFile(A::quilRAM), record.dump());
    EXPECT_FALSE(bus->consumePendingCommand(A::quilRAM, Clock::now(), 25));
}

TEST(QuilSuiteCommandEnvelope, WritesTheSharedFormAndRefusesWhatDoesNotFit) {
    auto envelope = sample();
    envelope.id = *Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    envelope.timestamp = *QuilStrictJSON::parseDate("2026-01-05T10:00:00Z");
    // An empty targetName is still written as "", while the unset optionals stay out of the
    // output; keys come out in sorted order and the id in upper case.
    envelope.targetName = "";
    const nlohmann::json written = envelope;
    EXPECT_EQ(written.dump(),
              R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"ramSmartOffload","sourceApp":"QuilPulse",)"
              R"("targetApp":"QuilRAM","targetName":"","timestamp":"2026-01-05T10:00:00Z"})");
    EXPECT_EQ(written.get<QuilSuiteCommandEnvelope>(), envelope);

    const std::string good = R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","timestamp":"2026-01-05T10:00:00Z",)"
                             R"("sourceApp":"QuilPulse","targetApp":"QuilRAM","kind":"ramFreezePID")";
    // Decoding ignores unknown keys such as "extra", treats a null payload as absent, and
    // normalises a lower-case id to upper case, as checked below.
    const auto decoded = nlohmann::json::parse(good + R"(,"targetPID":412,"payload":null,"extra":[1]})")
                             .get<QuilSuiteCommandEnvelope>();
    EXPECT_EQ(decoded.targetPID, 412);
    EXPECT_FALSE(decoded.payload);
    EXPECT_EQ(decoded.id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // 412.0 has no fractional part, so it is accepted as the integer 412.
    EXPECT_EQ(nlohmann::json::parse(good + R"(,"targetPID":412.0})").get<QuilSuiteCommandEnvelope>().targetPID, 412);

    // Each of these must throw: a fractional PID, 2147483648 (one past the 32-bit signed maximum),
    // a PID as a string, a numeric payload, a malformed id, a fractional timestamp, a missing
    // kind, a kind in the wrong case, and an array instead of an object.
    for (const std::string& wrong : std::vector<std::string>{
             good + R"(,"targetPID":412.5})", good + R"(,"targetPID":2147483648})", good + R"(,"targetPID":"412"})",
             good + R"(,"payload":5})",
             R"({"id":"x","timestamp":"2026-01-05T10:00:00Z","sourceApp":"QuilPulse","targetApp":"QuilRAM","kind":"ramThawAll"})",
             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":"2026-01-05T10:00:00.250Z","sourceApp":"QuilPulse","targetApp":"QuilRAM","kind":"ramThawAll"})",
             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":"2026-01-05T10:00:00Z","sourceApp":"QuilPulse","targetApp":"QuilRAM"})",
             R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":"2026-01-05T10:00:00Z","sourceApp":"QuilPulse","targetApp":"QuilRAM","kind":"RamThawAll"})",
             std::string("[]")}) {
        SCOPED_TRACE(wrong);
        EXPECT_THROW(nlohmann::json::parse(wrong).get<QuilSuiteCommandEnvelope>(), nlohmann::json::exception);
    }
}

TEST(QuilSuiteCommandBus, PendingCommandsAreCheckedForTargetAndAge) {
    quiltest::TempDir base;
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path());
    const auto now = Clock::now();
    struct Case {
        double offset;
        bool accepted;
    };
    for (const Case c : {Case{-25, true}, Case{25, true}, Case{-25.5, false}, Case{25.5, false}, Case{0, true}}) {
        SCOPED_TRACE(c.offset);
        auto envelope = sample(A::quilRAM, now);
        // The reference clock is the stamp minus the offset; with offset 25.5 it is 25.5 s before
        // the stamp, so the command looks 25.5 s in the future and is refused. A window of 25
        // therefore accepts exactly ±25 s either way.
        const auto reference = envelope.timestamp - std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(c.offset));
        ASSERT_TRUE(bus->enqueue(envelope));
        // Peeking never deletes, even when it refuses; the next line checks the file is still
        // there.
        EXPECT_EQ(bus->peekPendingCommand(A::quilRAM, reference, 25).has_value(), c.accepted);
        EXPECT_TRUE(fs::exists(bus->commandFile(A::quilRAM)));
        // Consuming deletes the file whether or not the command is accepted, so a stale command
        // cannot linger for the next reader.
        EXPECT_EQ(bus->consumePendingCommand(A::quilRAM, reference, 25).has_value(), c.accepted);
        EXPECT_FALSE(fs::exists(bus->commandFile(A::quilRAM)));
    }

    // A file for another target, or one that does not decode: consuming deletes it.
    auto foreign = sample(A::quilKill);
    // An envelope addressed to QuilKill but placed at QuilRAM's path fails the target check.
    quiltest::writeFile(bus->commandFile(A::quilRAM), nlohmann::json(foreign).dump());
    EXPECT_FALSE(bus->consumePendingCommand(A::quilRAM, Clock::now(), 25));
    EXPECT_FALSE(fs::exists(bus->commandFile(A::quilRAM)));
    quiltest::writeFile(bus->commandFile(A::quilRAM), R"({"kind":"nope"})");
    // An undecodable file is also left in place by peek but removed by consume.
    EXPECT_FALSE(bus->peekPendingCommand(A::quilRAM, Clock::now(), 25));
    EXPECT_TRUE(fs::exists(bus->commandFile(A::quilRAM)));
    EXPECT_FALSE(bus->consumePendingCommand(A::quilRAM, Clock::now(), 25));
    EXPECT_FALSE(fs::exists(bus->commandFile(A::quilRAM)));
    // With no file at all, consuming simply yields nothing.
    EXPECT_FALSE(bus->consumePendingCommand(A::quilRAM, Clock::now(), 25));

    // One pending command per target: the newer one wins.
    auto first = sample();
    auto second = sample();
    bus->enqueue(first);
    bus->enqueue(second);
    // Each enqueue replaces the target's file, so only the second envelope survives and comes back
    // intact.
    EXPECT_EQ(bus->consumePendingCommand(A::quilRAM, Clock::now(), 25), second);
    // Nothing but the command file is left behind.
    EXPECT_TRUE(fs::is_empty(bus->commandsDirectory()));
}

TEST(QuilSuiteCommandBus, DatesAtTheClocksEdgesAreComparedWithoutOverflow) {
    // Dates more than about 292 years apart cannot be subtracted on the clock itself; the first
    // and last seconds it holds are 2^64 ns apart less two seconds, which once wrapped around
    // looked like a command two seconds old.
    quiltest::TempDir base;
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path());
    // The parsed date is dereferenced unchecked; every string in the table lies inside the clock's
    // range.
    const auto date = [](const char* text) { return *QuilStrictJSON::parseDate(text); };
    struct Case {
        const char* stamped;
        const char* now;
        bool accepted;
    };
    // 2^63 ns is about 292 years, so gaps such as 1733 to 2026 (293 years) cannot be subtracted as
    // signed nanoseconds and must still be refused. The last three cases show that the 25 s window
    // still works at the top edge: 25 s ahead passes, 26 s does not.
    for (const Case c : {Case{"1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z", false},
                         Case{"2262-04-11T23:47:16Z", "1677-09-21T00:12:44Z", false},
                         Case{"1700-01-01T00:00:00Z", "2026-06-01T00:00:00Z", false},
                         Case{"1733-01-01T00:00:00Z", "2026-06-01T00:00:00Z", false},
                         Case{"2260-01-01T00:00:00Z", "1720-01-01T00:00:00Z", false},
                         Case{"1677-09-21T00:12:44Z", "1677-09-21T00:13:09Z", true},
                         Case{"2262-04-11T23:47:16Z", "2262-04-11T23:46:51Z", true},
                         Case{"2262-04-11T23:47:16Z", "2262-04-11T23:46:50Z", false}}) {
        SCOPED_TRACE(std::string(c.stamped) + " at " + c.now);
        // Written as another application would write it, so the date goes through the parser.
        ASSERT_TRUE(bus->enqueue(sample()));
        nlohmann::json record = nlohmann::json::parse(quiltest::readFile(bus->commandFile(A::quilRAM)));
        record["timestamp"] = c.stamped;
        quiltest::writeFile(bus->commandFile(A::quilRAM), record.dump());
        EXPECT_EQ(bus->peekPendingCommand(A::quilRAM, date(c.now), 25).has_value(), c.accepted);
        EXPECT_EQ(bus->consumePendingCommand(A::quilRAM, date(c.now), 25).has_value(), c.accepted);
    }
}

TEST(QuilSuiteLiveness, DatesAtTheClocksEdgesAreNeverFresh) {
    const auto date = [](const char* text) { return *QuilStrictJSON::parseDate(text); };
    // The probe returns 0 for every PID, so in these checks freshness rests on the two dates
    // alone.
    const auto alive = [](std::int32_t) { return 0; };
    EXPECT_FALSE(QuilSuiteLiveness::isFresh(date("1677-09-21T00:12:44Z"), 412, date("2262-04-11T23:47:16Z"), 25, alive));
    EXPECT_FALSE(QuilSuiteLiveness::isFresh(date("1700-01-01T00:00:00Z"), 412, date("2026-06-01T00:00:00Z"), 25, alive));
    EXPECT_TRUE(QuilSuiteLiveness::isFresh(date("2262-04-11T23:47:00Z"), 412, date("2262-04-11T23:47:16Z"), 25, alive));
    // The full gap between the first and last seconds, well over 2^63 ns, comes back as an exact
    // double instead of wrapping.
    EXPECT_DOUBLE_EQ(QuilSuiteLiveness::secondsApart(date("1677-09-21T00:12:44Z"), date("2262-04-11T23:47:16Z")),
                     18446744072.0);
}

TEST(QuilSuiteCommandBus, CommandFilesArePrivate) {
    quiltest::TempDir root;
    // The SuiteTelemetry directory does not exist yet, so the checks below cover directories the
    // bus creates itself.
    auto bus = std::make_shared<QuilSuiteCommandBus>(root / "SuiteTelemetry");
    ASSERT_TRUE(bus->enqueue(sample()));
    EXPECT_EQ(modeOf(root / "SuiteTelemetry"), 0700u);
    EXPECT_EQ(modeOf(bus->commandsDirectory()), 0700u);
    EXPECT_EQ(modeOf(bus->commandFile(A::quilRAM)), 0600u);
    // The default bus derives its location from XDG_DATA_HOME, so the expected path is built from
    // the same variable.
    EXPECT_EQ(QuilSuiteCommandBus().commandsDirectory(),
              fs::path(std::getenv("XDG_DATA_HOME")) / "Lumigrove/SuiteTelemetry/Commands");
}

TEST(QuilSuiteCommandBus, AConcurrentWriterNeverLosesItsLastCommand) {
    quiltest::TempDir base;
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path());
    // The atomic flag lets the main loop see when the writer has finished.
    std::atomic<bool> writing = true;
    std::vector<QuilSuiteCommandEnvelope> written;
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            // written is touched only by the writer until join, and is read only after it.
            written.push_back(sample());
            ASSERT_TRUE(bus->enqueue(written.back()));
        }
        writing = false;
    });
    std::vector<Uuid> consumed;
    // The reader consumes in a tight loop while the writer is still replacing the file, so reads
    // overlap writes.
    while (writing) {
        if (auto envelope = bus->consumePendingCommand(A::quilRAM, Clock::now(), 25)) {
            consumed.push_back(envelope->id);
        }
    }
    writer.join();
    // One last consume after join picks up a final command that the loop may have missed.
    if (auto envelope = bus->consumePendingCommand(A::quilRAM, Clock::now(), 25)) {
        consumed.push_back(envelope->id);
    }
    ASSERT_FALSE(consumed.empty());
    // The last command written is always delivered, and nothing is delivered twice.
    EXPECT_EQ(consumed.back(), written.back().id);
    std::set<Uuid> unique(consumed.begin(), consumed.end());
    EXPECT_EQ(unique.size(), consumed.size());
}

namespace {

// Expected values for one QuilSuiteCommandResult: success, exit code, stderr text, transport kind,
// and the summary in each language.
struct Outcome {
    bool succeeded;
    int exitCode;
    std::string stderr;
    QuilSuiteCommandTransport::Kind transport;
    std::string en, tr;
};

} // namespace

TEST(QuilSuiteCommandBus, ExecuteReportsEachOutcomeInEnglishAndTurkish) {
    auto host = std::make_shared<FakeSuiteHost>();
    ScopedSuiteHost scoped(host);
    quiltest::TempDir base;
    quiltest::TempDir tools;
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path());
    // The fake tool prints JSON whose message field becomes the summary in the second case.
    quiltest::writeFile(tools / "quilram-cli", "#!/bin/sh\necho '{\"message\":\"offloaded\"}'\n");
    fs::permissions(tools / "quilram-cli", fs::perms::owner_all);
    const fs::path entries = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
    // A desktop entry under XDG_DATA_HOME/applications is what makes QuilSheet count as installed
    // here; it is removed at the end of the test.
    quiltest::writeFile(entries / "com.lumigrove.quilsheet.desktop", "[Desktop Entry]\nType=Application\nName=QuilSheet\nExec=/bin/true\n");
    // A base that is a file: no command can be written below it.
    quiltest::writeFile(base / "blocked", "");
    // Directory creation under a regular file fails, so every enqueue through this bus fails.
    auto blocked = std::make_shared<QuilSuiteCommandBus>(base / "blocked");

    using T = QuilSuiteCommandTransport;
    for (const char* language : {"en", "tr"}) {
        SCOPED_TRACE(language);
        // LANGUAGE picks the summary language, and the scoped setter restores it after each pass.
        quiltest::ScopedEnv env("LANGUAGE", language);
        const bool en = std::string(language) == "en";
        auto check = [&](const QuilSuiteCommandResult& result, const Outcome& o) {
            EXPECT_EQ(result.succeeded, o.succeeded);
            EXPECT_EQ(result.exitCode, o.exitCode);
            EXPECT_EQ(result.stderr, o.stderr);
            EXPECT_TRUE(result.stdout.empty());
            EXPECT_EQ(result.transport.kind(), o.transport);
            EXPECT_EQ(result.summary, en ? o.en : o.tr);
        };
        // QuilFocus is matched only by name and QuilKill only by identifier; both count as
        // running.
        host->setRunning({{std::nullopt, "QuilFocus"}, {"com.lumigrove.quilkill", std::nullopt}});

        // 1: an invalid process id; nothing is written.
        for (std::int32_t pid : {1, 0, -4}) {
            check(bus->execute(K::killInspectPID, A::quilPulse, A::quilKill, pid),
                  {false, 2, "Invalid target PID.", T::unavailable, "Invalid target process ID.",
                   "Geçersiz hedef süreç kimliği."});
        }
        EXPECT_FALSE(fs::exists(bus->commandFile(A::quilKill)));

        // 2: the tool's own result.
        const auto tool = bus->execute(K::ramSmartOffload, A::quilPulse, A::quilRAM, std::nullopt, std::nullopt,
                                       std::nullopt, true, true, {tools.path().string()}, 10);
        EXPECT_EQ(tool.summary, "offloaded");
        EXPECT_EQ(tool.transport, T::cliBinary("quilram-cli"));

        // 3 and 4: headless without a tool, running target.
        check(bus->execute(K::focusTogglePause, A::quilPulse, A::quilFocus),
              {true, 0, "", T::liveDaemonSilentIPC, "Sent focusTogglePause silently to running QuilFocus.",
               "QuilFocus arka plan işlemine sessizce iletildi."});
        EXPECT_TRUE(bus->consumePendingCommand(A::quilFocus, Clock::now(), 25));
        // Same route, but the write fails, giving exit code 1 and the silent-IPC transport.
        check(blocked->execute(K::focusTogglePause, A::quilPulse, A::quilFocus),
              {false, 1, "Failed to enqueue silent IPC command.", T::liveDaemonSilentIPC,
               "Failed to send command to QuilFocus.", "QuilFocus uygulamasına komut gönderilemedi."});

        // 5: headless, target not running; never launched, whatever the flags say.
        check(bus->execute(K::mixerUnmuteAll, A::quilPulse, A::quilMixer, std::nullopt, std::nullopt, std::nullopt,
                           true, true),
              {false, 127, "QuilMixer CLI is unavailable and QuilMixer is not running.", T::unavailable,
               "QuilMixer CLI not found and app is not running in background.",
               "QuilMixer CLI bulunamadı ve arka planda çalışmıyor."});

        // 6: a window kind to a running target; brought forward only for openUI with bringToFront.
        const auto activatedBefore = host->activated().size();
        // A valid PID sent to running QuilKill brings it forward once, as the count check below
        // shows.
        check(bus->execute(K::killInspectPID, A::quilPulse, A::quilKill, 412),
              {true, 0, "", T::liveDaemonSilentIPC, "Dispatched killInspectPID to QuilKill.",
               "QuilKill uygulamasına iletildi."});
        EXPECT_EQ(host->activated().size(), activatedBefore + 1);
        bus->execute(K::killOpenCrosshair, A::quilPulse, A::quilKill);
        bus->execute(K::killInspectPID, A::quilPulse, A::quilKill, std::nullopt, std::nullopt, std::nullopt, true, false);
        EXPECT_EQ(host->activated().size(), activatedBefore + 1);
        // Each of the three calls replaced the file, so the pending command is the last one, a
        // killInspectPID.
        const auto pending = bus->consumePendingCommand(A::quilKill, Clock::now(), 25);
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->kind, K::killInspectPID);

        // 7: not running but installed: the file waits and the sibling is opened.
        const auto openedBefore = host->opened().size();
        // QuilSheet is not running but has an entry: the command waits in its file with the
        // payload, and the entry is opened with a true flag.
        check(bus->execute(K::sheetOpenFile, A::quilPulse, A::quilSheet, std::nullopt, std::nullopt, "/tmp/a.csv"),
              {true, 0, "", T::guiLaunch, "Dispatched sheetOpenFile to QuilSheet.", "QuilSheet uygulamasına iletildi."});
        ASSERT_EQ(host->opened().size(), openedBefore + 1);
        EXPECT_EQ(host->opened().back(), std::make_pair(entries / "com.lumigrove.quilsheet.desktop", true));
        EXPECT_EQ(bus->peekPendingCommand(A::quilSheet, Clock::now(), 25)->payload, "/tmp/a.csv");

        // 8: not running and not installed, or no launch allowed, or the file not written.
        const Outcome notInstalled{false, 1, "QuilGit is not installed or unavailable.", T::unavailable,
                                   "QuilGit is not installed.", "QuilGit kurulu değil."};
        check(bus->execute(K::gitOpenRepo, A::quilPulse, A::quilGit), notInstalled);
        // Passing false for the launch flag reports QuilSheet as not installed, even though its
        // entry exists.
        check(bus->execute(K::sheetOpenFile, A::quilPulse, A::quilSheet, std::nullopt, std::nullopt, std::nullopt, false),
              {false, 1, "QuilSheet is not installed or unavailable.", T::unavailable, "QuilSheet is not installed.",
               "QuilSheet kurulu değil."});
        // When the write fails, the result is reported as not installed.
        check(blocked->execute(K::killInspectPID, A::quilPulse, A::quilKill),
              {false, 1, "QuilKill is not installed or unavailable.", T::unavailable, "QuilKill is not installed.",
               "QuilKill kurulu değil."});
    }
    // The entry lives under the shared XDG_DATA_HOME, not a temporary directory, so it must be
    // removed by hand.
    fs::remove(entries / "com.lumigrove.quilsheet.desktop");
}

TEST(QuilSuiteCommandBus, SendHandsOverWithoutWaitingAndChecksTheToolThatWouldRun) {
    auto host = std::make_shared<FakeSuiteHost>();
    ScopedSuiteHost scoped(host);
    quiltest::TempDir base;
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path());
    const fs::path localBin = fs::path(std::getenv("HOME")) / ".local/bin";
    quiltest::writeFile(localBin / "quilkill-cli", "#!/bin/sh\n");
    fs::permissions(localBin / "quilkill-cli", fs::perms::owner_all);

    // send applies the same PID check as execute and returns only whether the hand-over was made.
    EXPECT_FALSE(bus->send(K::killInspectPID, A::quilPulse, A::quilKill, 1));
    // ramSmartOffload runs the memory sibling's tool: the target's own tool does not count.
    EXPECT_FALSE(bus->send(K::ramSmartOffload, A::quilPulse, A::quilKill));
    // With quilkill-cli in ~/.local/bin the tool route is used, so no command file is written.
    EXPECT_TRUE(bus->send(K::killAllFrozen, A::quilPulse, A::quilKill));
    EXPECT_FALSE(fs::exists(bus->commandFile(A::quilKill)));

    // A lower-case process name is enough for QuilMusic to count as running.
    host->setRunning({{std::nullopt, "quilmusic"}});
    EXPECT_TRUE(bus->send(K::musicNextTrack, A::quilPulse, A::quilMusic));
    EXPECT_TRUE(bus->peekPendingCommand(A::quilMusic, Clock::now(), 25));
    // A music kind aimed at QuilMixer is refused, and so is a QuilGit kind with neither a tool nor
    // an installed app.
    EXPECT_FALSE(bus->send(K::musicNextTrack, A::quilPulse, A::quilMixer));
    EXPECT_FALSE(bus->send(K::gitOpenRepo, A::quilPulse, A::quilGit));
    // The tool sits in the real home directory, so it is removed after the test.
    fs::remove(localBin / "quilkill-cli");
}

TEST(QuilSuiteCommandBus, WithoutASessionBusNothingFails) {
    auto host = std::make_shared<FakeSuiteHost>();
    ScopedSuiteHost scoped(host);
    host->setRunning({{std::nullopt, "QuilTask"}});
    quiltest::TempDir base;
    auto executor = std::make_shared<QuilManualExecutor>();
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path(), executor);
    // No session bus was started in this test, so the shared notification center is disconnected.
    EXPECT_FALSE(QuilDistributedNotificationCenter::shared().isConnected());
    // Listening and observing come back inactive, and posting is a silent no-op, yet execute still
    // succeeds through the command file.
    auto listening = bus->startListening(A::quilTask, [](const QuilSuiteCommandEnvelope&) {});
    EXPECT_FALSE(listening.isActive());
    EXPECT_FALSE(bus->observeDataChanged(A::quilTask, [] {}).isActive());
    QuilSuiteCLIBridge::postDataChanged(A::quilTask);
    EXPECT_TRUE(bus->execute(K::taskOpenQuickCapture, A::quilPulse, A::quilTask).succeeded);
}

TEST(QuilSuiteCommandBus, ListenersWakeOnNotificationsFromAnotherProcess) {
    // start returns an error text, empty when the private bus came up.
    const std::string failure = quiltest::PrivateSessionBus::start();
    ASSERT_TRUE(failure.empty()) << failure;
    quiltest::TempDir base;
    auto executor = std::make_shared<QuilManualExecutor>();
    auto bus = std::make_shared<QuilSuiteCommandBus>(base.path(), executor);
    std::vector<QuilSuiteCommandEnvelope> received;
    // Callbacks are queued on the manual executor, so each poll drains it before checking how many
    // commands have arrived.
    auto drainUntil = [&](std::size_t count) {
        return eventually([&] {
            executor->drain();
            return received.size() >= count;
        });
    };

    // A command that waited before anyone listened is picked up once, shortly after.
    const auto early = sample();
    ASSERT_TRUE(bus->enqueue(early));
    auto listening = bus->startListening(A::quilRAM, [&](const QuilSuiteCommandEnvelope& envelope) {
        // Each callback must run on the bus's executor, not on the notification thread.
        EXPECT_TRUE(executor->isCurrent());
        received.push_back(envelope);
    });
    ASSERT_TRUE(listening.isActive());
    // A command enqueued before startListening is delivered without any notification.
    ASSERT_TRUE(drainUntil(1));
    EXPECT_EQ(received[0], early);

    // The wake-up comes from another process, as a sibling would send it.
    const auto later = sample();
    ASSERT_TRUE(bus->enqueue(later));
    // dbus-send runs as a separate process, so the signal arrives the way a sibling would send it,
    // with the notification name and an empty string as arguments.
    const std::string command = "dbus-send --session --type=signal /com/lumigrove/Suite com.lumigrove.Suite.Notification "
                                "string:" + QuilSuiteCommandBus::notificationName(A::quilRAM) + " string:";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(drainUntil(2));
    EXPECT_EQ(received[1], later);

    // Several notifications for one file deliver it once.
    bus->enqueue(sample());
    // The first delivery consumes the file, so the other two notifications find nothing.
    for (int i = 0; i < 3; ++i) {
        QuilDistributedNotificationCenter::shared().post(QuilSuiteCommandBus::notificationName(A::quilRAM));
    }
    ASSERT_TRUE(drainUntil(3));
    // The pause and final drain give any late duplicate time to arrive before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    executor->drain();
    EXPECT_EQ(received.size(), 3u);

    // Data-changed notifications reach their observers; a removed listener hears nothing more.
    std::atomic<int> changes = 0;
    auto observing = bus->observeDataChanged(A::quilRAM, [&] { ++changes; });
    QuilSuiteCLIBridge::postDataChanged(A::quilRAM);
    // Only the QuilRAM data change is counted; the QuilKill one goes to nobody.
    QuilSuiteCLIBridge::postDataChanged(A::quilKill);
    EXPECT_TRUE(eventually([&] {
        executor->drain();
        return changes == 1;
    }));
    // After removal, a fresh command plus a notification delivers nothing, and the data-changed
    // count stays at one.
    listening.remove();
    bus->enqueue(sample());
    QuilDistributedNotificationCenter::shared().post(QuilSuiteCommandBus::notificationName(A::quilRAM));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    executor->drain();
    EXPECT_EQ(received.size(), 3u);
    EXPECT_EQ(changes, 1);
}
