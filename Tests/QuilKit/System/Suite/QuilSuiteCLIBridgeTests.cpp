#include "QuilKit/System/Suite/QuilSuiteCLIBridge.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

using namespace quilkit;
using K = QuilSuiteCommandKind;
using A = QuilSuiteApp;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

QuilSuiteCommandEnvelope envelope(K kind, std::optional<std::int32_t> pid, std::optional<std::string> name,
                                  std::optional<std::string> payload, A target = A::quilKill) {
    QuilSuiteCommandEnvelope e;
    e.kind = kind;
    e.sourceApp = A::quilPulse;
    e.targetApp = target;
    e.targetPID = pid;
    e.targetName = std::move(name);
    e.payload = std::move(payload);
    return e;
}

void writeTool(const fs::path& path, const std::string& script) {
    quiltest::writeFile(path, "#!/bin/sh\n" + script);
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

TEST(QuilSuiteCLIBridge, CommandLinesFollowTheKindsRules) {
    using std::nullopt;
    struct Case {
        K kind;
        std::optional<std::int32_t> pid;
        std::optional<std::string> name, payload;
        std::optional<A> app;
        Args args;
    };
    const std::vector<Case> cases{
        {K::ramFreezePID, 1, "Safari", nullopt, nullopt, {}},
        {K::ramFreezePID, 412, "  Safari \n", nullopt, A::quilRAM, {"freeze", "412", "--json", "--name", "Safari"}},
        {K::ramFreezePID, 412, "   ", nullopt, A::quilRAM, {"freeze", "412", "--json"}},
        {K::killProcessTree, nullopt, "node", "9999", A::quilKill, {"kill-tree", "node", "--json"}},
        {K::killProcessTree, 77, "node", "9999", A::quilKill, {"kill-tree", "77", "--json"}},
        {K::killProcessTree, 0, nullopt, nullopt, nullopt, {}},
        {K::dnsToggleShield, nullopt, nullopt, "EnAbLeD", A::quilDNS, {"shield", "on", "--json"}},
        {K::dnsToggleShield, nullopt, nullopt, " 0 ", A::quilDNS, {"shield", "off", "--json"}},
        {K::dnsToggleShield, nullopt, nullopt, "maybe", A::quilDNS, {"shield", "toggle", "--json"}},
        {K::dnsToggleShield, nullopt, nullopt, nullopt, A::quilDNS, {"shield", "toggle", "--json"}},
        {K::mindAskPrompt, nullopt, nullopt, "   ", nullopt, {}},
        {K::serveToggleTLS, nullopt, nullopt, "   ", A::quilServe, {"secure", "all"}},
        {K::dbRunQuery, nullopt, nullopt, R"({"file": "/d.db", "query": "SELECT 1"})", A::quilDB,
         {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, nullopt, R"({"path": 5, "file": "/d.db", "sql": " SELECT 1 "})", A::quilDB,
         {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, nullopt, "/d.db  ::  SELECT 1", A::quilDB, {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, "/d.db", "SELECT 1", A::quilDB, {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, nullopt, "SELECT 1", nullopt, {}},
        {K::sheetRunSQL, nullopt, nullopt, "/s.csv::SELECT *", A::quilSheet, {"sql", "/s.csv", "SELECT *", "--json"}},
        {K::readSaveURL, nullopt, "Title", nullopt, A::quilRead, {"save", "--clipboard", "--json"}},
        {K::readSaveURL, nullopt, "Title", "https://x.example", A::quilRead,
         {"save", "https://x.example", "--json", "--title", "Title"}},
        {K::backupRunPlan, nullopt, nullopt, nullopt, A::quilBackup, {"run", "--all"}},
        {K::backupRunPlan, nullopt, "nightly", nullopt, A::quilBackup, {"run", "nightly"}},
        {K::flowRunWorkflow, nullopt, nullopt, nullopt, A::quilFlow, {"run", "--json"}},
        {K::flowRunWorkflow, nullopt, "wf", "payload", A::quilFlow, {"run", "wf", "--json"}},
        {K::findQuickSearch, nullopt, "n", "p", A::quilFind, {"search", "p", "--limit", "25", "--json"}},
        {K::vmCreateSnapshot, nullopt, "vm1", "snap", A::quilVM, {"snapshot", "vm1", "snap"}},
        {K::vmCreateSnapshot, nullopt, nullopt, nullopt, nullopt, {}},
        {K::vmStartMachine, nullopt, nullopt, "vm2", A::quilVM, {"start", "vm2", "--headless"}},
        {K::vmStopMachine, nullopt, "vm1", "vm2", A::quilVM, {"stop", "vm1"}},
        {K::rescueScanSnapshots, nullopt, nullopt, nullopt, A::quilRescue, {"snapshots", "/", "--json"}},
        {K::taskCompleteTask, nullopt, nullopt, "42", A::quilTask, {"done", "42"}},
        {K::vpnImportURI, nullopt, nullopt, "vless://secret@h", A::quilVPN, {"import", "vless://secret@h", "--json"}},
        {K::wallBlockProcess, nullopt, "proc", "pl", A::quilWall, {"block", "proc", "--json"}},
        {K::focusTogglePause, nullopt, "n", "p", nullopt, {}},
        {K::taskOpenToday, nullopt, "n", "p", nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.rawValue());
        // The command line goes to the sibling of the kind, whatever the envelope's target says.
        const auto result = QuilSuiteCLIBridge::invocation(envelope(c.kind, c.pid, c.name, c.payload, A::quilMail));
        if (!c.app) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->targetApp, *c.app);
        EXPECT_EQ(result->arguments, c.args);
    }
}

TEST(QuilSuiteCLIBridge, SummaryComesFromJsonThenTheFirstNonBlankLine) {
    struct Case {
        std::string out, err;
        std::int32_t code;
        std::string summary;
    };
    const std::vector<Case> cases{
        {R"({"summary": "", "message": "Freed 2 GB", "error": "x"})", "", 0, "Freed 2 GB"},
        {R"({"summary": "  padded  "})", "", 0, "  padded  "},
        {R"([1, 2, 3])", "", 0, "quilvm: 3 item(s)"},
        {R"({"summary": 5})", "", 0, R"({"summary": 5})"},
        {"", "", 2, "quilvm exited with code 2."},
        {"", "", 0, "quilvm completed."},
        {"all good\nsecond", "\n   \nreal failure\n", 1, "real failure"},
        {"first line", "", 1, "first line"},
        {"\r\n\t \x0b  shown  \xe2\x80\xa8next", "", 0, "shown"},
        {"42", "", 0, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(QuilSuiteCLIBridge::extractSummary(c.out, c.err, "quilvm", c.code), c.summary);
    }
}

TEST(QuilSuiteCLIBridge, TimeoutsAreClampedBeforeConversion) {
    using std::chrono::seconds;
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(0), seconds(1));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(-5), seconds(1));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(std::nan("")), seconds(1));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(2.5), std::chrono::milliseconds(2500));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(std::numeric_limits<double>::infinity()), seconds(1'000'000'000));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(1e300), seconds(1'000'000'000));
}

TEST(QuilSuiteCLIBridge, RunsTheSiblingsToolAndReportsItsOutcome) {
    quiltest::TempDir tools;
    writeTool(tools / "quilram-cli", "echo \"  {\\\"summary\\\": \\\"Offloaded $1 $2 $3\\\"}  \"\n");
    const auto ok = QuilSuiteCLIBridge::runCLI(envelope(K::ramBalancedOffload, std::nullopt, std::nullopt, std::nullopt),
                                               {tools.path().string()}, 10);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->succeeded);
    EXPECT_EQ(ok->exitCode, 0);
    EXPECT_EQ(ok->stdout, R"({"summary": "Offloaded offload --mode balanced"})");
    EXPECT_EQ(ok->summary, "Offloaded offload --mode balanced");
    EXPECT_EQ(ok->transport, QuilSuiteCommandTransport::cliBinary("quilram-cli"));

    writeTool(tools / "quilkill", "echo partial\necho '' >&2\necho '   ' >&2\necho 'no such process' >&2\nexit 3\n");
    const auto failed = QuilSuiteCLIBridge::runRawCLI(A::quilKill, {"kill-tree", "1"}, {tools.path().string()}, 10);
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.stderr, "no such process");
    EXPECT_EQ(failed.summary, "no such process");
    EXPECT_EQ(failed.transport, QuilSuiteCommandTransport::cliBinary("quilkill"));

    // No invocation, no tool: nothing to report.
    EXPECT_FALSE(QuilSuiteCLIBridge::runCLI(envelope(K::taskOpenToday, std::nullopt, std::nullopt, std::nullopt),
                                            {tools.path().string()}, 10));
    EXPECT_FALSE(QuilSuiteCLIBridge::runCLI(envelope(K::vmRefresh, std::nullopt, std::nullopt, std::nullopt),
                                            {tools.path().string()}, 10));
    const auto missing = QuilSuiteCLIBridge::runRawCLI(A::quilVM, {"list"}, {tools.path().string()}, 10);
    EXPECT_EQ(missing, (QuilSuiteCommandResult{false, 127, "", "QuilVM CLI binary not found.",
                                               QuilSuiteCommandTransport::none(), "QuilVM CLI is not installed."}));
}

TEST(QuilSuiteCLIBridge, ATimeOutOfZeroStopsTheToolAfterOneSecond) {
    quiltest::TempDir tools;
    writeTool(tools / "quiltor-cli", "exec sleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 0);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, -1);
    EXPECT_FALSE(result->succeeded);
    EXPECT_EQ(result->stderr, "Operation cancelled.");
    EXPECT_EQ(result->summary, "Operation cancelled.");
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(10));

    quiltest::ScopedEnv turkish("LANGUAGE", "tr");
    const auto tr = QuilSuiteCLIBridge::runRawCLI(A::quilTor, {}, {tools.path().string()}, -3);
    EXPECT_EQ(tr.summary, "İşlem iptal edildi.");
    const auto missing = QuilSuiteCLIBridge::runRawCLI(A::quilVM, {}, {tools.path().string()}, 1);
    EXPECT_EQ(missing.summary, "QuilVM CLI aracı kurulu değil.");
}

namespace {

// True once `pid` has ended (or only waits, as a zombie, for a parent to collect it).
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

pid_t readPid(const fs::path& file) {
    return quiltest::eventually([&] { return !quiltest::readFile(file).empty(); })
               ? static_cast<pid_t>(std::stol(quiltest::readFile(file)))
               : -1;
}

} // namespace

TEST(QuilSuiteCLIBridge, ValuesThatWouldBecomeOptionsAreRefusedBeforeAnythingRuns) {
    using std::nullopt;
    struct Case {
        K kind;
        std::optional<std::string> name;
        std::optional<std::string> payload;
        A tool;
    };
    quiltest::TempDir tools;
    const fs::path ran = tools / "ran";
    for (const char* name : {"quilkill-cli", "quilmind-cli", "quilvm", "quildb-cli", "quilrescue-cli", "quilbackup-cli",
                             "quilserve-cli"}) {
        writeTool(tools / name, "touch '" + ran.string() + "'\necho '{\"summary\":\"ran\"}'\n");
    }
    for (const Case& c : std::vector<Case>{
             {K::killProcessTree, "-1", nullopt, A::quilKill},
             {K::killProcessTree, nullopt, "--all", A::quilKill},
             {K::mindAskPrompt, nullopt, "--config=evil.toml", A::quilMind},
             {K::mindAskPrompt, nullopt, "  -x", A::quilMind},
             {K::vmStopMachine, "--all", nullopt, A::quilVM},
             {K::vmCreateSnapshot, "vm", "-rf", A::quilVM},
             {K::dbRunQuery, nullopt, "-f.db::SELECT 1", A::quilDB},
             {K::dbRunQuery, nullopt, R"({"path":"a.db","sql":"--drop"})", A::quilDB},
             {K::rescueScanSnapshots, nullopt, "-r", A::quilRescue},
             {K::backupRunPlan, "--everything", nullopt, A::quilBackup},
             {K::serveToggleTLS, nullopt, "-off", A::quilServe},
         }) {
        const auto e = envelope(c.kind, nullopt, c.name, c.payload, c.tool);
        SCOPED_TRACE(c.kind.rawValue() + " " + c.name.value_or("") + " " + c.payload.value_or(""));
        EXPECT_TRUE(QuilSuiteCLIBridge::hasOptionLikeValue(e));
        EXPECT_FALSE(QuilSuiteCLIBridge::invocation(e));
        const auto result = QuilSuiteCLIBridge::runCLI(e, {tools.path().string()}, 10);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, (QuilSuiteCommandResult{false, 2, "", "Refused a payload or target name that begins with \"-\".",
                                                   QuilSuiteCommandTransport::none(),
                                                   "A name or payload cannot begin with \"-\"."}));
        EXPECT_FALSE(fs::exists(ran));
    }

    // A dash inside a value, our own "--all", and values that follow an option of their own.
    for (const auto& [e, args] : std::vector<std::pair<QuilSuiteCommandEnvelope, Args>>{
             {envelope(K::mindAskPrompt, nullopt, nullopt, "a -b"), {"ask", "a -b", "--json"}},
             {envelope(K::backupRunPlan, nullopt, nullopt, nullopt), {"run", "--all"}},
             {envelope(K::ramFreezePID, 42, "-odd", nullopt), {"freeze", "42", "--json", "--name", "-odd"}},
             {envelope(K::readSaveURL, nullopt, "-t", "https://a.example/x"),
              {"save", "https://a.example/x", "--json", "--title", "-t"}},
         }) {
        SCOPED_TRACE(e.kind.rawValue());
        EXPECT_FALSE(QuilSuiteCLIBridge::hasOptionLikeValue(e));
        const auto call = QuilSuiteCLIBridge::invocation(e);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->arguments, args);
    }

    // The bus hands the refusal to its caller, and runs nothing either.
    auto bus = std::make_shared<QuilSuiteCommandBus>(tools / "suite");
    const auto viaBus = bus->execute(K::killProcessTree, A::quilPulse, A::quilKill, nullopt, "-1", nullopt, false, false,
                                     {tools.path().string()}, 10);
    EXPECT_EQ(viaBus.exitCode, 2);
    EXPECT_EQ(viaBus.summary, "A name or payload cannot begin with \"-\".");
    EXPECT_FALSE(bus->send(K::killProcessTree, A::quilPulse, A::quilKill, nullopt, "-1"));
    EXPECT_FALSE(fs::exists(ran));

    quiltest::ScopedEnv turkish("LANGUAGE", "tr");
    const auto tr = QuilSuiteCLIBridge::runCLI(envelope(K::killProcessTree, nullopt, "-1", nullopt), {tools.path().string()}, 10);
    ASSERT_TRUE(tr);
    EXPECT_EQ(tr->summary, "Bir ad veya içerik \"-\" ile başlayamaz.");
}

TEST(QuilSuiteCLIBridge, ABackgroundJobHoldingTheOutputDoesNotHoldTheResult) {
    quiltest::TempDir tools;
    const fs::path pidFile = tools / "background.pid";
    writeTool(tools / "quiltor-cli", "sleep 300 &\necho $! > '" + pidFile.string() + "'\necho '{\"summary\":\"New identity\"}'\nexit 0\n");
    const auto started = std::chrono::steady_clock::now();
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 45);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const pid_t background = readPid(pidFile);
    if (background > 0) {
        ::kill(background, SIGKILL);
    }
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded);
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(result->summary, "New identity");
    // A short grace after the tool's exit, not the 45 s time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST(QuilSuiteCLIBridge, ATimeOutStopsTheToolsWholeProcessGroup) {
    quiltest::TempDir tools;
    const fs::path pidFile = tools / "background.pid";
    writeTool(tools / "quiltor-cli", "sleep 300 &\necho $! > '" + pidFile.string() + "'\nexec sleep 300\n");
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, -1);
    EXPECT_EQ(result->summary, "Operation cancelled.");
    const pid_t background = readPid(pidFile);
    ASSERT_GT(background, 0);
    EXPECT_TRUE(quiltest::eventually([&] { return hasEnded(background); }, std::chrono::seconds(10)))
        << "the tool's background job outlived the time-out";
    ::kill(background, SIGKILL);
}

TEST(QuilSuiteCLIBridge, AFloodingToolIsKeptToItsFirstMegabytesAndOneShortSummary) {
    quiltest::TempDir tools;
    // 64 MiB on one line, then more lines.
    writeTool(tools / "quiltor-cli", "head -c 67108864 /dev/zero | tr '\\000' a\necho\necho second\n");
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 120);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded);
    EXPECT_LE(result->stdout.size(), 4u * 1024 * 1024 + 64);
    EXPECT_TRUE(result->stdout.ends_with(QuilSuiteCLIBridge::truncationMark));
    EXPECT_EQ(result->summary, std::string(QuilSuiteCLIBridge::summaryCharacterLimit, 'a') + "…");

    // The same cap for a summary the tool names itself, counted in characters.
    const std::string longWord(5000, 'x');
    EXPECT_EQ(QuilSuiteCLIBridge::extractSummary(R"({"summary":")" + longWord + "\"}", "", "t", 0),
              std::string(QuilSuiteCLIBridge::summaryCharacterLimit, 'x') + "…");
    std::string turkish;
    for (int i = 0; i < 400; ++i) {
        turkish += "ş";
    }
    std::string expected;
    for (std::size_t i = 0; i < QuilSuiteCLIBridge::summaryCharacterLimit; ++i) {
        expected += "ş";
    }
    EXPECT_EQ(QuilSuiteCLIBridge::extractSummary(turkish, "", "t", 0), expected + "…");
    EXPECT_EQ(QuilSuiteCLIBridge::extractSummary("short\n" + longWord, "", "t", 0), "short");
}
